// The last step of writing an encrypted or decrypted file, giving the finished temporary file
// the output's name, fails (strace makes the call fail): the run fails, and neither the
// temporary file, with its plaintext or ciphertext, nor an output is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::SandboxPad;

const std::string PLAINTEXT = "the plaintext that must not stay on disk\n";
constexpr std::size_t PAD_SIZE = 64 * 1024;

const std::string RENAMES = "rename,renameat,renameat2";

// The pad, its messages and the input, made alike in every sandbox so that the same command
// makes the same calls in each.
void prepare(SandboxPad& p) {
    p.box.write_file("in.txt", PLAINTEXT);
    ASSERT_EQ(p.box.run({"-f", "in.txt", p.prefix(), "-o", "msg.otp"}).exit_code, 0);
    ASSERT_EQ(p.box.run({"-f", "in.txt", p.prefix(), "-a", "-o", "msg.otp.asc"}).exit_code, 0);
    // The leak checker cannot run under ptrace.
    p.box.env["ASAN_OPTIONS"] = "detect_leaks=0";
}

// strace's arguments for otp with args, through the runner without unnamed files when named.
std::vector<std::string> traced(const SandboxPad& p, std::vector<std::string> trace, bool unnamed,
                                const std::vector<std::string>& args) {
    if (!unnamed) trace.push_back(OTP_WITHOUT_UNNAMED_FILES);
    trace.push_back(otp_test::otp_binary());
    for (const std::string& a : args)
        trace.push_back(a == "PAD" ? p.prefix() : a == "OUT" ? "out.file" : a);
    return trace;
}

// Which rename, counted from 1, gives the output its name: found in a twin sandbox, so that
// only that one is made to fail (the state file and the per-user records are renamed too).
int output_rename_number(bool unnamed, const std::vector<std::string>& args) {
    SandboxPad twin(PAD_SIZE);
    prepare(twin);
    const std::string log = (twin.box.root / "renames").string();
    twin.box.run_binary("/usr/bin/strace",
                        traced(twin, {"-f", "-qq", "-o", log, "-e", "trace=" + RENAMES}, unnamed,
                               args));
    std::istringstream lines(otp_test::read_all(log));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" rename") == std::string::npos) continue;
        ++number;
        if (line.find(", \"out.file\"") != std::string::npos) return number;
    }
    ADD_FAILURE() << "no rename into out.file";
    return 0;
}

struct commit_case {
    const char* name;
    std::vector<std::string> args;  // "PAD" stands for the pad's prefix, "OUT" for the output
    const char* error;              // the last line the run prints on standard error
};

// Guards against a failed final link or rename leaving the hidden temporary file behind: the
// old code removed it only when the file manager or editor tests noticed, and a failed rename
// after the link left ".otp-<16 hex>.tmp" holding the plaintext.
TEST(OutputCommitFailure, FailedLinkOrRenameFailsTheRunAndLeavesNothing) {
    const commit_case cases[] = {
        {"binary encryption", {"-f", "in.txt", "PAD", "-o", "OUT"},
         "Error: Cannot write output file out.file"},
        {"armored encryption", {"-f", "in.txt", "PAD", "-a", "-o", "OUT"},
         "Error: Cannot write output file out.file"},
        {"binary decryption", {"-d", "msg.otp", "-o", "OUT"}, "Error: Cannot write decrypted data"},
        {"armored decryption", {"-d", "msg.otp.asc", "-o", "OUT"},
         "Error: Cannot write decrypted data"},
    };
    for (const bool unnamed : {true, false})
        for (const bool at_link : {true, false})
            for (const commit_case& c : cases) {
                // Without unnamed files there is no link: the named file is renamed.
                if (!unnamed && at_link) continue;
                SCOPED_TRACE(std::string(c.name) + (at_link ? ", link" : ", rename") +
                             (unnamed ? "" : ", without unnamed files"));
                // The link of the unnamed file is the only one these commands make.
                std::vector<std::string> trace = {"-f", "-qq", "-o", "/dev/null", "-e",
                                                  "trace=linkat", "-e",
                                                  "inject=linkat:error=EACCES"};
                if (!at_link) {
                    const int number = output_rename_number(unnamed, c.args);
                    trace = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + RENAMES, "-e",
                             "inject=" + RENAMES + ":error=EACCES:when=" + std::to_string(number)};
                }
                SandboxPad p(PAD_SIZE);
                prepare(p);
                const std::vector<std::string> before = otp_test::directory_entries(p.box.work);
                const std::vector<std::string> pads_before =
                    otp_test::directory_entries(p.box.pads_dir());
                const otp_test::run_result r =
                    p.box.run_binary("/usr/bin/strace", traced(p, trace, unnamed, c.args));
                EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
                EXPECT_TRUE(r.err.ends_with(std::string(c.error) + "\n")) << r.err;
                EXPECT_EQ(otp_test::directory_entries(p.box.work), before) << r.out;
                EXPECT_EQ(otp_test::directory_entries(p.box.pads_dir()), pads_before) << r.out;
            }
}

}  // namespace
