// What reading a message does to this copy, through the built program: it moves the next
// unused byte past the message only within this copy's range and never back, only after the
// tag matched, still decrypts from a pads directory that cannot be written, and goes on past a
// damaged shared-pad record that stops every encryption.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "private_home.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::add_pad;
using otp_test::armor_for;
using otp_test::pad_content;
using otp_test::run_result;
using otp_test::Sandbox;
using otp_test::state_file;
using otp_test::state_offset;
using otp_test::state_record;

constexpr std::size_t PAD_SIZE = 4096;
constexpr std::uint64_t MIDDLE = 2064;

struct reader {
    Sandbox box;
    std::string content = pad_content(PAD_SIZE, 51);
    std::string pad;
    explicit reader(std::uint64_t offset = 32) {
        pad = add_pad(box, content, offset);
        otp_test::set_default_pad(box, std::nullopt);
    }
    std::string block(std::uint64_t offset, const std::string& text) const {
        return armor_for(pad, content, offset, text);
    }
    fs::path record() const { return box.home / ".otp" / "shared" / pad; }
    fs::path used() const { return box.home / ".otp" / "used" / pad; }
};

// Guards the rule of the move: past the message's bytes when they lie beyond the next unused
// byte in this copy's range, clamped to the range's end, never back; a lower half's copy is not
// moved by its partner's messages in the upper half.
TEST(Reading, MovesPastTheMessageOnlyWithinTheRangeAndNeverBack) {
    const struct {
        const char* name;
        bool lower_half;
        std::uint64_t state, offset, length, after;
    } cases[] = {
        {"beyond the next byte", false, 100, 200, 10, 210},
        {"straddling the next byte", false, 100, 95, 10, 105},
        {"behind the next byte", false, 100, 50, 10, 100},
        {"ending at the next byte", false, 100, 90, 10, 100},
        {"at the pad's end", false, 100, PAD_SIZE - 10, 10, PAD_SIZE},
        {"lower half, in it", true, 100, 200, 10, 210},
        {"lower half, across its end", true, 100, MIDDLE - 5, 10, MIDDLE},
        {"lower half, the partner's half", true, 100, MIDDLE, 10, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader r(c.state);
        if (c.lower_half)
            r.box.write_file(r.record(), "otp shared pad 1\nrange 32 2064\nhanded-over\n");
        const std::string text(c.length, 'm');
        const run_result d = r.box.run({"-d", r.block(c.offset, text)});
        EXPECT_EQ(d.exit_code, 0);
        EXPECT_EQ(d.out, text + "\n");
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(state_offset(r.box, r.pad), c.after);
    }
}

// Guards against a forged Pad-Offset pushing this copy's next byte to the end of its range:
// with authentication the forged block fails its tag and moves and records nothing. Without a
// tag nothing can tell a forgery, and the move stops at the range's end.
TEST(Reading, AForgedOffsetMovesNothingWhenMessagesAreAuthenticated) {
    Sandbox alice, bob;
    const std::string content = pad_content(PAD_SIZE, 52);
    const std::string pad = add_pad(alice, content);
    for (Sandbox* box : {&alice, &bob})
        box->write_file(box->home / ".otp" / "otp.conf",
                        otp_test::PREFERENCES_HEADER + "authentication=yes\n");
    fs::create_directories(bob.pads_dir());
    ASSERT_EQ(alice.run({"handover", pad.substr(0, 6), bob.pads_dir().string()}).exit_code, 0);
    const run_result sent = bob.run({"-e", pad.substr(0, 6), "hello"});
    ASSERT_EQ(sent.exit_code, 0);
    std::string forged = sent.out;
    const std::string original = "Pad-Offset: " + std::to_string(MIDDLE) + "\n";
    forged.replace(forged.find(original), original.size(), "Pad-Offset: 2000\n");
    const run_result r = alice.run({"-d", forged});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: Authentication failed: the message was changed or made with another pad\n");
    EXPECT_EQ(state_offset(alice, pad), 32u);
    EXPECT_EQ(alice.read_file(alice.home / ".otp" / "shared" / pad),
              "otp shared pad 1\nrange 32 2064\nhanded-over\n");
    // The real message, read, leaves Alice's half alone too: it lies in Bob's.
    EXPECT_EQ(alice.run({"-d", sent.out}).out, "hello\n");
    EXPECT_EQ(state_offset(alice, pad), 32u);
}

// Guards decryption from a pads directory that cannot be written (a read-only drive): it still
// decrypts, says that the move could not reach the state file, and the used-bytes record alone
// keeps this user's next message past the bytes read.
TEST(Reading, ReadOnlyPadsDirectoryStillDecryptsAndTheRecordHoldsTheMove) {
    if (!Sandbox::has_private_mounts()) GTEST_SKIP() << "a read-only mount needs root";
    reader r;
    r.box.write_file("block.asc", r.block(32, "read only"));
    const run_result read = r.box.sh(
        "unshare -m sh -c 'mount --bind pads pads && mount -o remount,bind,ro pads && "
        "exec \"$OTP\" -d \"$(cat block.asc)\"'");
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "read only\n");
    EXPECT_EQ(read.err,
              "Warning: Failed to update state file; pad bytes up to 41 are recorded as used in "
              "~/.otp/used only\n");
    EXPECT_EQ(state_offset(r.box, r.pad), 32u);
    EXPECT_EQ(r.box.read_file(r.used()), state_record(41));
    const run_result reply = r.box.run({"-e", r.pad.substr(0, 6), "reply"});
    EXPECT_EQ(reply.exit_code, 0);
    EXPECT_NE(reply.out.find("\nPad-Offset: 41\n"), std::string::npos) << reply.out;
}

