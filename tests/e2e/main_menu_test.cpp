// The interactive mode on a pseudo-terminal: the start, the main menu's keys and the ways out.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "menu_screen.h"
#include "program_texts.h"
#include "sandbox.h"

namespace {

using otp_test::crlf;
using otp_test::MAIN_MENU;
using otp_test::MenuSession;
using otp_test::PRESS_ENTER;
using otp_test::PtySession;
using otp_test::Sandbox;
using otp_test::screen_header;
using otp_test::START_LINES;

// A sandbox where no editor and no file manager can be found and no pads directory exists,
// so every screen stops at its first step with its own message.
struct bare_box {
    Sandbox box;
    bare_box() { box.use_only_tools({"which"}); }
};

TEST(MainMenu, StartsWithTheCentredMenuOnAFullTerminal) {
    bare_box b;
    PtySession pty(b.box, {}, 80, 24);
    ASSERT_TRUE(pty.expect("Select option: "));
    pty.send("x\n");
    EXPECT_EQ(pty.wait_exit(), 0);
    const std::string header =
        std::string(27, '=') + " " + otp_test::MAIN_MENU_TITLE + " " + std::string(28, '=') + "\n";
    EXPECT_EQ(pty.output(), crlf(std::string(36, '\n') + "\n" + std::string(24, '\n') + header +
                                 "\n \033[4mT\033[0mext encrypt\n \033[4mF\033[0mile encrypt\n"
                                 " \033[4mD\033[0mecrypt\n \033[4mP\033[0mads\n"
                                 " E\033[4mx\033[0mit\n\nSelect option: x\nGoodbye!\n"));
}

struct key_case {
    const char* name;
    std::string lower, upper;  // the line typed in either case
    // After the key's line: what the screen shows, and the line typed at its prompt if any.
    std::vector<std::pair<std::string, std::string>> exchanges;
};

void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string NO_FILE_MANAGER =
    "No file manager found. Please install ranger, fzf, nnn, or lf.\n";
const std::string NO_PADS =
    "Error: Cannot open pads directory pads\nNo pads available. Generate a pad first.\n";

const key_case KEY_CASES[] = {
    {"TextEncrypt", "t", "T", {{screen_header("Text Encrypt") + NO_PADS + PRESS_ENTER, "\n"}}},
    {"FileEncrypt",
     "f",
     "F",
     {{screen_header("File Encrypt") + NO_FILE_MANAGER +
           "Falling back to manual file path entry.\nEnter input file path: ",
       "\n"},
      {"Error: File '' not found or cannot be read\n" + PRESS_ENTER, "\n"}}},
    {"Decrypt",
     "d",
     "D",
     {{screen_header("Smart Decrypt") +
           "Enter encrypted data (paste ASCII armor), file path, or press Enter to browse "
           "files:\n",
       "\n"},
      {NO_FILE_MANAGER + "Error: Could not launch file manager\n" + PRESS_ENTER, "\n"}}},
    {"Pads",
     "p",
     "P",
     {{screen_header("Pad Management") + "Error: Cannot open pads directory pads\n" +
           PRESS_ENTER,
       "\n"}}},
    {"AnyLineBeginningWithTheKey",
     "tea",
     "Tab tab",
     {{screen_header("Text Encrypt") + NO_PADS + PRESS_ENTER, "\n"}}},
    {"EmptyLine", "", "", {{"Invalid choice. Please try again.\n", ""}}},
    {"OtherKey", "z", "?", {{"Invalid choice. Please try again.\n", ""}}},
};

class MainMenuKeys : public testing::TestWithParam<key_case> {};

TEST_P(MainMenuKeys, OpenTheirScreenInBothCasesAndComeBackToTheMenu) {
    const key_case& c = GetParam();
    bare_box b;
    MenuSession menu(b.box);
    std::string expected = START_LINES;
    for (const std::string& typed : {c.lower, c.upper}) {
        ASSERT_TRUE(menu.answer(MAIN_MENU, typed + "\n"));
        expected += MAIN_MENU + typed + "\n";
        for (const auto& [shown, reply] : c.exchanges) {
            if (!reply.empty()) {
                ASSERT_TRUE(menu.answer(shown, reply));
            }
            expected += shown + reply;
        }
    }
    ASSERT_TRUE(menu.answer(MAIN_MENU, "x\n"));
    EXPECT_EQ(menu.finish(), 0);
    EXPECT_EQ(menu.transcript(), expected + MAIN_MENU + "x\nGoodbye!\n");
}

INSTANTIATE_TEST_SUITE_P(Table, MainMenuKeys, testing::ValuesIn(KEY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainMenu, LeavesWithGoodbyeAndStatusZero) {
    for (const std::string line : {"x", "X", "q", "Q", "quit now"}) {
        bare_box b;
        MenuSession menu(b.box);
        ASSERT_TRUE(menu.answer(MAIN_MENU, line + "\n"));
        EXPECT_EQ(menu.finish(), 0) << line;
        EXPECT_EQ(menu.transcript(), START_LINES + MAIN_MENU + line + "\nGoodbye!\n") << line;
    }
}

TEST(MainMenu, EndOfInputSaysGoodbyeWithStatusZero) {
    bare_box b;
    MenuSession menu(b.box);
    ASSERT_TRUE(menu.answer(MAIN_MENU, ""));
    menu.pty().send_eof();
    EXPECT_EQ(menu.finish(), 0);
    EXPECT_EQ(menu.transcript(), START_LINES + MAIN_MENU + "Goodbye!\n");
}

// Guards against a long line answering several prompts in a row: its pieces of nine
// characters were read as further menu choices, so this line opened the pads menu ("p -f plan")
// and then left the program ("x").
TEST(MainMenu, ALongLineIsOneReplyAndItsRestIsDropped) {
    bare_box b;
    MenuSession menu(b.box);
    ASSERT_TRUE(menu.expect(MAIN_MENU));
    for (const std::string line : {"clear; otp -f plans.pdf 1a2b", "zzzzzzzzzx"}) {
        menu.pty().send(line + "\n");
        ASSERT_TRUE(menu.expect("Invalid choice. Please try again.\n" + MAIN_MENU)) << line;
    }
    menu.pty().send("x\n");
    EXPECT_EQ(menu.finish(), 0);
    const std::string invalid = "Invalid choice. Please try again.\n";
    EXPECT_EQ(menu.transcript(), START_LINES + MAIN_MENU + "clear; otp -f plans.pdf 1a2b\n" +
                                     invalid + MAIN_MENU + "zzzzzzzzzx\n" + invalid + MAIN_MENU +
                                     "x\nGoodbye!\n");
}

}  // namespace
