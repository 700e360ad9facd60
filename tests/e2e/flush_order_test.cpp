// What an encryption flushes to disk, and in which order, as strace sees the built program: the
// used-bytes record before anything encrypted is handed out, the state file's bytes before its
// rename, an output's bytes before it takes its name, and nothing flushed twice or for nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::read_all;

// Each traced call as what it does: "fsync <file>", "rename <file>", "link output".
std::vector<std::string> flush_steps(const std::string& trace, const std::string& work) {
    std::vector<std::string> steps;
    for (std::size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = trace.substr(at, end - at);
        const auto has = [&](const std::string& text) {
            return line.find(text) != std::string::npos;
        };
        // A call that another thread's interrupted shows twice: its start counts.
        if (has("+++") || has("---") || has(" resumed>")) continue;
        if (has("fsync(")) {
            if (has("(deleted)"))
                steps.push_back("fsync output");
            else if (has("/.otp/used/"))
                steps.push_back("fsync used record");
            else if (has(".state.tmp."))
                steps.push_back("fsync state");
            else if (has("/.otp/shared/"))
                steps.push_back("fsync shared record");
            else if (has("<" + work + ">)"))
                steps.push_back("fsync output directory");
            else
                steps.push_back("fsync other: " + line);
        } else if (has("linkat(")) {
            steps.push_back("link output");
        } else if (has("rename(")) {
            steps.push_back(has(".state.tmp.")     ? "rename state"
                            : has("/.otp/shared/") ? "rename shared record"
                            : has(".otp-")         ? "rename output"
                                                   : "rename other: " + line);
        } else {
            steps.push_back("other: " + line);
        }
    }
    return steps;
}

otp_test::run_result traced(const otp_test::Sandbox& box, const std::string& args) {
    return box.sh(
        // The leak checker cannot run under ptrace.
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        "strace -f -qq -y -e trace=fsync,fdatasync,sync,syncfs,linkat,rename,renameat,renameat2 "
        "-o trace \"$OTP\" " +
        args + " >/dev/null");
}

// Guards against flushes that durability does not need, which cost a disk round trip each: the
// output flushed a second time for its mode, the pads directory flushed after the state file's
// rename that the flushed used-bytes record already covers. And against flushes out of order:
// the record must reach the disk before the output gets its name or a block is printed. The
// shared-pad record's new file is flushed before its rename (a torn record would stop the pad),
// its directory is not: the record before it is as safe to go on from.
TEST(FlushOrder, EncryptionFlushesEachFileOnceInTheOrderTheGuaranteesNeed) {
    otp_test::SandboxPad p(64 * 1024);
    // The first use writes the records' directories and the verified record; later runs do not.
    ASSERT_EQ(p.box.run({"-e", p.prefix(), "warm"}).exit_code, 0);
    const std::string work = p.box.work.string();

    auto r = traced(p.box, "-e " + p.prefix() + " hello");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(flush_steps(p.box.read_file("trace"), work),
              (std::vector<std::string>{"fsync used record", "fsync state", "rename state",
                                        "fsync shared record", "rename shared record"}));

    p.box.write_file("in.bin", otp_test::pad_content(3000, 4));
    r = traced(p.box, "-f in.bin " + p.prefix() + " -o in.otp");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The output's flush runs beside the offset's and the shared-pad record's, in either order;
    // the output's name comes after all, the state's rename after its own flush.
    std::vector<std::string> steps = flush_steps(p.box.read_file("trace"), work);
    ASSERT_EQ(steps.size(), 9u) << ::testing::PrintToString(steps);
    const auto output_flush = std::find(steps.begin(), steps.begin() + 6, "fsync output");
    ASSERT_NE(output_flush, steps.begin() + 6) << ::testing::PrintToString(steps);
    steps.erase(output_flush);
    EXPECT_EQ(steps, (std::vector<std::string>{"fsync used record", "fsync state", "rename state",
                                               "fsync shared record", "rename shared record",
                                               "link output", "rename output",
                                               "fsync output directory"}));
    const auto opened = otp_test::open_binary_file(p.box, p.box.read_file("in.otp"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->offset, 32u + 4 + 5);
    EXPECT_TRUE(opened->plaintext == otp_test::pad_content(3000, 4));
}

// Guards against a first message that costs more than the next: generation checksums the pad and
// creates its used-bytes record, so the first encryption neither writes a verified record nor
// flushes a new record's directory.
TEST(FlushOrder, FirstMessageAfterGenerationFlushesNoMoreThanTheNext) {
    otp_test::Sandbox box;
    // Not a first run, which would choose a default pad and save the preferences.
    box.write_file(box.home / ".otp" / "otp.conf", otp_test::preferences_text(std::nullopt));
    ASSERT_EQ(box.run({"-g", "64KB"}).exit_code, 0);
    const std::string pad = otp_test::only_pad_with_fresh_state(box.pads_dir());
    ASSERT_FALSE(pad.empty());
    EXPECT_EQ(read_all(box.home / ".otp" / "used" / pad), otp_test::state_record(32));
    const std::vector<std::string> expected = {"fsync used record", "fsync state", "rename state",
                                               "fsync shared record", "rename shared record"};
    for (const char* text : {"first", "second"}) {
        SCOPED_TRACE(text);
        const auto r = traced(box, "-e " + pad.substr(0, 8) + " " + text);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(flush_steps(box.read_file("trace"), box.work.string()), expected);
    }
    EXPECT_EQ(otp_test::state_offset(box, pad), 32u + 5 + 6);
}

}  // namespace
