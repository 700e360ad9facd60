// Hand-over of a pad through the built program: the copy and its state file, the split
// recorded before the copy exists, every refusal leaving nothing behind, a full disk, the
// ranges in the pad table, a range used up exactly, entropy refused on a shared pad, and the
// pads menu's hand-over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "menu_screen.h"
#include "pad_checks.h"
#include "pad_fixture.h"
#include "private_home.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::add_pad;
using otp_test::directory_entries;
using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::run_result;
using otp_test::Sandbox;
using otp_test::state_file;
using otp_test::state_offset;
using otp_test::state_record;

constexpr std::size_t PAD_SIZE = 4096;
constexpr std::uint64_t MIDDLE = 2064;  // 32 + (4096 - 32) / 2
const std::string PADS_DRIVER = OTP_PADS_DRIVER;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Alice's sandbox with one pad, and a directory "drive" in her working directory to hand over
// into.
struct handover_box {
    Sandbox box;
    std::string content = pad_content(PAD_SIZE, 31);
    std::string pad = add_pad(box, content);
    fs::path drive = box.work / "drive";
    handover_box() {
        otp_test::set_default_pad(box, std::nullopt);
        fs::create_directories(drive);
    }
    fs::path record() const { return box.home / ".otp" / "shared" / pad; }
    std::string handed_over_record() const {
        return "otp shared pad 1\nrange 32 " + std::to_string(MIDDLE) + "\nhanded-over\n";
    }
    run_result hand_over(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{"handover", pad.substr(0, 6), "drive"};
        args.insert(args.end(), extra.begin(), extra.end());
        return box.run(args);
    }
    std::string success_output() const {
        return "Handing over a copy of pad " + pad.substr(0, 16) + "... to drive\n" +
               "✓ Copy written: drive/" + pad + ".pad\n" +
               "✓ Its state file starts it at byte 2064, the middle of the pad\n" +
               "This copy sends from bytes 32 to 2063 (lower half), the copy handed over from "
               "bytes 2064 to 4095 (upper half).\n";
    }
};

