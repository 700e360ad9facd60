// The Text encrypt, File encrypt and Smart Decrypt screens on a pseudo-terminal, with a fake
// editor and a fake file manager on the program's PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "menu_screen.h"
#include "program_texts.h"
#include "pad_fixture.h"
#include "sandbox.h"
#include "screen_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using otp_test::add_pad;
using otp_test::MAIN_MENU;
using otp_test::MenuSession;
using otp_test::open_armor;
using otp_test::pad_content;
using otp_test::PRESS_ENTER;
using otp_test::Sandbox;
using otp_test::screen_header;
using otp_test::set_default_pad;
using otp_test::START_LINES;
using otp_test::state_offset;

const std::string& TABLE_HEADER = otp_test::PAD_TABLE_HEADER;

// A sandbox with one pad of 4096 bytes and no default, where the only editor writes the text
// given in OTP_TEST_TEXT and the only file manager, ranger, chooses OTP_TEST_CHOICE.
struct menu_box {
    // Declared first, so it is destroyed last: the menu session that runs in it is gone before the
    // sandbox is.
    Sandbox box;
    std::string pad;
    // Empty until start(), because a test sets the environment and the files first and the program
    // gets its environment when it is launched.
    std::optional<MenuSession> menu;
    // Grows with each answered step into the complete session text, which leave_at_menu() compares
    // with the transcript. Output that no step mentions therefore fails the test.
    std::string expected = START_LINES;

    menu_box() {
        box.use_only_tools({"which"});
        box.add_script("fake_editor", "#!/bin/sh\nprintf '%s' \"$OTP_TEST_TEXT\" > \"$1\"\n");
        box.env["EDITOR"] = "fake_editor";
        box.add_script("ranger",
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$PWD\" > \"$OTP_TEST_BROWSED\"\n"
                       "printf '%s\\n' \"$OTP_TEST_CHOICE\" > \"${1#--choosefile=}\"\n");
        box.env["OTP_TEST_BROWSED"] = (box.root / "browsed").string();
        pad = add_pad(box, pad_content(4096));
        set_default_pad(box, std::nullopt);
    }
    void start() {
        menu.emplace(box);
        say(MAIN_MENU, "");
    }
    void say(const std::string& shown, const std::string& keys) {
        ASSERT_TRUE(menu->answer(shown, keys)) << "waiting for:\n" << shown;
        expected += shown + keys;
    }
    // The same for keys the program reads without echo: only what it prints is recorded.
    void type(const std::string& shown, const std::string& keys) {
        ASSERT_TRUE(menu->answer(shown, keys)) << "waiting for:\n" << shown;
        expected += shown;
    }
    // The pad table of a pad choice with its title and prompt.
    std::string pad_choice(const std::string& title) const {
        return "\n" + title + "\n" + TABLE_HEADER + "\033[4m" + pad.substr(0, 1) + "\033[0m" +
               pad.substr(1, 7) + "    pads         4.0KB        32B          0.8%     whole\n" +
               "\nSelect pad (by prefix) (or 'x' to cancel): ";
    }
    // The outcome, kept on screen until Enter, then x at the main menu.
    void leave(const std::string& shown) {
        say(shown + PRESS_ENTER, "\n");
        leave_at_menu("");
    }
    // The same after a closing header that has waited for Enter already.
    void leave_at_menu(const std::string& shown) {
        say(shown + MAIN_MENU, "x\n");
        EXPECT_EQ(menu->finish(), 0);
        EXPECT_EQ(menu->transcript(), expected + "Goodbye!\n");
    }
};

// ---- Text encrypt

TEST(TextEncryptScreen, EncryptsTheEditorTextWithTheChosenPad) {
    menu_box t;
    t.box.env["OTP_TEST_TEXT"] = "Meet at noon\n";
    t.start();
    t.say("", "t\n");
    // Two characters suffice as a prefix, since this is the sandbox's single pad.
    t.say(screen_header("Text Encrypt") + "Opening fake_editor for text editing...\n" +
              t.pad_choice("Select Pad for Text Encryption"),
          t.pad.substr(0, 2) + "\n");
    // The armor is not predicted, so from here the keys go straight to the terminal and t.expected
    // ends at the pad choice.
    ASSERT_TRUE(t.menu->expect("-----END OTP MESSAGE-----\n\n" + PRESS_ENTER));
    t.menu->pty().send("\n");
    ASSERT_TRUE(t.menu->expect(MAIN_MENU));
    t.menu->pty().send("x\n");
    EXPECT_EQ(t.menu->finish(), 0);
    const std::string shown = t.menu->transcript();
    // Splits the transcript: the part up to the pad choice must match exactly, and what remains
    // begins with the armor.
    ASSERT_TRUE(shown.starts_with(t.expected)) << shown;
    const std::string armor = shown.substr(t.expected.size());
    ASSERT_TRUE(armor.starts_with("-----BEGIN OTP MESSAGE-----\n")) << armor;
    // Checks the tail up to the exit, which leaves the header lines and the body as the part still
    // to be verified by opening the block.
    EXPECT_TRUE(armor.ends_with("-----END OTP MESSAGE-----\n\n" + PRESS_ENTER + "\n" + MAIN_MENU +
                                "x\nGoodbye!\n"));
    const auto opened = open_armor(t.box, armor);
    ASSERT_TRUE(opened);
    // The editor's one trailing line feed is not part of the message.
    EXPECT_EQ(opened->plaintext, "Meet at noon");
    EXPECT_EQ(opened->checksum, t.pad);
    EXPECT_EQ(opened->offset, 32u);
    // 32 reserved bytes plus the 12 of the message give 44; a line feed counted by mistake would
    // give 45.
    EXPECT_EQ(state_offset(t.box, t.pad), 44u);
}

