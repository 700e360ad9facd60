// The pads menu on a pseudo-terminal: the table and its actions, generation, verification,
// deletion with its two confirmations, the default pad, and the empty directory.
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu_screen.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::add_pad;
using otp_test::MAIN_MENU;
using otp_test::MenuSession;
using otp_test::narrow_header;
using otp_test::PRESS_ENTER;
using otp_test::Sandbox;
using otp_test::screen_header;
using otp_test::set_default_pad;
using otp_test::START_LINES;
using otp_test::state_record;

const std::string& PREFS_HEADER = otp_test::PREFERENCES_HEADER;
const std::string& TABLE_HEADER = otp_test::PAD_TABLE_HEADER;
// The escapes switch underlining on before the key letter and off after it; for Exit that letter
// is the second one, since the key is x. The text ends at the prompt without a line feed, so the
// typed reply follows it directly in a transcript.
const std::string ACTIONS =
    "\nActions:\n"
    " \033[4mG\033[0menerate new pad\n"
    " \033[4mA\033[0mdd entropy to pad\n"
    " \033[4mV\033[0merify pad integrity\n"
    " \033[4mD\033[0melete pad\n"
    " \033[4mS\033[0met default pad\n"
    " \033[4mH\033[0mand over a copy\n"
    " \033[4mL\033[0mabel pad\n"
    " E\033[4mx\033[0mit\n"
    "\nSelect action: ";
const std::string PADS_TITLE = screen_header("Pad Management");
const std::string INVALID_ACTION = "Invalid action. Please select G, A, S, or X.\n";

// Pads named by hand: their content does not give their name.
const std::string A = "a0c4" + std::string(60, '7');
// 1 + 8 + 1 + 54 gives the 64 characters of a checksum. The first character differs from that of
// A, which keeps a one-letter prefix enough to pick either pad.
const std::string B = "b" + std::string(8, '1') + "0" + std::string(54, '2');

// One table row: the first character underlined (each pad here differs from the others
// there), the default marker, the rest of the row up to the percentage, and the range.
std::string row(const std::string& checksum, bool is_default, const std::string& rest,
                const std::string& range = "whole") {
    // The percentage is what follows the last space of rest, and it is filled up to 8 columns:
    // "1.6%" takes 4, so 4 spaces are added before the one in front of the range. A percentage
    // longer than 8 characters would make the unsigned subtraction wrap, so callers must keep it
    // shorter.
    const std::size_t percentage = rest.rfind(' ') + 1;
    return "\033[4m" + checksum.substr(0, 1) + "\033[0m" + checksum.substr(1, 7) + " " +
           (is_default ? "* " : "  ") + " pads         " + rest +
           std::string(8 - (rest.size() - percentage), ' ') + " " + range + "\n";
}

// Rows must end with their own line feed, as those from row() do; the blank line below the table
// comes from the line feed that opens ACTIONS.
std::string pads_screen(const std::string& rows) {
    return PADS_TITLE + "\nAvailable pads:\n" + TABLE_HEADER + rows + ACTIONS;
}

// A pads menu session: the main menu's P, then the exchanges of a test, then X twice.
struct pads_menu {
    // Declared before the session, so it is destroyed after it and the session's directories
    // outlast the program using them.
    Sandbox box;
    // Empty until start(), which lets a test put pads, state files and preferences into the box
    // before the program looks at them. The other methods dereference it, so start() must come
    // first.
    std::optional<MenuSession> menu;
    // Grows with every exchange and is compared with the whole transcript at the end, so
    // unexpected output between two prompts fails the test too.
    std::string expected = START_LINES;