// Guards the hand-over itself: an exact copy, read-only, whose state file holds the middle (so
// any version starts there), and this copy's end of range in this user's record; before, no
// such command existed and copies made by hand both started at 32.
TEST(HandOver, WritesTheCopyStartingAtTheMiddleAndEndsThisCopyThere) {
    handover_box h;
    const run_result r = h.hand_over({"--label", "bob"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, h.success_output() + "Pad " + h.pad.substr(0, 16) + "... is labelled 'bob'\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(directory_entries(h.drive),
              (std::vector<std::string>{h.pad + ".pad", h.pad + ".state"}));
    EXPECT_EQ(h.box.read_file(h.drive / (h.pad + ".pad")), h.content);
    EXPECT_EQ(mode_of(h.drive / (h.pad + ".pad")), 0400u);
    EXPECT_EQ(h.box.read_file(h.drive / (h.pad + ".state")), state_record(MIDDLE));
    EXPECT_EQ(h.box.read_file(h.record()), h.handed_over_record());
    EXPECT_EQ(h.box.read_file(h.box.home / ".otp" / "labels"), "otp labels 1\n" + h.pad + " bob\n");
    EXPECT_EQ(state_offset(h.box, h.pad), 32u);
    EXPECT_EQ(mode_of(h.box.home / ".otp" / "shared"), 0700u);
    EXPECT_EQ(mode_of(h.record()), 0600u);
}

// Guards every refusal: each ends with its one error line and status 1, writes nothing into
// the directory and leaves this copy's record as it was. A copy already at or past the middle
// would hand the partner bytes this copy used or goes on to use; a second hand-over would give
// two partners the same half.
TEST(HandOver, RefusalsLeaveNothingBehind) {
    const std::string past = " is already used past its middle; it cannot be split\n";
    const struct {
        const char* name;
        std::function<void(handover_box&)> setup;
        std::vector<std::string> args;  // after "handover"; empty: the pad's prefix and drive
        std::function<std::string(const handover_box&)> out;
        std::vector<std::string> drive_left;  // what the directory holds afterwards
    } cases[] = {
        {"state past the middle",
         [](handover_box& h) {
             h.box.write_file(state_file(h.box, h.pad), state_record(MIDDLE + 1));
         },
         {},
         [&](const handover_box& h) { return "Error: Pad " + h.pad + past; },
         {}},
        {"state at the middle",
         [](handover_box& h) { h.box.write_file(state_file(h.box, h.pad), state_record(MIDDLE)); },
         {},
         [&](const handover_box& h) {
             return "Error: Pad " + h.pad + " was already handed over; it cannot be split again\n";
         },
         {}},
        {"another copy used past the middle",
         [](handover_box& h) {
             h.box.write_file(h.box.home / ".otp" / "used" / h.pad, state_record(MIDDLE + 5));
         },
         {},
         [&](const handover_box& h) {
             return "Warning: This pad's bytes up to offset 2069 were already taken (by "
                    "another copy of it, or by an earlier run that did not finish); continuing "
                    "from there\nError: Pad " +
                    h.pad + past;
         },
         {}},
        {"directory already holds the pad",
         [](handover_box& h) { h.box.write_file(h.drive / (h.pad + ".pad"), "other"); },
         {},
         [](const handover_box& h) {
             return "Error: Directory drive already holds pad " + h.pad.substr(0, 16) + "...\n";
         },
         {"PAD"}},
        {"directory holds the pad's state file alone",
         [](handover_box& h) { h.box.write_file(h.drive / (h.pad + ".state"), state_record(3000)); },
         {},
         [](const handover_box& h) {
             return "Error: Directory drive already holds a state file of pad " +
                    h.pad.substr(0, 16) + "...\n";
         },
         {"STATE"}},
        {"directory missing",
         [](handover_box&) {},
         {"PREFIX", "nowhere"},
         [](const handover_box&) {
             return std::string("Error: Cannot hand over to nowhere: No such file or directory\n");
         },
         {}},
        {"directory is a file",
         [](handover_box& h) { h.box.write_file("plain", "x"); },
         {"PREFIX", "plain"},
         [](const handover_box&) {
             return std::string("Error: Cannot hand over to plain: Not a directory\n");
         },
         {}},
        {"damaged record",
         [](handover_box& h) { h.box.write_file(h.record(), "otp shared pad 1\nrange 32\n"); },
         {},
         [](const handover_box& h) {
             // Named as the program sees it: in the real user's home.
             return "Error: Damaged shared-pad record " +
                    (h.box.program_home() / ".otp" / "shared" / h.pad).string() +
                    ": line 2 is damaged\n";
         },
         {}},
        {"invalid label",
         [](handover_box&) {},
         {"PREFIX", "drive", "--label", "b o b"},
         [](const handover_box&) {
             return std::string(
                 "Error: Invalid label 'b o b': use 1 to 32 letters, digits, '-' or '_'\n");
         },
         {}},
        {"no such pad",
         [](handover_box&) {},
         {"fff", "drive"},
         [](const handover_box& h) {
             return std::string("No pads found matching 'fff'\nAvailable pads:\n") +
                    "\nAvailable pads:\n" + otp_test::PAD_TABLE_HEADER + h.pad.substr(0, 8) +
                    "    pads         4.0KB        32B          0.8%     whole\n";
         },
         {}},
        {"usage",
         [](handover_box&) {},
         {"PREFIX"},
         [](const handover_box&) {
             return std::string("Usage: otp handover <pad_prefix> <directory> [--label NAME]\n");
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handover_box h;
        c.setup(h);
        const std::string record_before =
            fs::exists(h.record()) ? h.box.read_file(h.record()) : "absent";
        std::vector<std::string> args{"handover"};
        for (const std::string& a : c.args) args.push_back(a == "PREFIX" ? h.pad.substr(0, 6) : a);
        if (c.args.empty()) args.insert(args.end(), {h.pad.substr(0, 6), "drive"});
        const run_result r = h.box.run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.out(h));
        std::vector<std::string> left;
        for (const std::string& name : c.drive_left)
            left.push_back(name == "PAD" ? h.pad + ".pad" : name == "STATE" ? h.pad + ".state" : name);
        EXPECT_EQ(directory_entries(h.drive), left);
        EXPECT_EQ(fs::exists(h.record()) ? h.box.read_file(h.record()) : "absent", record_before);
    }
    // A second hand-over of a pad handed over once.
    handover_box h;
    ASSERT_EQ(h.hand_over().exit_code, 0);
    fs::create_directories(h.box.work / "second");
    const run_result r = h.box.run({"handover", h.pad.substr(0, 6), "second"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: Pad " + h.pad + " was already handed over; it cannot be split again\n");
    EXPECT_EQ(directory_entries(h.box.work / "second"), std::vector<std::string>{});
    EXPECT_EQ(h.box.read_file(h.record()), h.handed_over_record());
}

// Guards a hand-over cut short by a full disk (a file size limit stands in): no copy appears,
// the copy's lone state file is removed, and this copy's range is whole again, since no
// partner got a copy; a later hand-over then succeeds.
TEST(HandOver, FullDiskLeavesNoCopyAndThisCopyWhole) {
    handover_box h;
    const run_result r =
        h.box.sh("trap '' XFSZ; exec prlimit --fsize=" + std::to_string(PAD_SIZE - 1) +
                 " \"$OTP\" handover " + h.pad.substr(0, 6) + " drive");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Handing over a copy of pad " + h.pad.substr(0, 16) + "... to drive\n" +
                         "Error: Cannot write drive/" + h.pad + ".pad: File too large\n");
    EXPECT_EQ(directory_entries(h.drive), std::vector<std::string>{});
    EXPECT_EQ(h.box.read_file(h.record()), "otp shared pad 1\n");
    const run_result again = h.hand_over();
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(again.err, h.success_output());
}

// Guards the order a kill or a power loss depends on, as strace sees the built program: this
// copy's range is flushed and named first, then the copy's state file, and the pad copy takes
// its name last, so no stop of the program can leave two copies that both send from byte 32.
TEST(HandOver, TheSplitIsOnDiskBeforeAnyOfTheCopyHasAName) {
    handover_box h;
    const run_result r = h.box.sh(
        // The leak checker cannot run under ptrace.
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        "strace -f -qq -y -e trace=fsync,rename,renameat,renameat2 -o trace \"$OTP\" handover " +
        h.pad.substr(0, 6) + " drive >/dev/null");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string trace = h.box.read_file("trace");
    // As the program names it: in the real user's home.
    const std::string shared = (h.box.program_home() / ".otp" / "shared").string();
    const std::string drive = h.drive.string();
    std::vector<std::string> steps;
    for (std::size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = trace.substr(at, end - at);
        const auto has = [&](const std::string& text) { return line.find(text) != std::string::npos; };
        const std::string what = has("fsync(") ? "fsync " : "rename ";
        if (has(shared + "/" + h.pad + ".tmp.")) steps.push_back(what + "record");
        else if (has("<" + shared + ">")) steps.push_back(what + "record's directory");
        else if (has(".state.tmp")) steps.push_back(what + "copy's state");
        else if (has(".otp-handover-")) steps.push_back(what + "copy");
        else if (has("<" + drive + ">")) steps.push_back(what + "directory");
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"fsync record", "rename record",
                                               "fsync record's directory", "fsync copy's state",
                                               "rename copy's state", "fsync directory",
                                               "fsync copy", "rename copy", "fsync directory"}))
        << trace;
}

// Bob's side: the handed-over copy in his own sandbox, with his own HOME.
struct two_sides {
    handover_box alice;
    Sandbox bob;
    two_sides() {
        otp_test::set_default_pad(bob, std::nullopt);
        fs::create_directories(bob.pads_dir());
        const run_result r = alice.box.run(
            {"handover", alice.pad.substr(0, 6), bob.pads_dir().string(), "--label", "bob"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
    }
    std::string prefix() const { return alice.pad.substr(0, 6); }
};

// A row as a pipe gets it, without escapes.
std::string table_row(const std::string& pad, const std::string& rest) {
    return pad.substr(0, 8) + "    pads         " + rest + "\n";
}

// Guards the table: each copy shows the range it sends from and what of that range is used
// (the lower half counting the reserved bytes, as the whole pad does), and Alice's label;
// before, both showed the whole pad.
TEST(HandOver, TableShowsEachCopysRangeAndItsUsage) {
    two_sides t;
    ASSERT_EQ(t.alice.box.run({"-e", "bob", std::string(100, 'a')}).exit_code, 0);
    ASSERT_EQ(t.bob.run({"-e", t.prefix(), std::string(51, 'b')}).exit_code, 0);
    const std::string header = "Available pads:\n\nAvailable pads:\n" + otp_test::PAD_TABLE_HEADER;
    const std::string tail;
    const run_result a = t.alice.box.run({"-l"});
    EXPECT_EQ(a.out,
              header + table_row(t.alice.pad, "4.0KB        132B         6.4%     lower half bob") +
                  tail);
    const run_result b = t.bob.run({"-l"});
    EXPECT_EQ(
        b.out,
        header + table_row(t.alice.pad, "4.0KB        51B          2.5%     upper half") + tail);
}

// Guards the range's end: a message that exactly fills what is left of a half is sent, one
// byte more is refused with the room figures counted within the half (before, Alice's copy
// went on into Bob's half and Bob's started in Alice's).
TEST(HandOver, EachHalfIsUsedUpExactlyAndNoFurther) {
    for (const bool authenticated : {false, true}) {
        SCOPED_TRACE(authenticated ? "authenticated" : "plain");
        two_sides t;
        const std::uint64_t tag = authenticated ? 32 : 0;
        for (Sandbox* box : {&t.alice.box, &t.bob})
            box->write_file(
                box->home / ".otp" / "otp.conf",
                otp_test::PREFERENCES_HEADER + (authenticated ? "authentication=yes\n" : ""));
        const std::size_t half = MIDDLE - 32 - tag;  // the lower half less the tag's key
        const run_result too_long = t.alice.box.run({"-e", "bob", std::string(half + 1, 'x')});
        EXPECT_EQ(too_long.exit_code, 1);
        EXPECT_EQ(too_long.err,
                  "Error: Not enough pad space remaining\nNeed: " + std::to_string(half + 1 + tag) +
                      " bytes, Available: " + std::to_string(MIDDLE - 32) + " bytes\n");
        for (Sandbox* box : {&t.alice.box, &t.bob}) {
            const std::string prefix = t.prefix();
            const run_result full = box->run({"-e", prefix, std::string(half, 'x')});
            EXPECT_EQ(full.exit_code, 0) << full.out;
            const run_result more = box->run({"-e", prefix, "y"});
            EXPECT_EQ(more.exit_code, 1);
            EXPECT_EQ(more.err, "Error: Not enough pad space remaining\nNeed: " +
                                    std::to_string(1 + tag) + " bytes, Available: 0 bytes\n");
        }
        EXPECT_EQ(state_offset(t.alice.box, t.alice.pad), MIDDLE);
        EXPECT_EQ(state_offset(t.bob, t.alice.pad), PAD_SIZE);
    }
}

// Guards entropy on a shared pad: mixing into one copy makes the copies differ and every later
// message fail. A handed-over pad, or one a message was read with, is refused when named and
// is not offered in the menu's table of unused pads; a pad of one's own still is.
TEST(HandOver, EntropyIsRefusedForASharedPad) {
    two_sides t;
    const std::string no_devices = (t.alice.box.root / "none").string();
    const run_result a =
        t.alice.box.run_binary(PADS_DRIVER, {"add-entropy", t.alice.pad, no_devices, no_devices});
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_EQ(a.out, "Error: Entropy cannot be added to pad " + t.alice.pad.substr(0, 16) +
                         "...: a copy of it was handed over, and the two copies must stay the "
                         "same\nresult=1\n");
    // A copy made by hand that read one message: its partner holds a copy.
    handover_box own;
    Sandbox reader;
    otp_test::set_default_pad(reader, std::nullopt);
    fs::create_directories(reader.pads_dir());
    fs::copy_file(pad_file(own.box, own.pad), pad_file(reader, own.pad));
    fs::copy_file(state_file(own.box, own.pad), state_file(reader, own.pad));
    const run_result sent = own.box.run({"-e", own.pad.substr(0, 6), "hi"});
    ASSERT_EQ(sent.exit_code, 0);
    ASSERT_EQ(reader.run({"-d", sent.out}).out, "hi\n");
    // Reading moved the reader past the message; put it back to "unused" to show the record
    // alone refuses it.
    reader.write_file(state_file(reader, own.pad), state_record(32));
    fs::remove(reader.home / ".otp" / "used" / own.pad);
    const run_result b =
        reader.run_binary(PADS_DRIVER, {"add-entropy", own.pad, no_devices, no_devices});
    EXPECT_EQ(b.out, "Error: Entropy cannot be added to pad " + own.pad.substr(0, 16) +
                         "...: messages from another copy were read with it, and the copies "
                         "must stay the same\nresult=1\n");
    // The menu offers neither.
    otp_test::MenuSession menu(t.alice.box);
    ASSERT_TRUE(menu.answer(otp_test::MAIN_MENU, "p\n"));
    ASSERT_TRUE(menu.expect("Select action: "));
    menu.pty().send("a\n");
    EXPECT_TRUE(menu.expect("No unused pads found.\n"));
    EXPECT_TRUE(menu.expect("Entropy addition cancelled.\n"));
}

// Guards the menu's hand-over and labelling: H asks where, which pad and its label, and
// hands the copy over as the command does; L names a pad. Before, neither action existed.
TEST(HandOver, PadsMenuHandsOverAndLabels) {
    handover_box h;
    fs::create_directories(h.box.work / "second");
    otp_test::MenuSession menu(h.box);
    const std::string prefix = h.pad.substr(0, 1);
    ASSERT_TRUE(menu.answer(otp_test::MAIN_MENU, "p\n"));
    ASSERT_TRUE(menu.answer(" \033[4mH\033[0mand over a copy\n \033[4mL\033[0mabel pad\n"
                            " E\033[4mx\033[0mit\n\nSelect action: ",
                            "h\n"));
    ASSERT_TRUE(menu.answer("\nDirectory for the copy: ", "drive\n"));
    ASSERT_TRUE(menu.answer("\nSelect Pad to Hand Over\n" + otp_test::PAD_TABLE_HEADER,
                            ""));
    ASSERT_TRUE(menu.answer("\nSelect pad to hand over (by prefix) (or 'x' to cancel): ",
                            prefix + "\n"));
    ASSERT_TRUE(menu.answer("Label for this pad (Enter for none): ", "bob\n"));
    ASSERT_TRUE(menu.answer(h.success_output() + "Pad " + h.pad.substr(0, 16) +
                                "... is labelled 'bob'\n" + otp_test::PRESS_ENTER,
                            "\n"));
    ASSERT_TRUE(menu.answer("1.6%     lower half bob\n", "l\n"));
    ASSERT_TRUE(menu.answer("\nSelect pad to label (by prefix) (or 'x' to cancel): ", "bob\n"));
    ASSERT_TRUE(menu.answer("Label for pad " + h.pad.substr(0, 16) + "...: ", "robert\n"));
    ASSERT_TRUE(menu.answer("Pad " + h.pad.substr(0, 16) + "... is labelled 'robert'\n" +
                                otp_test::PRESS_ENTER,
                            "\n"));
    ASSERT_TRUE(menu.answer("1.6%     lower half robert\n", "h\n"));
    // Handed over once: refused, into another directory too.
    ASSERT_TRUE(menu.answer("\nDirectory for the copy: ", "second\n"));
    ASSERT_TRUE(menu.answer("(or 'x' to cancel): ", "robert\n"));
    ASSERT_TRUE(menu.answer("Label for this pad (Enter for none): ", "\n"));
    ASSERT_TRUE(menu.answer("Error: Pad " + h.pad +
                                " was already handed over; it cannot be split again\n" +
                                otp_test::PRESS_ENTER,
                            "\n"));
    ASSERT_TRUE(menu.answer("Select action: ", "h\n"));
    ASSERT_TRUE(menu.answer("\nDirectory for the copy: ", "\n"));
    ASSERT_TRUE(menu.answer("Hand-over cancelled.\n" + otp_test::PRESS_ENTER, "\n"));
    ASSERT_TRUE(menu.answer("Select action: ", "x\n"));
    ASSERT_TRUE(menu.answer(otp_test::MAIN_MENU, "x\n"));
    EXPECT_EQ(menu.finish(), 0);
    EXPECT_EQ(h.box.read_file(h.record()), h.handed_over_record());
    EXPECT_EQ(h.box.read_file(h.drive / (h.pad + ".pad")), h.content);
    EXPECT_EQ(h.box.read_file(h.box.home / ".otp" / "labels"), "otp labels 1\n" + h.pad + " robert\n");
    EXPECT_EQ(directory_entries(h.box.work / "second"), std::vector<std::string>{});
}

// Guards the walk-through's hand-over onto a mounted pads drive: the drive is then the pads
// directory and hides the user's own pads, so a hand-over onto it takes the pad from pads/ below
// the working directory. The menu offers the drive by default, and H even while the drive holds
// no pad yet.
TEST(HandOver, OntoThePadsDriveTakesThePadFromTheLocalPads) {
    if (!Sandbox::has_private_mounts()) GTEST_SKIP() << "drives can be mounted only as root";
    for (const bool from_menu : {false, true}) {
        SCOPED_TRACE(from_menu ? "menu" : "command line");
        handover_box h;
        const fs::path drive = h.box.add_drive("/mnt/OTP_T");
        const std::string done =
            "Handing over a copy of pad " + h.pad.substr(0, 16) + "... to /mnt/OTP_T\n" +
            "✓ Copy written: /mnt/OTP_T/" + h.pad + ".pad\n" +
            "✓ Its state file starts it at byte 2064, the middle of the pad\n" +
            "This copy sends from bytes 32 to 2063 (lower half), the copy handed over from "
            "bytes 2064 to 4095 (upper half).\n";
        if (!from_menu) {
            const run_result r = h.box.run({"handover", h.pad.substr(0, 6), "/mnt/OTP_T"});
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, done);
        } else {
            otp_test::MenuSession menu(h.box);
            ASSERT_TRUE(menu.answer(otp_test::MAIN_MENU, "p\n"));
            ASSERT_TRUE(menu.answer("No pads found.\n\nOptions:\n \033[4mG\033[0menerate new pad\n"
                                    " \033[4mH\033[0mand over a copy\n E\033[4mx\033[0mit\n"
                                    "\nSelect option: ",
                                    "h\n"));
            ASSERT_TRUE(menu.answer("\nDirectory for the copy (Enter for /mnt/OTP_T): ", "\n"));
            ASSERT_TRUE(menu.answer("(or 'x' to cancel): ", h.pad.substr(0, 1) + "\n"));
            ASSERT_TRUE(menu.answer("Label for this pad (Enter for none): ", "\n"));
            ASSERT_TRUE(menu.answer(done + otp_test::PRESS_ENTER, "\n"));
            // The drive now holds the copy, listed with this user's range, used up to the middle.
            ASSERT_TRUE(menu.answer("2.0KB        100.0%   lower half\n", "x\n"));
            ASSERT_TRUE(menu.answer(otp_test::MAIN_MENU, "x\n"));
            EXPECT_EQ(menu.finish(), 0);
        }
        EXPECT_EQ(h.box.read_file(drive / (h.pad + ".pad")), h.content);
        EXPECT_EQ(h.box.read_file(drive / (h.pad + ".state")), state_record(MIDDLE));
        EXPECT_EQ(state_offset(h.box, h.pad), 32u);
        EXPECT_EQ(h.box.read_file(h.record()), h.handed_over_record());
    }
}

}  // namespace