// Guards against a damaged or unreadable shared-pad record read as a fresh one: that would give
// a handed-over copy the whole pad again. Every encryption stops with the error and leaves the
// state as it was; decryption goes on with a warning; the record is left as it was.
TEST(Reading, DamagedRecordStopsEncryptionButNotDecryption) {
    const struct {
        const char* name;
        std::function<void(const reader&)> damage;
        std::string problem;
    } cases[] = {
        {"a line cut short",
         [](const reader& r) { r.box.write_file(r.record(), "otp shared pad 1\nrange 32\n"); },
         "Damaged shared-pad record %s: line 2 is damaged"},
        {"another version",
         [](const reader& r) { r.box.write_file(r.record(), "otp shared pad 9\n"); },
         "Damaged shared-pad record %s: version 9 is not known"},
        {"a directory",
         [](const reader& r) { fs::create_directories(r.record()); },
         "Cannot read shared-pad record %s: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader r;
        fs::create_directories(r.record().parent_path());
        c.damage(r);
        std::string problem = c.problem;
        // Named as the program sees it: in the real user's home.
        problem.replace(problem.find("%s"), 2,
                        (r.box.program_home() / ".otp" / "shared" / r.pad).string());
        r.box.write_file("in.txt", "file");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-e", r.pad.substr(0, 6), "text"},
              {"-f", "in.txt", r.pad.substr(0, 6), "-o", "in.otp"}}) {
            const run_result e = r.box.run(args);
            EXPECT_EQ(e.exit_code, 1) << args[0];
            EXPECT_EQ(e.out, "") << args[0];
            EXPECT_EQ(e.err, "Error: " + problem + "\n") << args[0];
            EXPECT_EQ(state_offset(r.box, r.pad), 32u);
        }
        EXPECT_FALSE(fs::exists(r.box.work / "in.otp"));
        const run_result d = r.box.run({"-d", r.block(100, "still readable")});
        EXPECT_EQ(d.exit_code, 0);
        EXPECT_EQ(d.out, "still readable\n");
        EXPECT_EQ(d.err, "Warning: " + problem + "; this message was not checked against others\n");
        EXPECT_EQ(state_offset(r.box, r.pad), 114u);
    }
}

}  // namespace
