// What an encryption flushes to disk, and in which order, as strace sees the built program: the
// used-bytes record before anything encrypted is handed out, the state file's bytes before its
// rename, an output's bytes before it takes its name, and nothing flushed twice or for nothing.
// The flushes of one change wait on the disk together, so their order among themselves is free.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::read_all;

// Each traced call as what it does: "flush <file>", "rename <file>", "link output".
std::vector<std::string> flush_steps(const std::string& trace, const std::string& work) {
    std::vector<std::string> steps;
    for (std::size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = trace.substr(at, end - at);
        const auto has = [&](const std::string& text) {
            return line.find(text) != std::string::npos;
        };
        // A call that another thread's interrupted shows twice: its start counts.
        if (has("+++") || has("---") || has(" resumed>")) continue;
        if (has("fsync(") || has("fdatasync(")) {
            if (has("(deleted)"))
                steps.push_back("flush output");
            else if (has("/.otp/used/"))
                steps.push_back("flush used record");
            else if (has(".state.tmp."))
                steps.push_back("flush state");
            else if (has("/.otp/shared/"))
                steps.push_back("flush shared record");
            else if (has("<" + work + ">)"))
                steps.push_back("flush output directory");
            else
                steps.push_back("flush other: " + line);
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

// The first count steps in a fixed order: those flushes run at once, on threads of their own.
std::vector<std::string> with_first_sorted(std::vector<std::string> steps, std::size_t count) {
    std::sort(steps.begin(), steps.begin() + static_cast<long>(std::min(count, steps.size())));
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
// its directory is not: the record before it is as safe to go on from. And against flushes one
// after another: all of a message's files are written before the first flush waits, and every
// rename follows every flush (once they went one by one, a journal commit each).
TEST(FlushOrder, EncryptionFlushesEachFileOnceInTheOrderTheGuaranteesNeed) {
    otp_test::SandboxPad p(64 * 1024);
    // The first use writes the records' directories and the verified record; later runs do not.
    ASSERT_EQ(p.box.run({"-e", p.prefix(), "warm"}).exit_code, 0);
    const std::string work = p.box.work.string();

    auto r = traced(p.box, "-e " + p.prefix() + " hello");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(with_first_sorted(flush_steps(p.box.read_file("trace"), work), 3),
              (std::vector<std::string>{"flush shared record", "flush state", "flush used record",
                                        "rename state", "rename shared record"}));

    p.box.write_file("in.bin", otp_test::pad_content(3000, 4));
    r = traced(p.box, "-f in.bin " + p.prefix() + " -o in.otp");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The output's flush runs beside the offset's and the shared-pad record's; the output's
    // name comes after all of them, the renames after every flush.
    EXPECT_EQ(with_first_sorted(flush_steps(p.box.read_file("trace"), work), 4),
              (std::vector<std::string>{"flush output", "flush shared record", "flush state",
                                        "flush used record", "rename state",
                                        "rename shared record", "link output", "rename output",
                                        "flush output directory"}));
    const auto opened = otp_test::open_binary_file(p.box, p.box.read_file("in.otp"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->offset, 32u + 4 + 5);
    EXPECT_TRUE(opened->plaintext == otp_test::pad_content(3000, 4));
}

// Guards against a reading that waits on the disk once per file: a message from the pad's other
// copy moves this copy's next unused byte and is recorded as read, and the record of what was
// read, the used-bytes record and the state file are flushed at once, then put in place (the
// record of what was read first: it stands whatever becomes of the offset).
TEST(FlushOrder, ReadingAPartnersMessageFlushesItsFilesAtOnce) {
    otp_test::SandboxPad p(64 * 1024);
    ASSERT_EQ(p.box.run({"-e", p.prefix(), "warm"}).exit_code, 0);
    const auto sent = p.box.run({"-e", p.prefix(), "from the other copy"});
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
    p.box.write_file("msg.asc", sent.out);
    // As if the other copy had sent it: this copy never took those bytes nor saw the message.
    const fs::path records = p.box.program_home() / ".otp";
    p.box.write_file(otp_test::state_file(p.box, p.checksum), otp_test::state_record(32), 0600);
    p.box.write_file(records / "used" / p.checksum, otp_test::state_record(32), 0600);
    fs::remove(records / "shared" / p.checksum);

    const auto r = traced(p.box, "-d msg.asc");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(with_first_sorted(flush_steps(p.box.read_file("trace"), p.box.work.string()), 3),
              (std::vector<std::string>{"flush shared record", "flush state", "flush used record",
                                        "rename shared record", "rename state", "flush output",
                                        "link output", "flush output directory"}));
    EXPECT_EQ(p.box.read_file("msg.asc.decrypted"), "from the other copy");
    EXPECT_GT(otp_test::state_offset(p.box, p.checksum).value_or(0), 32u);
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
    const std::vector<std::string> expected = {"flush shared record", "flush state",
                                               "flush used record", "rename state",
                                               "rename shared record"};
    for (const char* text : {"first", "second"}) {
        SCOPED_TRACE(text);
        const auto r = traced(box, "-e " + pad.substr(0, 8) + " " + text);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(with_first_sorted(flush_steps(box.read_file("trace"), box.work.string()), 3),
                  expected);
    }
    EXPECT_EQ(otp_test::state_offset(box, pad), 32u + 5 + 6);
}

}  // namespace