    // Called once the files are in place; it goes through the main menu, leaving the pads screen
    // as the next text to wait for.
    void start() {
        menu.emplace(box);
        say(MAIN_MENU, "p\n");
    }
    // Waits for shown, types keys, and records both in the expected transcript.
    void say(const std::string& shown, const std::string& keys) {
        // A failed ASSERT returns from say() alone, not from the test that called it. The text is
        // then not recorded, and the test's later steps still run.
        ASSERT_TRUE(menu->answer(shown, keys)) << "waiting for:\n" << shown;
        // The keys are recorded as well because the terminal echoes them right after the prompt.
        expected += shown + keys;
    }
    // An action's outcome, kept on screen until Enter.
    void outcome(const std::string& shown) { say(shown + PRESS_ENTER, "\n"); }
    // The same for text already awaited.
    void seen(const std::string& shown, const std::string& keys) {
        // Sends without waiting, so the caller must have awaited the prompt itself. It serves text
        // that can be written down only after the program has produced it, such as a new pad's
        // checksum.
        menu->pty().send(keys);
        expected += shown + keys;
    }
    // The pads screen, then back out of both menus.
    void leave(const std::string& screen) {
        // The first x closes the pads menu, the second the main menu. The exit status is taken
        // before the transcript is compared, because the farewell is printed after the last key.
        say(screen, "x\n");
        say(MAIN_MENU, "x\n");
        EXPECT_EQ(menu->finish(), 0);
        EXPECT_EQ(menu->transcript(), expected + "Goodbye!\n");
    }
};

// symlink_status does not follow a link, so a dangling symbolic link still counts as present,
// where a plain exists() on the path would call it gone.
bool present(const fs::path& p) {
    return fs::exists(fs::symlink_status(p));
}

TEST(PadsMenu, EmptyDirectoryOffersOnlyGenerateAndExit) {
    const std::string options =
        PADS_TITLE +
        "No pads found.\n\nOptions:\n \033[4mG\033[0menerate new pad\n E\033[4mx\033[0mit\n"
        "\nSelect option: ";
    // In the empty directory any of these replies goes back to the main menu without an error,
    // even v and d, which are actions when pads exist. A fresh box and session per reply keeps the
    // transcripts apart.
    for (const std::string reply : {"x", "X", "v", "d", "", "anything"}) {
        pads_menu t;
        fs::create_directories(t.box.pads_dir());
        t.start();
        t.say(options, reply + "\n");
        t.say(MAIN_MENU, "x\n");
        EXPECT_EQ(t.menu->finish(), 0);
        EXPECT_EQ(t.menu->transcript(), t.expected + "Goodbye!\n") << reply;
    }
    pads_menu t;
    fs::create_directories(t.box.pads_dir());
    t.start();
    // Empty keys make this a pure wait: the end of input must arrive while the options prompt is
    // being read.
    ASSERT_TRUE(t.menu->answer(options, ""));
    t.menu->pty().send_eof();
    // The end of input closes this menu quietly and then the main menu, which says goodbye with
    // status 0. With pads present the action prompt reports an error instead, as the last test of
    // the pads menu shows.
    ASSERT_TRUE(t.menu->expect(MAIN_MENU + "Goodbye!\n"));
    EXPECT_EQ(t.menu->finish(), 0);
}

