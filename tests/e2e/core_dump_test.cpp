// Pad bytes and plaintext live in the programs' memory: none of them may leave a core file.
// Guards against otp or a diagnostic program starting with the core size limit it inherited.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::PtySession;
using otp_test::Sandbox;

// Raises the soft core limit to the hard one, so the programs inherit a non-zero limit and
// only their own setting can bring it to 0. False when the hard limit is already 0.
bool inherit_core_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_CORE, &limit) == 0;
}

// The "Max core file size" line of /proc/<pid>/limits, blanks squeezed.
std::string core_limit_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max core file size", 0) != 0) continue;
        std::string squeezed;
        for (char c : line)
            if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        return squeezed;
    }
    return "";
}

TEST(CoreDumps, RunningOtpHasNoCoreLimitLeft) {
    if (!inherit_core_limit()) GTEST_SKIP() << "the hard core limit is 0 already";
    Sandbox box;
    PtySession pty(box, {});
    ASSERT_TRUE(pty.expect("Select option: ")) << pty.output();
    EXPECT_EQ(core_limit_line(pty.pid()), "Max core file size 0 0 bytes");
    pty.send("Q\n");
    pty.wait_exit();
}

TEST(CoreDumps, EveryDiagnosticProgramSetsBothCoreLimitsToZero) {
    if (!inherit_core_limit()) GTEST_SKIP() << "the hard core limit is 0 already";
    Sandbox box;
    for (const std::string name : {"acm_raw_probe", "usb_serial_probe", "acm_serial_probe",
                                   "debug"}) {
        SCOPED_TRACE(name);
        const auto trace = box.work / (name + ".trace");
        const auto r = box.run_binary(
            "/usr/bin/strace",
            {"-o", trace.string(), "-e", "trace=setrlimit,prlimit64", otp_test::tool_binary(name)});
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_NE(otp_test::read_all(trace).find("RLIMIT_CORE, {rlim_cur=0, rlim_max=0}"),
                  std::string::npos)
            << otp_test::read_all(trace);
    }
}

}  // namespace
