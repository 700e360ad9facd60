// Text encryption with the text obtained by the message input: the interactive choice, the
// editor, the typed line, and what the armor carries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ops/encrypt.h"
#include "store/pad_files.h"
#include "pad_fixture.h"
#include "reference.h"
#include "base/session.h"
#include "ui/message_input.h"

namespace {

namespace fs = std::filesystem;

const std::string OPTIONS =
    "\nText input options:\n 1. Type text directly\n 2. Use text editor\nEnter choice (1-2): ";

struct TextEncryption : otp_test::PadDirFixture {
    // Left at nullopt when the variable was not set, so that the end of the test can unset it
    // again instead of leaving it empty.
    std::optional<std::string> saved_path_, saved_editor_, saved_visual_;
    // Name of the pad the tests encrypt with, which is the checksum of its content and so is known
    // only after the pad is made.
    std::string PAD;

    void SetUp() override {
        PadDirFixture::SetUp();
        // Has to come before PATH, EDITOR and VISUAL are changed below, or the test values would
        // be saved as the originals.
        for (auto [name, saved] : {std::pair{"PATH", &saved_path_},
                                   {"EDITOR", &saved_editor_},
                                   {"VISUAL", &saved_visual_}})
            if (const char* v = std::getenv(name)) *saved = v;
        // 4160 bytes less the 32 already used leave 4128, enough for the longest message of 4095
        // bytes, so the message limit is reached before the pad runs out.
        PAD = add_true_pad(4096 + 64, 32);
        // Only `which` and `cat` on PATH: no editor is found unless a test names one.
        fs::create_directories(root / "bin");
        for (const char* tool : {"which", "cat"})
            fs::create_symlink(fs::path("/usr/bin") / tool, root / "bin" / tool);
        setenv("PATH", (root / "bin").c_str(), 1);
        unsetenv("EDITOR");
        unsetenv("VISUAL");
    }
    void TearDown() override {
        for (auto [name, saved] : {std::pair{"PATH", &saved_path_},
                                   {"EDITOR", &saved_editor_},
                                   {"VISUAL", &saved_visual_}})
            saved->has_value() ? setenv(name, saved->value().c_str(), 1) : unsetenv(name);
        // The mode is kept outside the fixture and would carry over into the next test.
        set_interactive_mode(0);
        PadDirFixture::TearDown();
    }

    // An editor that saves content into the file it is given.
    void use_editor_writing(const std::string& content) {
        // The content goes into a file of its own and not into the script, so quotes, line feeds
        // or thousands of bytes need no escaping.
        const fs::path text = root / "edited.txt";
        std::ofstream(text, std::ios::binary) << content;
        const fs::path editor = root / "bin" / "fake-editor";
        std::ofstream(editor) << "#!/bin/sh\ncat '" << text.string() << "' > \"$1\"\n";
        // The owner's execute permission is needed, or the script could not be started as an
        // editor.
        fs::permissions(editor, fs::perms::owner_all);
        setenv("EDITOR", editor.c_str(), 1);
    }

    // What encrypt_text prints for plaintext at offset 32 with the all-'p' pad.
    std::string armor_for(std::string_view plaintext) {
        std::string cipher;
        // The pad's bytes are the same everywhere, so the cipher text does not depend on the
        // offset: 'h' (0x68) XOR 'p' (0x70) is 0x18.
        for (char c : plaintext) cipher.push_back(static_cast<char>(c ^ 'p'));
        return otp_test::reference_armor(
            otp_test::reference_checksum(otp_test::read_all(get_pad_path(PAD).pad_path)), 32,
            cipher);
    }

    // The result is returned and the output goes through a parameter, so a test can check both
    // from one call. obtain_message is handed over to supply the text, as none is given, and the
    // pad is named by its first four characters.
    int run(bool interactive, const std::string& input, std::string& out) {
        set_interactive_mode(interactive ? 1 : 0);
        feed_stdin(input);
        testing::internal::CaptureStdout();
        const int result = encrypt_text(PAD.substr(0, 4).c_str(), std::nullopt, obtain_message);
        out = testing::internal::GetCapturedStdout();
        return result;
    }