TEST(TextEncryptScreen, StopsWithoutTextOrPadAndTakesNoPadBytes) {
    struct stop_case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no editor installed
        std::string reply;                // at the pad choice, when it is shown
        std::string shown;
    };
    // The screen drops one trailing line feed, so a text of "\n" counts as empty and stops before
    // the pad choice. The 4096 bytes are one more than the limit, which is checked after a pad has
    // been chosen.
    const stop_case cases[] = {
        {"EmptyText", "", "", "No text entered - canceling encryption\n"},
        {"OnlyALineFeed", "\n", "", "No text entered - canceling encryption\n"},
        {"CancelledPadChoice", "hello", "x", "Text encryption cancelled.\n"},
        {"NoMatchingPad", "hello", "zz",
         "No pad found matching 'zz'\nText encryption cancelled.\n"},
        {"TooLong", std::string(4096, 'm'), "",
         "Error: Message too long (4096 bytes, at most 4095). Use -f to encrypt a file.\n"},
    };
    for (const stop_case& c : cases) {
        menu_box t;
        t.box.env["OTP_TEST_TEXT"] = *c.text;
        t.start();
        // The capital letter works like the small one used above.
        t.say("", "T\n");
        std::string shown =
            screen_header("Text Encrypt") + "Opening fake_editor for text editing...\n";
        // The too-long case has no reply of its own but does reach the pad choice, so its message
        // is what identifies it.
        if (!c.reply.empty() || c.shown.starts_with("Error: Message too long")) {
            t.say(shown + t.pad_choice("Select Pad for Text Encryption"),
                  (c.reply.empty() ? t.pad.substr(0, 1) : c.reply) + "\n");
            // say() has recorded the header already; leaving it in would expect it a second time.
            shown.clear();
        }
        t.leave(shown + c.shown);
        // 32 is where an unused pad starts, so no stop may have reserved anything.
        EXPECT_EQ(state_offset(t.box, t.pad), 32u) << c.name;
    }
}

TEST(TextEncryptScreen, WithoutAnEditorSaysSo) {
    menu_box t;
    // Removes the variable from the program's environment. The script is still there, but nothing
    // names it, and vim and nano are not among the available tools.
    t.box.env["EDITOR"] = std::nullopt;
    t.start();
    t.say("", "t\n");
    t.leave(screen_header("Text Encrypt") +
            "Error: No text editor found. Set EDITOR environment variable or install vim/nano.\n"
            "Error: Could not launch text editor\n");
}

}  // namespace