TEST(PadsMenu, GenerateFromTheEmptyDirectoryShowsTheNewPad) {
    pads_menu t;
    fs::create_directories(t.box.pads_dir());
    t.start();
    t.say(PADS_TITLE +
              "No pads found.\n\nOptions:\n \033[4mG\033[0menerate new pad\n"
              " E\033[4mx\033[0mit\n\nSelect option: ",
          "g\n");
    t.say(screen_header("Generate New Pad") + "Enter pad size (examples: 1GB, 5TB, 512MB, 2048): ",
          "2048\n");
    // The full text holds the checksum, which is unknown until the pad exists, so the wait is for
    // the closing prompt alone. By then both files are written and can be listed.
    ASSERT_TRUE(t.menu->expect("Press Enter to continue..."));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.box.pads_dir()))
        names.push_back(e.path().filename().string());
    // One pad file and one state file. The directory may list them in either order, but both names
    // start with the same 64 characters, so the first entry gives the checksum either way.
    ASSERT_EQ(names.size(), 2u);
    const std::string c = names[0].substr(0, 64);
    const std::string pad = "pads/" + c + ".pad";
    // Now the whole output can be spelled out from the checksum; the final transcript comparison
    // in leave() is what checks it. 2048 bytes round to 0.00 GB.
    t.seen(
        "Generating 0.00 GB pad...\n"
        "Note: Use 'Add entropy' in Pads menu to enhance randomness after creation.\n"
        "Generating pad...\n\rProgress: 100.0% (0.0 MB/s, ETA: 0s)    \n"
        "Calculating pad checksum...\n"
        "Generated pad: " +
            pad + " (0.00 GB)\nPad checksum: " + c + "\nState file: pads/" + c +
            ".state\nPad file set to read-only\n"
            "Use 'Add entropy' in Pads menu to enhance randomness.\n"
            "\nPress Enter to continue...",
        "\n");
    // The new pad already counts its first 32 bytes as used: 32 / 2048 = 1.56%, shown as 1.6%.
    // Generating does not make it the default, so the row has no marker.
    t.leave(narrow_header("Pad Generation Complete") +
            pads_screen(row(c, false, "2.0KB        32B          1.6%")));
}

TEST(PadsMenu, FailedGenerationGoesBackToTheMainMenu) {
    pads_menu t;
    // No state file is written, and such a pad is listed with 0B used and 0.0%.
    t.box.write_file("pads/" + A + ".pad", std::string(1024, 'a'), 0400);
    set_default_pad(t.box, std::nullopt);
    t.start();
    t.say(pads_screen(row(A, false, "1.0KB        0B           0.0%")), "G\n");
    t.say(screen_header("Generate New Pad") + "Enter pad size (examples: 1GB, 5TB, 512MB, 2048): ",
          "lots\n");
    t.outcome("Error: Invalid size format\n");
    // After the failure the main menu comes next, not the pads screen, so a single x ends the
    // program and leave() does not fit.
    t.say(MAIN_MENU, "x\n");
    EXPECT_EQ(t.menu->finish(), 0);
    EXPECT_EQ(t.menu->transcript(), t.expected + "Goodbye!\n");
}

// The report for a pad of 2048 bytes with 100 used: 1948 remain and 100 / 2048 = 4.88% is shown as
// 4.9%. The expected checksum comes from the pad's name, the calculated one from its content.
std::string verification(const std::string& c, const std::string& computed) {
    return narrow_header("Pad Verification") + "ChkSum: " + c + "\nFile: pads/" + c +
           ".pad\nTotal size: 0.00 GB (2048 bytes)\nUsed: 0.00 GB (100 bytes)\n"
           "Remaining: 0.00 GB (1948 bytes)\nUsage: 4.9%\n\nCalculating checksum...\n"
           "Expected checksum: " +
           c + "\nCalculated checksum: " + computed + "\n";
}