    std::uint64_t offset() {
        std::uint64_t value = 0;
        read_state_offset(PAD, value);
        return value;
    }
};

TEST_F(TextEncryption, ArmorCarriesTheChecksumThePadIsNamedBy) {
    std::string out;
    ASSERT_EQ(run(false, "hello\n", out), 0);
    // Without the interactive mode no options and no prompt are shown, and the line feed that ends
    // the typed line is not part of the message.
    EXPECT_EQ(out, "\n\n\n" + armor_for("hello") + "\n\n");
    // Starting at 32, the five bytes of "hello" move the offset to 37.
    EXPECT_EQ(offset(), 37u);
}

// Guards against encrypting with a pad whose name is not its content's checksum (the old code
// took the bytes, recorded them under the name and put the content's checksum in the armor).
TEST_F(TextEncryption, PadWhoseContentDiffersFromItsNameIsRefused) {
    const std::string named = otp_test::checksum_of("e1e2");
    // Has the same content as the true pad, which is why the error below reports PAD as the
    // content checksum.
    add_pad(named, 4096 + 64, 32);
    set_interactive_mode(0);
    feed_stdin("hello\n");
    testing::internal::CaptureStdout();
    const int result = encrypt_text("e1e2", std::nullopt, obtain_message);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Error: Pad " + named + " does not match its checksum (content checksum " + PAD +
                       ")\n");
    std::uint64_t value = 0;
    EXPECT_EQ(read_state_offset(named, value), 0);
    // The refusal must come before any pad bytes are taken, so the offset stays where it was.
    EXPECT_EQ(value, 32u);
}

TEST_F(TextEncryption, InteractiveChoicesTypeOrEdit) {
    const struct {
        const char* name;
        std::string input;
        std::optional<std::string> editor_text;
        std::string between;  // printed after the options, before the armor
        std::string plaintext;
    } cases[] = {
        {"choice 1", "1\ntyped\n", std::nullopt, "Enter text to encrypt: ", "typed"},
        {"empty reply", "\ntyped\n", std::nullopt, "Enter text to encrypt: ", "typed"},
        {"other reply", "7\ntyped\n", std::nullopt, "Enter text to encrypt: ", "typed"},
        {"no editor", "2\ntyped\n", std::nullopt,
         "Error: No text editor found. Set EDITOR environment variable or install vim/nano.\n"
         "Falling back to direct text input.\nEnter text to encrypt: ",
         "typed"},
        {"editor", "2\n", "edited\ntext\n\n", "Opening @ for text editing...\n", "edited\ntext\n"},
    };
    for (const auto& c : cases) {
        if (c.editor_text) use_editor_writing(*c.editor_text);
        std::string between = c.between;
        // '@' holds the place of the editor's path, which is known only after the script is
        // written under root.
        if (auto at = between.find('@'); at != std::string::npos)
            between.replace(at, 1, std::getenv("EDITOR"));
        // Each case expects to encrypt from offset 32, but the one before moved it, so both the
        // state and the used record are reset.
        ASSERT_EQ(write_state_offset(PAD, 32), 0);
        fs::remove(fs::path(used_record_path(PAD)));  // the pad starts over, as if fresh
        std::string out;
        ASSERT_EQ(run(true, c.input, out), 0) << c.name;
        EXPECT_EQ(out, OPTIONS + between + "\n\n\n" + armor_for(c.plaintext) + "\n\n") << c.name;
        // "typed" moves the offset by 5 to 37; "edited\ntext\n" has 12 bytes, after one final line
        // feed was dropped, and moves it to 44.
        EXPECT_EQ(offset(), 32 + c.plaintext.size()) << c.name;
        // Otherwise a following case without an editor text would still find this one.
        unsetenv("EDITOR");
    }
}

TEST_F(TextEncryption, ObtainedTextFailuresLeaveTheStateAlone) {
    const std::string too_long =
        "Error: Message too long (5000 bytes, at most 4095). Use -f to encrypt a file.\n";
    // The "\n" saved by the editor becomes empty once its final line feed is dropped, so it fails
    // like an empty typed line. The two overlong texts give the same message whether edited or
    // typed.
    const struct {
        const char* name;
        bool interactive;
        std::string input;
        std::optional<std::string> editor_text;
        std::string out_tail;
    } cases[] = {
        {"end of input at the choice", true, "", std::nullopt, "Error: Failed to read input\n"},
        {"end of input at the text", true, "1\n", std::nullopt,
         "Enter text to encrypt: Error: Failed to read input\n"},
        {"empty typed line", true, "1\n\n", std::nullopt,
         "Enter text to encrypt: Error: No input provided\n"},
        {"empty editor text", true, "2\n", "\n",
         "Opening @ for text editing...\n"
         "Error: No input provided\n"},
        {"overlong editor text", true, "2\n", std::string(5000, 'e'),
         "Opening @ for text editing...\n" + too_long},
        {"overlong typed line", false, std::string(5000, 't') + "\nnext\n", std::nullopt, too_long},
        {"end of input", false, "", std::nullopt, "Error: Failed to read input\n"},
    };
    // Nothing is reset between the cases: a failure that did use pad bytes would also show in the
    // cases after it.
    for (const auto& c : cases) {
        if (c.editor_text) use_editor_writing(*c.editor_text);
        std::string tail = c.out_tail;
        if (auto at = tail.find('@'); at != std::string::npos)
            tail.replace(at, 1, std::getenv("EDITOR"));
        std::string out;
        EXPECT_EQ(run(c.interactive, c.input, out), 1) << c.name;
        // The options are printed in interactive mode only, so the plain cases expect the error
        // alone.
        EXPECT_EQ(out, (c.interactive ? OPTIONS : "") + tail) << c.name;
        EXPECT_EQ(offset(), 32u) << c.name;
        unsetenv("EDITOR");
    }
}

TEST_F(TextEncryption, OverlongTypedLineIsConsumedWhole) {
    std::string out;
    // 4096 characters are one more than the limit of 4095, the shortest line that is refused.
    EXPECT_EQ(run(false, std::string(4096, 't') + "\nnext line\n", out), 1);
    // If the tail of the long line were left unread, it would stand here ahead of "next line" and
    // be taken as the answer to a later prompt.
    EXPECT_EQ(rest_of_stdin(), "next line\n");
}

}  // namespace