namespace {

// ---- File encrypt

const std::string FORMAT_QUESTION =
    "\nSelect output format:\n"
    " 1. Binary (.otp) - preserves file permissions\n"
    " 2. ASCII (.otp.asc) - text-safe format\n"
    "Enter choice (1-2): ";
// 18 bytes, so encrypting it moves an unused pad from offset 32 to 50.
const std::string DOCUMENT = "quarterly figures\n";

// Up to the output name: F, the file manager choosing work/doc.txt, the pad and the format.
void choose_file_pad_and_format(menu_box& t, const std::string& format_reply) {
    t.box.write_file("doc.txt", DOCUMENT);
    // Must be set before start(), as the file manager inherits its environment from the program.
    // The path is under the working directory in full, which is why the offered output names begin
    // with that directory.
    t.box.env["OTP_TEST_CHOICE"] = (t.box.work / "doc.txt").string();
    t.start();
    t.say("", "f\n");
    t.say(screen_header("File Encrypt") + "Opening ranger for file selection...\n" +
              t.pad_choice("Select Pad for File Encryption"),
          t.pad.substr(0, 1) + "\n");
    t.say(FORMAT_QUESTION, format_reply + "\n");
}

// The report ends with its own wait for Enter, so callers answer it and then expect the closing
// header, without a second wait.
std::string encrypted_report(const Sandbox& box, const std::string& output, bool ascii) {
    return "Encrypting " + (box.work / "doc.txt").string() +
           "...\nFile encrypted successfully: " + output +
           (ascii ? "\nFormat: ASCII armored (.otp.asc)\n" : "\nFormat: Binary (.otp)\n") +
           "\nPress Enter to continue...";
}

TEST(FileEncryptScreen, EncryptsBesideTheInputInTheChosenFormat) {
    struct format_case {
        std::string reply;
        bool ascii;
    };
    // The reply is read as a leading number: " 2" and "2x" both give 2 and select ASCII.
    // Everything else here, such as "3" or an empty line, selects binary.
    const format_case cases[] = {{"1", false}, {"2", true},  {"3", false},
                                 {"", false},  {" 2", true}, {"2x", true}};
    for (const format_case& c : cases) {
        menu_box t;
        choose_file_pad_and_format(t, c.reply);
        const std::string dir = t.box.work.string() + "/";
        const std::string name = c.ascii ? "doc.txt.otp.asc" : "doc.txt.otp";
        // The name editor reads single keys without echo, so Enter arrives as "\r" and does not
        // appear in the transcript.
        t.type("\nOutput filename:\n" + dir + name, "\r");
        // The line feed in front is what the editor prints when the name is accepted.
        t.say("\n" + encrypted_report(t.box, dir + name, c.ascii), "\n");
        t.leave_at_menu(otp_test::narrow_header("File Encryption Complete"));
        // The fake file manager noted its directory: without a "files" directory it starts in the
        // working directory.
        EXPECT_EQ(t.box.read_file(t.box.root / "browsed"), t.box.work.string() + "\n");
        const std::string written = t.box.read_file(name);
        if (c.ascii) {
            const auto opened = open_armor(t.box, written);
            ASSERT_TRUE(opened) << c.reply;
            EXPECT_EQ(opened->plaintext, DOCUMENT);
        } else {
            // The length is given because the fourth byte is a nul, at which a plain literal would
            // end.
            EXPECT_EQ(written.substr(0, 4), std::string("OTP\0", 4)) << c.reply;
            // Decrypts with the program itself, which shows that the file is whole and not just
            // headed correctly. Decryption leaves the offset alone, so the check below still sees
            // one encryption.
            const auto back = t.box.run({"-d", name, "-o", "back.txt"});
            EXPECT_EQ(back.exit_code, 0) << back.out;
            EXPECT_EQ(t.box.read_file("back.txt"), DOCUMENT);
        }
        EXPECT_EQ(state_offset(t.box, t.pad), 32u + DOCUMENT.size()) << c.reply;
    }
}

// Guards against a menu encryption replacing a file of the chosen output name without a word:
// the menu asks, and only y replaces it.
TEST(FileEncryptScreen, AsksBeforeReplacingAFileOfTheOutputName) {
    for (const char* reply : {"y", "n", ""}) {
        SCOPED_TRACE(reply);
        menu_box t;
        t.box.write_file("doc.txt.otp", "an older file");
        choose_file_pad_and_format(t, "1");
        const std::string output = t.box.work.string() + "/doc.txt.otp";
        t.type("\nOutput filename:\n" + output, "\r");
        t.say("\nFile " + output + " exists. Replace it? (y/N): ", std::string(reply) + "\n");
        if (std::string(reply) == "y") {
            t.say(encrypted_report(t.box, output, false), "\n");
            t.leave_at_menu(otp_test::narrow_header("File Encryption Complete"));
            EXPECT_EQ(t.box.read_file("doc.txt.otp").substr(0, 4), std::string("OTP\0", 4));
            EXPECT_EQ(state_offset(t.box, t.pad), 32u + DOCUMENT.size());
        } else {
            t.leave("File encryption cancelled.\n");
            EXPECT_EQ(t.box.read_file("doc.txt.otp"), "an older file");
            EXPECT_EQ(state_offset(t.box, t.pad), 32u);
        }
    }
}

// Keys at the output name: the directory stays, the name after it is edited.
struct name_case {
    const char* name;
    // Raw bytes as a terminal sends them: "\x7f" is Backspace and "\x1b[" opens the arrow, Home
    // and End keys.
    std::string keys;
    std::string shown;  // what the editor sends after the offered name
    // The file name expected beside the input, without the directory.
    std::string result;
};

// GoogleTest finds this by the type's namespace and uses it in messages, so a failure shows the
// case's name instead of a dump with control characters.
void PrintTo(const name_case& c, std::ostream* os) {
    *os << c.name;
}

class FileEncryptOutputName : public testing::TestWithParam<name_case> {};

TEST_P(FileEncryptOutputName, EditsTheNameAfterTheDirectory) {
    const name_case& c = GetParam();
    menu_box t;
    choose_file_pad_and_format(t, "1");
    const std::string dir = t.box.work.string() + "/";
    // The directory depends on the sandbox, so the table carries a marker that is filled in here.
    std::string shown = c.shown;
    // "\r@" stands for a Backspace redraw: the line from its start, the directory first.
    for (std::size_t at; (at = shown.find("\r@")) != std::string::npos;)
        shown.replace(at, 2, "\r" + dir + "\033[K");
    t.type("\nOutput filename:\n" + dir + "doc.txt.otp", c.keys);
    t.say(shown + "\n" + encrypted_report(t.box, dir + c.result, false), "\n");
    t.leave_at_menu(otp_test::narrow_header("File Encryption Complete"));
    // The report alone could name a file that was not written, so the file itself is looked up.
    EXPECT_TRUE(fs::exists(t.box.work / c.result)) << c.result;
}

// "doc.txt.otp" has 11 characters, so Home moves the cursor 11 columns left. Text typed in the
// middle is followed by the rest of the line and a move back: after four left arrows, "_" prints
// "_.otp" and goes back 4 columns. Characters typed at the end are printed alone, while Backspace
// redraws the line. Enter on an emptied name restores the offered one.
const name_case NAME_CASES[] = {
    {"EnterKeepsTheDefault", "\r", "", "doc.txt.otp"},
    {"BackspaceThenType", "\x7f\x7f\x7f\x7f.bin\r",
     "\r@doc.txt.ot\r@doc.txt.o\r@doc.txt.\r@doc.txt.bin", "doc.txt.bin"},
    {"HomeThenInsert", "\x1b[Hx\r", "\x1b[11Dxdoc.txt.otp\x1b[11D", "xdoc.txt.otp"},
    {"LeftArrowsThenInsertInTheMiddle", "\x1b[D\x1b[D\x1b[D\x1b[D_v2\r",
     "\x1b[1D\x1b[1D\x1b[1D\x1b[1D_.otp\x1b[4Dv.otp\x1b[4D2.otp\x1b[4D", "doc.txt_v2.otp"},
    {"HomeThenEndThenType", "\x1b[H\x1b[FZ\r", "\x1b[11D\x1b[11CZ", "doc.txt.otpZ"},
    {"RightArrowMovesBack", "\x1b[D\x1b[D\x1b[CQ\r", "\x1b[1D\x1b[1D\x1b[1CQp\x1b[1D",
     "doc.txt.otQp"},
    {"DeletingTheWholeNameGivesTheDefault", std::string(11, '\x7f') + "\r",
     "\r@doc.txt.ot\r@doc.txt.o\r@doc.txt.\r@doc.txt\r@doc.tx\r@doc.t\r@doc.\r@doc\r@do\r@d\r@",
     "doc.txt.otp"},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, FileEncryptOutputName, testing::ValuesIn(NAME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileEncryptScreen, StopsAtEachFailedStepWithoutTakingPadBytes) {
    // A file manager that chooses nothing: the path is typed instead, here one not there.
    {
        menu_box t;
        // Takes the place of the fixture's script: it succeeds but writes no choice, which leads
        // to the typed path.
        t.box.add_script("ranger", "#!/bin/sh\nexit 0\n");
        t.start();
        t.say("", "f\n");
        t.say(screen_header("File Encrypt") + "Opening ranger for file selection...\n" +
                  "Falling back to manual file path entry.\nEnter input file path: ",
              "gone.txt\n");
        t.leave("Error: File 'gone.txt' not found or cannot be read\n");
    }
    // A chosen file that is not there.
    {
        menu_box t;
        t.box.env["OTP_TEST_CHOICE"] = (t.box.work / "gone.txt").string();
        t.start();
        t.say("", "F\n");
        // No question comes between opening the file manager and the error, so both are expected
        // as one piece. A path the file manager did return is not followed by the manual entry.
        t.leave(screen_header("File Encrypt") + "Opening ranger for file selection...\n" +
                "Error: File '" + (t.box.work / "gone.txt").string() +
                "' not found or cannot be read\n");
    }
    // The pad choice cancelled.
    {
        menu_box t;
        t.box.write_file("doc.txt", DOCUMENT);
        t.box.env["OTP_TEST_CHOICE"] = (t.box.work / "doc.txt").string();
        t.start();
        t.say("", "f\n");
        t.say(screen_header("File Encrypt") + "Opening ranger for file selection...\n" +
                  t.pad_choice("Select Pad for File Encryption"),
              "x\n");
        // Cancelling the pad choice also ends the screen; the format question must not follow.
        t.leave("File encryption cancelled.\n");
        EXPECT_EQ(state_offset(t.box, t.pad), 32u);
    }
    // End of input at the format question.
    {
        menu_box t;
        t.box.write_file("doc.txt", DOCUMENT);
        t.box.env["OTP_TEST_CHOICE"] = (t.box.work / "doc.txt").string();
        t.start();
        t.say("", "f\n");
        t.say(screen_header("File Encrypt") + "Opening ranger for file selection...\n" +
                  t.pad_choice("Select Pad for File Encryption"),
              t.pad.substr(0, 1) + "\n");
        // Waits for the question without typing anything, so the end of input meets exactly this
        // prompt.
        ASSERT_TRUE(t.menu->answer(FORMAT_QUESTION, ""));
        t.menu->pty().send_eof();
        // Once input has ended, neither the wait for Enter nor the main menu can block, so the
        // program runs through to its normal exit with status 0. leave() would not fit here, as it
        // types keys.
        ASSERT_TRUE(t.menu->expect("Error: Failed to read input\n" + PRESS_ENTER + MAIN_MENU +
                                   "Goodbye!\n"));
        EXPECT_EQ(t.menu->finish(), 0);
        EXPECT_EQ(state_offset(t.box, t.pad), 32u);
        // The format is asked before the output is created, so a stop here must leave no file.
        EXPECT_FALSE(fs::exists(t.box.work / "doc.txt.otp"));
    }
}

// A directory path under the working directory, relative, of about length characters.
std::string deep_directory(const Sandbox& box, std::size_t length) {
    // Adds parts of 101 characters while they fit, which makes the result a multiple of 101 not
    // above length: 490 gives 404. Parts of 100 letters stay below the usual limit of 255 for one
    // name. Below 101 the result is empty.
    std::string dir;
    while (dir.size() + 101 <= length) dir += std::string(100, 'g') + "/";
    fs::create_directories(box.work / dir);
    return dir;
}

// A name the offered output would need more than 511 characters for is refused, not cut: a
// cut name can be the input's own.
TEST(FileEncryptScreen, RefusesAnOutputNameTooLongToHold) {
    menu_box t;
    const std::string work = t.box.work.string() + "/";
    // The working directory must be shorter than 500 characters, or the unsigned subtraction wraps
    // round.
    const std::string dir = deep_directory(t.box, 500 - work.size());
    // Fills the path up to 509 characters exactly. At most 109 of them fall to the file name, so
    // the file can be created.
    const std::string input = work + dir + std::string(509 - work.size() - dir.size(), 'n');
    // With ".otp" the output would need 513 characters, 2 above the limit. The precise length
    // matters, so it is checked before use.
    ASSERT_EQ(input.size(), 509u);
    t.box.write_file(input, DOCUMENT);
    t.box.env["OTP_TEST_CHOICE"] = input;
    t.start();
    t.say("", "f\n");
    t.say(screen_header("File Encrypt") + "Opening ranger for file selection...\n" +
              t.pad_choice("Select Pad for File Encryption"),
          t.pad.substr(0, 1) + "\n");
    t.say(FORMAT_QUESTION, "1\n");
    // The message itself shows the name's first 511 characters, here the input followed by ".o".
    // No output name is offered for editing before it.
    t.leave("Error: Cannot create output file " + (input + ".otp").substr(0, 511) + "\n");
    // The input must survive, which it would not if a cut name pointed back at it.
    EXPECT_EQ(t.box.read_file(input), DOCUMENT);
    // Nothing beside the input: neither the whole name nor a cut one.
    const auto listed = std::distance(fs::directory_iterator(fs::path(input).parent_path()),
                                      fs::directory_iterator());
    // The one entry is the input.
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(state_offset(t.box, t.pad), 32u);
}

}  // namespace

namespace {

// ---- Smart Decrypt

const std::string DECRYPT_PROMPT =
    "Enter encrypted data (paste ASCII armor), file path, or press Enter to browse files:\n";
// Appears when the first line looks like the start of a block; the rest is then read up to the END
// line.
const std::string CONTINUE_PASTING =
    "Continue pasting the message (end with -----END OTP MESSAGE-----):\n";

// The armor block otp prints for text, without the empty line after it.
std::string armor_of(const menu_box& t, const std::string& text) {
    // Runs the real program, so each call spends pad bytes and moves the state offset by the
    // length of the text.
    const auto r = t.box.run({"-e", t.pad.substr(0, 4), text});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Drops the last line feed, which forms the empty line; the END line keeps its own.
    return r.out.substr(0, r.out.size() - 1);
}

void open_smart_decrypt(menu_box& t, const std::string& first_line) {
    t.start();
    t.say("", "d\n");
    // The first line decides what follows: a BEGIN line starts pasting, a file's path leads to
    // decrypting that file, and an empty line opens the file manager.
    t.say(screen_header("Smart Decrypt") + DECRYPT_PROMPT, first_line + "\n");
}

TEST(SmartDecryptScreen, PastedBlockIsDecryptedWithoutTouchingTheState) {
    menu_box t;
    const std::string armor = armor_of(t, "the eagle has landed");
    // Taken without its line feed, because open_smart_decrypt() adds one.
    const std::string first = armor.substr(0, armor.find('\n'));
    open_smart_decrypt(t, first);
    // The + 1 skips the line feed that was sent with the first line.
    t.say(CONTINUE_PASTING, armor.substr(first.size() + 1));
    t.leave("Pad integrity: VERIFIED\nDecrypted: the eagle has landed\n");
    // The 20 bytes were spent by armor_of(); decrypting adds nothing to them.
    EXPECT_EQ(state_offset(t.box, t.pad), 32u + 20u);
}

// A long answer is judged by its start; its rest once answered the wait for Enter, so the
// user's Enter then met the main menu as an invalid choice.
TEST(SmartDecryptScreen, PadChangedSinceEncryptionAsksBeforeGoingOn) {
    // Covers a short and a long answer for both outcomes, with the empty line counting as no.
    const struct {
        bool go_on;
        std::string answer;
    } cases[] = {{false, ""}, {true, "y"}, {true, "yes, decrypt it all the same"},
                 {false, "no, better not decrypt it"}};
    for (const auto& [go_on, answer] : cases) {
        menu_box t;
        // Encrypted before the pad is changed, so the block itself is good and the pad is what
        // fails the check.
        const std::string armor = armor_of(t, "tampered");
        // Same name, other content: the pad no longer matches its checksum.
        const fs::path pad_path = otp_test::pad_file(t.box, t.pad);
        fs::permissions(pad_path, fs::perms::owner_all);
        std::string changed = t.box.read_file(pad_path);
        // The message took bytes 32 to 39, so flipping a bit at 2000 spoils the checksum and
        // nothing the message needs.
        changed[2000] = static_cast<char>(changed[2000] ^ 1);
        t.box.write_file(pad_path, changed, 0400);
        const std::string first = armor.substr(0, armor.find('\n'));
        open_smart_decrypt(t, first);
        t.say(CONTINUE_PASTING, armor.substr(first.size() + 1));
        t.say("Warning: Pad integrity check failed!\nExpected: " + t.pad +
                  "\nContinue anyway? (y/N): ",
              answer + "\n");
        // The changed byte lies past the message's own pad bytes, which are intact.
        t.leave(go_on ? "Decrypted: tampered\n" : "Decryption aborted.\n");
    }
}

// Guards the one set of rules for blocks: a block quoted in a mail reply, with blanks around
// its lines, was refused here while the same block piped or in a file was read.
TEST(SmartDecryptScreen, QuotedBlockWithBlanksIsPastedLikeAnyOther) {
    menu_box t;
    const std::string armor = armor_of(t, "quoted reply");
    std::string quoted;
    for (std::size_t at = 0; at < armor.size();) {
        const std::size_t end = armor.find('\n', at);
        quoted += "> " + armor.substr(at, end - at) + "  \n";
        at = end + 1;
    }
    const std::string first = quoted.substr(0, quoted.find('\n'));
    open_smart_decrypt(t, first);
    t.say(CONTINUE_PASTING, quoted.substr(first.size() + 1));
    t.leave("Pad integrity: VERIFIED\nDecrypted: quoted reply\n");
}

TEST(SmartDecryptScreen, LongPastedBlockIsReadToItsEndLine) {
    // An armored file of 13000 bytes is a block of over 17000 characters.
    menu_box t;
    std::string content;
    for (int i = 0; i < 13000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    t.box.write_file("big.txt", content);
    // The fixture's pad of 4096 bytes is too small for this file, so a second one is added and
    // named in full.
    const std::string big_pad = add_pad(t.box, pad_content(20000, 3));
    ASSERT_EQ(t.box.run({"-f", "big.txt", big_pad, "-a"}).exit_code, 0);
    const std::string armor = t.box.read_file("big.txt.otp.asc");
    // Base64 turns 13000 bytes into 17336 characters. The check makes sure that the block is
    // longer than 16384, without which the test would prove little.
    ASSERT_GT(armor.size(), 16384u);
    const std::string first = armor.substr(0, armor.find('\n'));
    open_smart_decrypt(t, first);
    // The prompt is awaited with no keys, since the rest of the block follows in pieces.
    t.say(CONTINUE_PASTING, "");
    // In pieces, each awaited as echoed, so the terminal never holds more than it can take.
    for (std::size_t at = first.size() + 1, end; at < armor.size(); at = end) {
        end = at;
        // Takes up to 20 lines at a time. The armor must end with a line feed: without one, find()
        // gives npos, end becomes 0 and the loop starts over.
        for (int lines = 0; lines < 20 && end < armor.size(); ++lines)
            end = armor.find('\n', end) + 1;
        const std::string piece = armor.substr(at, end - at);
        t.menu->pty().send(piece);
        // These pieces bypass say(), so their echo is recorded by hand to keep the final
        // comparison complete.
        t.expected += piece;
        ASSERT_TRUE(t.menu->expect(piece));
    }
    t.leave("Pad integrity: VERIFIED\nDecrypted: " + content + "\n");
}

TEST(SmartDecryptScreen, TypedPathsOfferTheDerivedNameAndDecrypt) {
    struct path_case {
        const char* name;
        bool files_directory;  // a "files" directory in the working directory
        bool absolute;         // the path typed is absolute
        bool ascii;
        std::string input;    // relative to the working directory
        std::string offered;  // the default, with @ for the working directory
    };
    // An armored file goes to "files/" when that directory exists and otherwise to "./". A binary
    // file is offered its own path without ".otp", as typed, even where "files" exists.
    const path_case cases[] = {
        {"ArmoredFileGoesToTheCurrentDirectory", false, false, true, "secret.txt.otp.asc",
         "./secret.txt"},
        {"ArmoredFileGoesToFiles", true, false, true, "secret.txt.otp.asc", "files/secret.txt"},
        {"BinaryFileByItsAbsolutePathStaysBesideIt", false, true, false, "a.otp", "@/a"},
        {"BinaryFileInADirectoryStaysThere", true, false, false, "sub/r.pdf.otp", "sub/r.pdf"},
    };
    for (const path_case& c : cases) {
        menu_box t;
        if (c.files_directory) fs::create_directories(t.box.work / "files");
        // The s suffix builds a string of the full 12 bytes, nul included; that is the size the
        // report below names.
        const std::string plain = c.ascii ? "armored text\n" : "binary\0bytes"s;
        // Cuts at ".otp", which takes off ".otp" and ".otp.asc" alike: "secret.txt.otp.asc" gives
        // "secret.txt".
        const std::string source = c.input.substr(0, c.input.find(".otp"));
        t.box.write_file(source, plain);
        std::vector<std::string> args = {"-f", source, t.pad.substr(0, 4), "-o", c.input};
        if (c.ascii) args.push_back("-a");
        ASSERT_EQ(t.box.run(args).exit_code, 0) << c.name;
        // The offered name can be the source itself, so the source is removed; otherwise the last
        // check could read the old file.
        fs::remove(t.box.resolve(source));
        const std::string typed = c.absolute ? (t.box.work / c.input).string() : c.input;
        std::string offered = c.offered;
        if (offered[0] == '@') offered = t.box.work.string() + offered.substr(1);
        open_smart_decrypt(t, typed);
        t.type("\nOutput filename:\n" + offered, "\r");
        const std::string report =
            c.ascii ? "File decrypted successfully: " + offered +
                          "\nNote: ASCII format does not preserve original filename/permissions\n"
                    : "Decrypting binary file...\nFile size: 12 bytes\n"
                      "File decrypted successfully: " +
                          offered + "\nRestored permissions and metadata\n";
        // The binary path pauses by itself and then prints a closing header, while the armored one
        // ends with the general wait for Enter.
        if (c.ascii) {
            t.leave("\n" + report);
        } else {
            t.say("\n" + report + "\nPress Enter to continue...", "\n");
            t.leave_at_menu(otp_test::narrow_header("File Decryption Complete"));
        }
        EXPECT_EQ(t.box.read_file(offered), plain) << c.name;
    }
}

TEST(SmartDecryptScreen, FileWithoutAnEncryptedEndingGetsDecryptedAppended) {
    menu_box t;
    t.box.write_file("notes.bin", "not encrypted at all");
    open_smart_decrypt(t, "notes.bin");
    // Ten Backspaces remove exactly ".decrypted", and "txt" is then added directly to what is
    // left, giving "notes.bintxt".
    t.type("\nOutput filename:\n./notes.bin.decrypted",
           "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"
           "txt\r");
    // Each Backspace returns to the line start, prints "./" again, clears the rest and writes the
    // shortened name. The content is checked after the name is accepted, so the error follows the
    // editing.
    t.leave(
        "\r./\033[Knotes.bin.decrypte\r./\033[Knotes.bin.decrypt\r./\033[Knotes.bin.decryp"
        "\r./\033[Knotes.bin.decry\r./\033[Knotes.bin.decr\r./\033[Knotes.bin.dec"
        "\r./\033[Knotes.bin.de\r./\033[Knotes.bin.d\r./\033[Knotes.bin.\r./\033[Knotes.bin"
        "txt\nError: Invalid ASCII armored format in file\n");
    // The refused input must not leave an empty file under the edited name.
    EXPECT_FALSE(fs::exists(t.box.work / "notes.bintxt"));
}

TEST(SmartDecryptScreen, BrowsingStartsTheFileManagerInTheFilesDirectory) {
    menu_box t;
    fs::create_directories(t.box.work / "files");
    const std::string armor = armor_of(t, "browsed message");
    // Puts back the empty line that armor_of() took off, so the file holds what the program
    // printed.
    t.box.write_file("files/m.otp.asc", armor + "\n");
    t.box.env["OTP_TEST_CHOICE"] = (t.box.work / "files" / "m.otp.asc").string();
    // The empty first line is what opens the file manager.
    open_smart_decrypt(t, "");
    // The file manager returns a full path, and the offered name stays in that file's directory.
    const std::string offered = (t.box.work / "files" / "m").string();
    t.type("Opening ranger for file selection...\n\nOutput filename:\n" + offered, "\r");
    t.leave("\nFile decrypted successfully: " + offered +
            "\nNote: ASCII format does not preserve original filename/permissions\n");
    EXPECT_EQ(t.box.read_file(t.box.root / "browsed"), (t.box.work / "files").string() + "\n");
    EXPECT_EQ(t.box.read_file(offered), "browsed message");
}

TEST(SmartDecryptScreen, RefusesWhatItCannotTellApart) {
    struct refusal_case {
        std::string first_line;
        std::string rest;  // typed after the "continue" line, when there is one
        std::string shown;
    };
    const std::string unrecognised = "Input not recognized as ASCII armor or valid file path.\n";
    const refusal_case cases[] = {
        {"hello there", "", unrecognised},
        {"missing.otp.asc", "", unrecognised},
        // Blanks around the first line are read as in every block, so both are pasted blocks.
        {"  -----BEGIN OTP MESSAGE-----", "Pad-ChkSum: 00\n-----END OTP MESSAGE-----\n",
         CONTINUE_PASTING + "Pad-ChkSum: 00\n-----END OTP MESSAGE-----\n" +
             "Error: Invalid message format - missing BEGIN header\n"},
        {"> > -----BEGIN OTP MESSAGE-----", "", unrecognised},
        // The rest of a refused block is read to its END line, never taken for the answers
        // that follow (here the wait for Enter and the main menu's choice).
        {"-----BEGIN OTP MESSAGE-----",
         "Pad-ChkSum: 00\nPad-Offset: -1\n\nQUJD\nREVG\n-----END OTP MESSAGE-----\n",
         CONTINUE_PASTING +
             "Pad-ChkSum: 00\nPad-Offset: -1\n\nQUJD\nREVG\n-----END OTP MESSAGE-----\n" +
             "Error: Invalid Pad-Offset: -1\n"},
        {"-----BEGIN OTP MESSAGE-----  ", "Pad-ChkSum: 00\n-----END OTP MESSAGE-----\n",
         CONTINUE_PASTING + "Pad-ChkSum: 00\n-----END OTP MESSAGE-----\n" +
             "Error: Invalid message format - missing BEGIN header\n"},
    };
    for (const refusal_case& c : cases) {
        menu_box t;
        open_smart_decrypt(t, c.first_line);
        if (!c.rest.empty()) {
            t.say(CONTINUE_PASTING, c.rest);
            t.leave(c.shown.substr(CONTINUE_PASTING.size() + c.rest.size()));
        } else {
            t.leave(c.shown);
        }
    }
}

TEST(SmartDecryptScreen, RefusesAnOutputNameTooLongToHold) {
    menu_box t;
    const std::string dir = deep_directory(t.box, 490);
    // The typed path is relative: 404 characters of directories and a name of 101 make 505. With
    // the 10 of ".decrypted" the output would need 515, above the 511 that fit.
    const std::string input = dir + std::string(505 - dir.size(), 'n');
    ASSERT_EQ(input.size(), 505u);
    t.box.write_file(input, "not encrypted at all");
    open_smart_decrypt(t, input);
    // The refusal comes before the name editor opens, so shortening the name there is not
    // possible.
    t.leave("Error: Cannot create output file " + (input + ".decrypted").substr(0, 511) + "\n");
    EXPECT_EQ(t.box.read_file(input), "not encrypted at all");
    const auto listed =
        std::distance(fs::directory_iterator(fs::path(t.box.work / input).parent_path()),
                      fs::directory_iterator());
    EXPECT_EQ(listed, 1);
}

TEST(SmartDecryptScreen, EndOfInputAtTheFirstLineFails) {
    menu_box t;
    t.start();
    t.say("", "d\n");
    ASSERT_TRUE(t.menu->answer(screen_header("Smart Decrypt") + DECRYPT_PROMPT, ""));
    t.menu->pty().send_eof();
    // The failed read returns to the main menu, which meets the same end of input and leaves with
    // status 0.
    ASSERT_TRUE(t.menu->expect("Error: Failed to read input\n" + PRESS_ENTER + MAIN_MENU +
                                   "Goodbye!\n"));
    EXPECT_EQ(t.menu->finish(), 0);
}

}  // namespace

namespace {

// ---- Outcomes stay on screen, and the screens check what they need first

// The rows of an 80 x 24 terminal after everything the session printed.
otp_test::ScreenModel screen_of(const otp_test::PtySession& pty) {
    // A new model is fed the session from its beginning, so the rows show what is left after all
    // scrolling and clearing so far.
    otp_test::ScreenModel screen(80, 24);
    screen.feed(pty.output());
    return screen;
}

// Guards against the next menu's screen clear following the outcome at once: the armor block
// (whose pad bytes are spent) and the decrypted text were pushed off the screen unread.
TEST(MenuOutcomes, ArmorAndDecryptedTextStayOnScreenUntilEnter) {
    menu_box t;
    t.box.env["OTP_TEST_TEXT"] = "Meet at noon\n";
    otp_test::PtySession pty(t.box, {}, 80, 24);
    ASSERT_TRUE(pty.expect("Select option: "));
    pty.send("t\n");
    ASSERT_TRUE(pty.expect("(or 'x' to cancel): "));
    pty.send(t.pad.substr(0, 2) + "\n");
    ASSERT_TRUE(pty.expect("-----END OTP MESSAGE-----\r\n\r\n\r\nPress Enter to continue..."));
    auto screen = screen_of(pty);
    const auto begin = screen.rows_containing("-----BEGIN OTP MESSAGE-----");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(screen.rows_containing("-----END OTP MESSAGE-----").size(), 1u);
    EXPECT_EQ(screen.row(screen.cursor_row()), "Press Enter to continue...");
    std::string armor = pty.output().substr(pty.output().find("-----BEGIN OTP MESSAGE-----"));
    std::erase(armor, '\r');
    armor.resize(armor.find("-----END OTP MESSAGE-----\n") + 26);
    const auto opened = open_armor(t.box, armor);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->plaintext, "Meet at noon");