TEST(PadsMenu, VerifyReportsAMatchAndAMismatch) {
    pads_menu t;
    std::string content(2048, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
    const std::string real = add_pad(t.box, content, 100);
    // Both the single underlined character in the rows and the one-letter prefix typed below rely
    // on the two names differing at the start.
    ASSERT_NE(real[0], A[0]);
    // The same bytes under a name that is not their checksum: verifying this pad must calculate
    // the value of real and report a mismatch.
    t.box.write_file("pads/" + A + ".pad", content, 0400);
    t.box.write_file("pads/" + A + ".state", state_record(100));
    set_default_pad(t.box, std::nullopt);
    // The two rows in the order the directory lists them.
    std::string rows, table;
    DIR* d = opendir(t.box.pads_dir().c_str());
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // 64 characters of checksum plus ".pad" make 68. State files have 70, and the "." and ".."
        // entries are shorter, so pads alone become rows.
        if (name.size() == 68)
            rows += row(name.substr(0, 64), false, "2.0KB        100B         4.9%");
    }
    closedir(d);
    const std::string select = "\nSelect Pad for Verification\n" + TABLE_HEADER + rows +
                               "\nSelect pad to verify (by prefix) (or 'x' to cancel): ";
    t.start();
    t.say(pads_screen(rows), "v\n");
    t.say(select, real.substr(0, 3) + "\n");
    t.outcome(verification(real, real) +
              "\n✓ Pad integrity verified - checksum matches!\nThis pad is safe to use.\n");
    t.say(pads_screen(rows), "V\n");
    // The underlined first character is enough of a prefix.
    t.say(select, A.substr(0, 1) + "\n");
    t.outcome(verification(A, real) +
              "\n✗ Pad integrity check FAILED - checksum mismatch!\n"
              "This pad may be corrupted and should not be used.\n"
              "Consider regenerating this pad.\n");
    t.say(pads_screen(rows), "v\n");
    t.say(select, "x\n");
    t.outcome("Pad verification cancelled.\n");
    t.say(pads_screen(rows), "v\n");
    // z is not a hexadecimal digit, so this prefix cannot match a checksum. A failed match ends
    // the action like a cancel, after its own message.
    t.say(select, "zz\n");
    t.outcome("No pad found matching 'zz'\nPad verification cancelled.\n");
    t.leave(pads_screen(rows));
}

