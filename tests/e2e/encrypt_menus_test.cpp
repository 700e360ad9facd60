// The Text encrypt, File encrypt and Smart Decrypt screens on a pseudo-terminal, with a fake
// editor and a fake file manager on the program's PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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
using otp_test::open_armor;
using otp_test::pad_content;
using otp_test::Sandbox;
using otp_test::screen_header;
using otp_test::set_default_pad;
using otp_test::START_LINES;
using otp_test::state_offset;

const std::string TABLE_HEADER =
    "ChkSum   D  Dir          Size         Used         % Used  \n"
    "-------- -- ------------ ----------   ----------   ------  \n";

// A sandbox with one pad of 4096 bytes and no default, where the only editor writes the text
// given in OTP_TEST_TEXT and the only file manager, ranger, chooses OTP_TEST_CHOICE.
struct menu_box {
    Sandbox box;
    std::string pad;
    std::optional<MenuSession> menu;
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
    // The pad table of a pad choice with its title and prompt.
    std::string pad_choice(const std::string& title) const {
        return "\n" + title + "\n" + TABLE_HEADER + "\033[4m" + pad.substr(0, 1) + "\033[0m" +
               pad.substr(1, 7) + "    pads         4.0KB        32B          0.8%\n" +
               "\nSelect pad (by prefix) (or 'x' to cancel): ";
    }
    void leave(const std::string& shown) {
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
    t.say(screen_header("Text Encrypt") + "Opening fake_editor for text editing...\n" +
              t.pad_choice("Select Pad for Text Encryption"),
          t.pad.substr(0, 2) + "\n");
    ASSERT_TRUE(t.menu->expect("-----END OTP MESSAGE-----\n\n" + MAIN_MENU));
    t.menu->pty().send("x\n");
    EXPECT_EQ(t.menu->finish(), 0);
    const std::string shown = t.menu->transcript();
    ASSERT_TRUE(shown.starts_with(t.expected)) << shown;
    const std::string armor = shown.substr(t.expected.size());
    ASSERT_TRUE(armor.starts_with("-----BEGIN OTP MESSAGE-----\n")) << armor;
    EXPECT_TRUE(armor.ends_with("-----END OTP MESSAGE-----\n\n" + MAIN_MENU + "x\nGoodbye!\n"));
    const auto opened = open_armor(t.box, armor);
    ASSERT_TRUE(opened);
    // The editor's one trailing line feed is not part of the message.
    EXPECT_EQ(opened->plaintext, "Meet at noon");
    EXPECT_EQ(opened->checksum, t.pad);
    EXPECT_EQ(opened->offset, 32u);
    EXPECT_EQ(state_offset(t.box, t.pad), 44u);
}

TEST(TextEncryptScreen, StopsWithoutTextOrPadAndTakesNoPadBytes) {
    struct stop_case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no editor installed
        std::string reply;                // at the pad choice, when it is shown
        std::string shown;
    };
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
        t.say("", "T\n");
        std::string shown =
            screen_header("Text Encrypt") + "Opening fake_editor for text editing...\n";
        if (!c.reply.empty() || c.shown.starts_with("Error: Message too long")) {
            t.say(shown + t.pad_choice("Select Pad for Text Encryption"),
                  (c.reply.empty() ? t.pad.substr(0, 1) : c.reply) + "\n");
            shown.clear();
        }
        t.leave(shown + c.shown);
        EXPECT_EQ(state_offset(t.box, t.pad), 32u) << c.name;
    }
}

TEST(TextEncryptScreen, WithoutAnEditorSaysSo) {
    menu_box t;
    t.box.env["EDITOR"] = std::nullopt;
    t.start();
    t.say("", "t\n");
    t.leave(screen_header("Text Encrypt") +
            "Error: No text editor found. Set EDITOR environment variable or install vim/nano.\n"
            "Error: Could not launch text editor\n");
}

}  // namespace