    pty.send("\n");
    ASSERT_TRUE(pty.expect(otp_test::MAIN_MENU_TITLE));
    ASSERT_TRUE(pty.expect("Select option: "));
    EXPECT_TRUE(screen_of(pty).rows_containing("-----BEGIN OTP MESSAGE-----").empty());

    pty.send("d\n");
    ASSERT_TRUE(pty.expect("press Enter to browse files:\r\n"));
    pty.send(armor);
    ASSERT_TRUE(pty.expect("Decrypted: Meet at noon\r\n\r\nPress Enter to continue..."));
    screen = screen_of(pty);
    EXPECT_EQ(screen.rows_containing("Decrypted: Meet at noon").size(), 1u);
    EXPECT_EQ(screen.row(screen.cursor_row()), "Press Enter to continue...");
    pty.send("\n");
    ASSERT_TRUE(pty.expect("Select option: "));
    pty.send("x\n");
    EXPECT_EQ(pty.wait_exit(), 0);
}

// Guards against a message written in the editor only to be thrown away: without a pad the
// editor was started all the same, and its text then dropped with "Text encryption cancelled.".
TEST(MenuOutcomes, TextEncryptWithoutAPadStartsNoEditor) {
    const struct {
        const char* name;
        bool pads_dir;
        std::string shown;
    } cases[] = {
        {"EmptyPadsDirectory", true, "No pads available. Generate a pad first.\n"},
        {"NoPadsDirectory", false,
         "Error: Cannot open pads directory pads\nNo pads available. Generate a pad first.\n"},
    };
    for (const auto& c : cases) {
        menu_box t;
        fs::remove(otp_test::pad_file(t.box, t.pad));
        fs::remove(otp_test::state_file(t.box, t.pad));
        // fs::remove deletes a directory only when it is empty, so the pad and its state file have
        // to be removed first.
        if (!c.pads_dir) fs::remove(t.box.pads_dir());
        const fs::path started = t.box.root / "editor-started";
        // Replaces the fixture's editor with one that leaves a mark when started, since the screen
        // alone would not prove that no editor ran.
        t.box.add_script("fake_editor", "#!/bin/sh\ntouch \"" + started.string() +
                                            "\"\nprintf 'secret' > \"$1\"\n");
        t.start();
        t.say("", "t\n");
        t.leave(screen_header("Text Encrypt") + c.shown);
        EXPECT_FALSE(fs::exists(started)) << c.name;
    }
}

// Guards against a dead end on machines without a file manager: File encrypt stopped with
// "Error: Could not launch file manager" where a typed path would do.
TEST(MenuOutcomes, FileEncryptWithoutAFileManagerTakesATypedPath) {
    menu_box t;
    // With the fake gone, none of the four file managers can be found.
    fs::remove(t.box.bin / "ranger");
    t.box.write_file("doc.txt", DOCUMENT);
    t.start();
    t.say("", "f\n");
    t.say(screen_header("File Encrypt") +
              "No file manager found. Please install ranger, fzf, nnn, or lf.\n"
              "Falling back to manual file path entry.\nEnter input file path: ",
          "doc.txt\n");
    t.say(t.pad_choice("Select Pad for File Encryption"), t.pad.substr(0, 1) + "\n");
    t.say(FORMAT_QUESTION, "1\n");
    // The path was typed without a directory, so the offered name has none either, not even "./".
    t.type("\nOutput filename:\ndoc.txt.otp", "\r");
    t.say("\nEncrypting doc.txt...\nFile encrypted successfully: doc.txt.otp\n"
          "Format: Binary (.otp)\n" +
              PRESS_ENTER,
          "\n");
    t.leave_at_menu(otp_test::narrow_header("File Encryption Complete"));
    const auto opened = otp_test::open_binary_file(t.box, t.box.read_file("doc.txt.otp"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->checksum, t.pad);
    EXPECT_EQ(opened->plaintext, DOCUMENT);
    // The typed path leads to the same single encryption: 32 plus 18 bytes give 50.
    EXPECT_EQ(state_offset(t.box, t.pad), 32u + DOCUMENT.size());
}

}  // namespace