// One pad A of 2048 bytes with 512 used; the default pad preference as given.
struct delete_case {
    const char* name;
    // The preference names A by its own path, which brings the warning, the marker and the
    // clearing of the preference.
    bool is_default;
    // Without it the pad shows 0B used, and the deletion reports the pad file alone.
    bool state_file;
    // One entry stops at the first question; a second one answers the request for the checksum.
    std::vector<std::string> replies;  // to the two questions
    std::string shown;                 // after the replies
    bool deleted;
    // The default pad is B, stored as a path whose directory is named after A.
    bool default_elsewhere = false;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// delete_case. Without it a failure would print the struct's raw bytes.
void PrintTo(const delete_case& c, std::ostream* os) {
    *os << c.name;
}

// The pad goes first: a stop between the two leaves no pad to restart from offset 32.
const std::string DELETED =
    "Deleted pad file: pads/" + A + ".pad\nDeleted state file: pads/" + A + ".state\n";
const std::string CONFIRM = "Type the first 8 characters of the checksum to confirm deletion: ";

// The confirmation must be a0c47777, the first eight characters of A. The failing rows miss it by
// the last character, by length and by case. At the first question y, Y and yes go on, while n and
// an empty line decline.
const delete_case DELETE_CASES[] = {
    {"DeclinedAtTheFirstQuestion", false, true, {"n"}, "Pad deletion cancelled.\n", false},
    {"EmptyFirstAnswerDeclines", false, true, {""}, "Pad deletion cancelled.\n", false},
    {"WrongConfirmation",
     false,
     true,
     {"y", "a0c4777x"},
     "Confirmation failed. Pad deletion cancelled.\n",
     false},
    {"ShortConfirmation",
     false,
     true,
     {"Y", "a0c4777"},
     "Confirmation failed. Pad deletion cancelled.\n",
     false},
    {"ConfirmationIsCaseSensitive",
     false,
     true,
     {"y", "A0C47777"},
     "Confirmation failed. Pad deletion cancelled.\n",
     false},
    {"ConfirmedWithEightCharacters",
     false,
     true,
     {"yes", "a0c47777"},
     DELETED + "Pad deletion completed successfully.\n",
     true},
    {"PadWithoutStateFile",
     false,
     false,
     {"y", "a0c47777"},
     "Deleted pad file: pads/" + A + ".pad\nPad deletion completed successfully.\n",
     true},
    {"DefaultPadClearsThePreference",
     true,
     true,
     {"y", "a0c47777"},
     DELETED + "Cleared default pad preference (was this pad)\n"
               "Pad deletion completed successfully.\n",
     true},
    // Guards the substring search of the stored path, which took A for the default pad: it
    // warned and cleared the preference naming B. Only the base name names the pad.
    {"DefaultPadNamedInADirectoryOnly",
     false,
     true,
     {"y", "a0c47777"},
     DELETED + "Pad deletion completed successfully.\n",
     true,
     true},
};

// Carries the parameter only; the session is built in the test body, since its files depend on the
// case.
class PadsMenuDelete : public testing::TestWithParam<delete_case> {};

TEST_P(PadsMenuDelete, AsksTwiceAndDeletesOnlyWhenBothAgree) {
    const delete_case& c = GetParam();
    pads_menu t;
    t.box.write_file("pads/" + A + ".pad", std::string(2048, 'a'), 0400);
    if (c.state_file) t.box.write_file("pads/" + A + ".state", state_record(512));
    const std::string stored = (t.box.work / "pads" / (A + ".pad")).string();
    const std::string elsewhere = (t.box.work / A / (B + ".pad")).string();
    // default_elsewhere is looked at first, so a case that sets it needs is_default false for the
    // row to be expected without a marker.
    const std::optional<std::string> preference = c.default_elsewhere ? std::optional(elsewhere)
                                                  : c.is_default      ? std::optional(stored)
                                                                      : std::nullopt;
    set_default_pad(t.box, preference);
    // 512 / 2048 is 25.0%. Both variants pad the used column to 13 characters, which keeps the
    // percentages aligned.
    const std::string used = c.state_file ? "512B         25.0%" : "0B           0.0%";
    const std::string rows = row(A, c.is_default, "2.0KB        " + used);
    t.start();
    t.say(pads_screen(rows), "d\n");
    std::string shown = "\nSelect Pad for Deletion\n" + TABLE_HEADER + rows +
                        "\nSelect pad to delete (by prefix) (or 'x' to cancel): ";
    t.say(shown, "a0\n");
    shown = std::string(c.is_default ? "Warning: This is the current default pad.\n"
                                       "Deleting it will require setting a new default pad.\n"
                                     : "") +
            "\nPad to delete:\nChecksum: " + A +
            "\nSize: 0.00 GB\nUsed: " + (c.state_file ? "25.0%" : "0.0%") +
            "\n\nAre you sure you want to delete this pad? (y/N): ";
    // The first reply answers the summary's question; after it the text to wait for becomes the
    // checksum request, which a case with one reply never reaches.
    for (const std::string& reply : c.replies) {
        t.say(shown, reply + "\n");
        shown = CONFIRM;
    }
    t.outcome(c.shown);
    // A was the only pad, so its deletion leads to the empty directory's options, where leave()
    // would wait for a table in vain.
    if (c.deleted) {
        t.say(PADS_TITLE +
                  "No pads found.\n\nOptions:\n \033[4mG\033[0menerate new pad\n"
                  " E\033[4mx\033[0mit\n\nSelect option: ",
              "x\n");
        t.say(MAIN_MENU, "x\n");
        EXPECT_EQ(t.menu->finish(), 0);
        EXPECT_EQ(t.menu->transcript(), t.expected + "Goodbye!\n");
    } else {
        t.leave(pads_screen(rows));
    }
    EXPECT_EQ(present(t.box.pads_dir() / (A + ".pad")), !c.deleted);
    EXPECT_EQ(present(t.box.pads_dir() / (A + ".state")), c.state_file && !c.deleted);
    // The file is compared whole. Its default_pad line disappears only when the default pad itself
    // was deleted; a preference naming B stays as it was, though its directory is called A.
    EXPECT_EQ(t.box.read_file(t.box.home / ".otp" / "otp.conf"),
              PREFS_HEADER + (preference && !(c.is_default && c.deleted)
                                  ? "default_pad=" + *preference + "\n"
                                  : ""));
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PadsMenuDelete, testing::ValuesIn(DELETE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards against the rest of a long answer spilling into the next prompt: the tail of the
// first answer was taken as the confirmation (and failed it), and the tail of the whole
// checksum was taken as the next pads menu action ("Invalid action").
TEST(PadsMenu, LongAnswersAtTheDeleteQuestionsLeaveNothingForTheNextPrompt) {
    pads_menu t;
    // With two pads the table is still there after B is gone, so a leftover reply would meet the
    // action prompt.
    t.box.write_file("pads/" + B + ".pad", std::string(2048, 'b'), 0400);
    t.box.write_file("pads/" + A + ".pad", std::string(2048, 'a'), 0400);
    set_default_pad(t.box, std::nullopt);
    t.start();
    // Waits for the actions rather than the full screen, because the order of the two rows depends
    // on the directory. The transcript is therefore checked at its end, not as a whole.
    ASSERT_TRUE(t.menu->answer(ACTIONS, "D\n"));
    ASSERT_TRUE(t.menu->answer("(or 'x' to cancel): ", "b\n"));
    ASSERT_TRUE(t.menu->answer("(y/N): ", "yes, delete this pad now\n"));
    // The first eight of the 64 characters confirm; the other 56 must be dropped with the line.
    ASSERT_TRUE(t.menu->answer(CONFIRM, B + "\n"));
    ASSERT_TRUE(t.menu->answer(B + "\nDeleted pad file: pads/" + B +
                                   ".pad\nPad deletion completed successfully.\n" + PRESS_ENTER,
                               "\n"));
    const std::string screen = pads_screen(row(A, false, "2.0KB        0B           0.0%"));
    ASSERT_TRUE(t.menu->answer(screen, "x\n"));
    ASSERT_TRUE(t.menu->answer(MAIN_MENU, "x\n"));
    EXPECT_EQ(t.menu->finish(), 0);
    const std::string transcript = t.menu->transcript();
    // The next pads screen must follow the Enter directly: a leftover tail taken as an action
    // would put a message and another screen in between.
    EXPECT_TRUE(transcript.ends_with(PRESS_ENTER + "\n" + screen + "x\n" + MAIN_MENU +
                                     "x\nGoodbye!\n"))
        << transcript;
    EXPECT_EQ(transcript.find(INVALID_ACTION), std::string::npos);
    EXPECT_FALSE(present(t.box.pads_dir() / (B + ".pad")));
    EXPECT_TRUE(present(t.box.pads_dir() / (A + ".pad")));
}

TEST(PadsMenu, SetDefaultStoresTheAbsolutePathAndMarksTheRow) {
    pads_menu t;
    t.box.write_file("pads/" + A + ".pad", std::string(2048, 'a'), 0400);
    set_default_pad(t.box, std::nullopt);
    const std::string select = "\nSelect Default Pad\n" + TABLE_HEADER +
                               row(A, false, "2.0KB        0B           0.0%") +
                               "\nSelect pad to set as default (by prefix) (or 'x' to cancel): ";
    // canonical() resolves symbolic links in the sandbox's path, so the expectation names the real
    // directory, as the program does.
    const std::string full = (fs::canonical(t.box.work) / "pads" / (A + ".pad")).string();
    t.start();
    t.say(pads_screen(row(A, false, "2.0KB        0B           0.0%")), "s\n");
    // The capital X cancels too and leaves the row unmarked on the next screen.
    t.say(select, "X\n");
    t.outcome("Default pad selection cancelled.\n");
    t.say(pads_screen(row(A, false, "2.0KB        0B           0.0%")), "S\n");
    t.say(select, "a0c\n");
    t.outcome("Default pad set to: " + A.substr(0, 16) + "...\nFull path: " + full + "\n");
    t.leave(pads_screen(row(A, true, "2.0KB        0B           0.0%")));
    EXPECT_EQ(t.box.read_file(t.box.home / ".otp" / "otp.conf"),
              PREFS_HEADER + "default_pad=" + full + "\n");
}

TEST(PadsMenu, InvalidActionsRedrawTheMenu) {
    pads_menu t;
    t.box.write_file("pads/" + A + ".pad", std::string(2048, 'a'), 0400);
    set_default_pad(t.box, std::nullopt);
    const std::string screen = pads_screen(row(A, false, "2.0KB        0B           0.0%"));
    t.start();
    // A bare Enter is an invalid action like any unknown letter. The message stands directly above
    // the redrawn screen, with no pause for Enter.
    t.say(screen, "\n");
    t.say(INVALID_ACTION + screen, "q\n");
    t.say(INVALID_ACTION + screen, "?\n");
    t.leave(INVALID_ACTION + screen);
}

TEST(PadsMenu, AddEntropyWithoutAnUnusedPadIsCancelled) {
    pads_menu t;
    t.box.write_file("pads/" + A + ".pad", std::string(2048, 'a'), 0400);
    // One byte past the 32 reserved ones is enough to make a pad used, although 33 / 2048 rounds
    // to the same 1.6% as 32.
    t.box.write_file("pads/" + A + ".state", state_record(33));
    set_default_pad(t.box, std::nullopt);
    const std::string screen = pads_screen(row(A, false, "2.0KB        33B          1.6%"));
    t.start();
    t.say(screen, "a\n");
    t.outcome(
        "\nSelect Unused Pad for Entropy Addition\nNo unused pads found.\n"
        "Entropy can only be added to pads with 0% usage (only reserved bytes used).\n"
        "Entropy addition cancelled.\n");
    t.leave(screen);
}

TEST(PadsMenu, AddEntropyOpensTheWorkflowForTheChosenUnusedPad) {
    const std::string& sources = otp_test::ENTROPY_SOURCE_MENU;
    // Leaving the workflow goes on with the pads menu; its failure ends the pads menu.
    for (const bool leave : {true, false}) {
        pads_menu t;
        t.box.write_file("pads/" + A + ".pad", std::string(2048, 'a'), 0400);
        // Exactly the reserved 32 bytes: the pad still counts as unused and is offered, despite
        // showing 1.6%.
        t.box.write_file("pads/" + A + ".state", state_record(32));
        set_default_pad(t.box, std::nullopt);
        const std::string table = TABLE_HEADER + row(A, false, "2.0KB        32B          1.6%");
        const std::string screen = PADS_TITLE + "\nAvailable pads:\n" + table + ACTIONS;
        t.start();
        t.say(screen, "A\n");
        t.say("\nSelect Unused Pad for Entropy Addition\n" + table +
                  "\nSelect unused pad (by prefix) (or 'x' to cancel): ",
              "a\n");
        t.say(screen_header("Add Entropy to Pad: " + A.substr(0, 16) + "...") + sources,
              leave ? "x\n" : "t\n");
        if (leave) {
            // Leaving the workflow prints nothing of its own, just the pause for Enter.
            t.outcome("");
            t.leave(screen);
        } else {
            t.outcome("Test RNG speed functionality moved to TRNG module\n");
            t.say(MAIN_MENU, "x\n");
            EXPECT_EQ(t.menu->finish(), 0);
            EXPECT_EQ(t.menu->transcript(), t.expected + "Goodbye!\n");
        }
        // Neither way out has added entropy, so the pad's bytes must be unchanged.
        EXPECT_EQ(t.box.read_file("pads/" + A + ".pad"), std::string(2048, 'a'));
    }
}

TEST(PadsMenu, EndOfInputAtTheActionPromptFails) {
    pads_menu t;
    t.box.write_file("pads/" + A + ".pad", std::string(2048, 'a'), 0400);
    set_default_pad(t.box, std::nullopt);
    t.start();
    ASSERT_TRUE(t.menu->answer(pads_screen(row(A, false, "2.0KB        0B           0.0%")), ""));
    t.menu->pty().send_eof();
    // The pause after the error also meets the end of input and passes without a key; the main
    // menu then says goodbye. The failure stays within the pads menu, and the program still exits
    // with 0.
    ASSERT_TRUE(t.menu->expect("Error: Failed to read input\n" + PRESS_ENTER + MAIN_MENU +
                               "Goodbye!\n"));
    EXPECT_EQ(t.menu->finish(), 0);
}

}  // namespace
