// Strengthening a pad from the pads menu of the program on a pseudo-terminal: the keyboard,
// hand-typed text and a file, each ending with the pad renamed, shown under its new name in
// the next table, still the default pad and usable for encryption.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menu_screen.h"
#include "pad_checks.h"
#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::directory_entries;
using otp_test::MAIN_MENU;
using otp_test::MenuSession;
using otp_test::mode_of;
using otp_test::pattern;
using otp_test::Sandbox;
using otp_test::xored;

using exchange = std::pair<std::string, std::string>;  // awaited text, keys typed then

// One way of feeding entropy to a pad: the key typed in the source menu, the prompts to answer in
// order, and the line telling how the entropy was mixed in. entropy stays nullopt where the test
// does not work out the mixed bytes, and the exact content check is then skipped.
struct source_case {
    const char* name;
    std::size_t pad_size;
    std::string source_key;
    std::vector<exchange> exchanges;
    std::string mixing_line;
    std::optional<std::string> entropy;  // what direct XOR mixes in, when the test knows it
};

// Steps through the 36 characters by 7. As 7 and 36 share no factor, 36 different characters come
// before the sequence repeats, so neighbouring keys differ. It starts q, i, g, c.
std::string keystrokes(std::size_t n) {
    const std::string letters = "qwertyuiopasdfghjklzxcvbnm1234567890";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += letters[(i * 7) % letters.size()];
    return out;
}

std::vector<exchange> dice_lines(std::string& typed) {
    std::vector<exchange> out = {{"Enter choice (1-3): ", "2\n"}};
    for (int line = 0; line < 8; ++line) {
        std::string text;
        for (std::size_t i = 0; i < 128; ++i)
            text += static_cast<char>('1' + (i * 5 + static_cast<std::size_t>(line)) % 6);
        out.push_back({"Enter text: ", text + "\n"});
        typed += text;
    }
    return out;
}

TEST(PadsMenuEntropy, EachSourceRenamesTheDefaultPadWhichThenEncrypts) {
    Sandbox files;
    const std::string file_entropy = pattern(4096, 29, 11);
    const std::string file_path = (files.root / "entropy.bin").string();
    files.write_file(file_path, file_entropy);
    const std::string keys = keystrokes(128);
    std::string typed;
    const source_case cases[] = {
        {"keyboard",
         2048,
         "K",
         {{"Enter choice (1-3): ", "1\n"},
          {"Adding Entropy to Pad - Target: 2048", keys.substr(0, 127)},
          {"(2032/2048 bytes)", keys.substr(127)}},
         "Adding entropy to pad using direct XOR...\n",
         std::nullopt},
        {"dice", 8192, "d", dice_lines(typed), "Adding entropy to pad using Chacha20...\n",
         std::nullopt},
        {"file",
         4096,
         "f",
         {{"Enter path to binary entropy file: ", file_path + "\n"}},
         "Adding entropy to pad using direct XOR...\n",
         file_entropy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const std::string content = pattern(c.pad_size, 13, 5);
        const std::string old = otp_test::add_pad(box, content);
        otp_test::set_default_pad(box, otp_test::pad_file(box, old).string());
        MenuSession menu(box);
        ASSERT_TRUE(menu.answer(MAIN_MENU, "p\n"));
        ASSERT_TRUE(menu.answer("\nSelect action: ", "a\n"));
        ASSERT_TRUE(menu.answer("(or 'x' to cancel): ", old.substr(0, 6) + "\n"));
        ASSERT_TRUE(menu.answer("\nSelect option: ", c.source_key + "\n"));
        for (const exchange& e : c.exchanges)
            ASSERT_TRUE(menu.answer(e.first, e.second)) << "waiting for " << e.first;
        ASSERT_TRUE(
            menu.expect("\nProcessing entropy and modifying pad...\n" + c.mixing_line));
        ASSERT_TRUE(
            menu.expect("✓ Pad files renamed to new checksum\n"
                        "\n🎉 SUCCESS! Your pad now has enhanced randomness!\n"
                        "\nPress Enter to continue..."));
        menu.pty().send("\n");
        const std::vector<std::string> names = directory_entries(box.pads_dir());
        ASSERT_EQ(names.size(), 2u);
        const std::string fresh = names[0].substr(0, 64);
        EXPECT_EQ(names, (std::vector<std::string>{fresh + ".pad", fresh + ".state"}));
        // The next pass of the menu lists the pad under its new name as the default.
        ASSERT_TRUE(menu.answer(
            "\033[4m" + fresh.substr(0, 1) + "\033[0m" + fresh.substr(1, 7) + " *  pads ", ""));
        ASSERT_TRUE(menu.answer("\nSelect action: ", "x\n"));
        ASSERT_TRUE(menu.answer(MAIN_MENU, "x\n"));
        EXPECT_EQ(menu.finish(), 0);

        const fs::path pad = otp_test::pad_file(box, fresh);
        EXPECT_EQ(otp_test::reference_checksum(box.read_file(pad)), fresh);
        const std::string now = box.read_file(pad);
        EXPECT_NE(now, content);
        if (c.entropy) {
            EXPECT_EQ(now, xored(content, *c.entropy));
        }
        EXPECT_EQ(mode_of(pad), 0400u);
        // The new checksum was computed in full: its record spares the first message a read.
        EXPECT_EQ(box.read_file(box.home / ".otp/verified" / fresh),
                  otp_test::verified_record_line(fresh, pad));
        EXPECT_EQ(box.read_file(otp_test::state_file(box, fresh)), otp_test::state_record(32));
        EXPECT_EQ(box.read_file(box.home / ".otp/otp.conf"),
                  "# OTP Preferences File\n"
                  "# This file is automatically generated and updated by the OTP program\n"
                  "\ndefault_pad=" +
                      pad.string() + "\n");

        const auto r = box.run({"-e", "Hello"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const auto armor = otp_test::open_armor(box, r.out);
        ASSERT_TRUE(armor.has_value()) << r.out;
        EXPECT_EQ(armor->checksum, fresh);
        EXPECT_EQ(armor->offset, 32u);
        EXPECT_EQ(armor->plaintext, "Hello");
        EXPECT_EQ(box.read_file(otp_test::state_file(box, fresh)), otp_test::state_record(37));
    }
}

// The default pad follows a strengthened pad only when its base name is that pad's: a default
// on a drive whose directory is named after the strengthened pad stays where it is. Guards a
// substring search of the stored path, which moved that default to the renamed pad.
TEST(PadsMenuEntropy, DefaultPadInADirectoryNamedAfterThePadStaysTheDefault) {
    Sandbox box;
    const std::string file_path = (box.root / "entropy.bin").string();
    const std::string file_entropy = pattern(4096, 29, 11);
    box.write_file(file_path, file_entropy);
    const std::string old = otp_test::add_pad(box, pattern(4096, 13, 5));
    const std::string other = otp_test::add_pad(box, pattern(4096, 17, 3));
    otp_test::copy_pad_to(box, other, old);
    const std::string default_path = (box.work / old / "pads" / (other + ".pad")).string();
    // Makes sure the path to be kept names a real pad; an unchanged preference would prove little
    // if the default did not exist.
    ASSERT_TRUE(fs::exists(default_path));
    otp_test::set_default_pad(box, default_path);
    MenuSession menu(box);
    ASSERT_TRUE(menu.answer(MAIN_MENU, "p\n"));
    ASSERT_TRUE(menu.answer("\nSelect action: ", "a\n"));
    ASSERT_TRUE(menu.answer("(or 'x' to cancel): ", old.substr(0, 6) + "\n"));
    ASSERT_TRUE(menu.answer("\nSelect option: ", "f\n"));
    ASSERT_TRUE(menu.answer("Enter path to binary entropy file: ", file_path + "\n"));
    ASSERT_TRUE(
        menu.expect("\n🔄 Updating pad checksum...\n"
                    "✓ Pad checksum updated successfully\n"
                    "  Old checksum: " +
                    old.substr(0, 16) + "...\n"));
    ASSERT_TRUE(menu.answer("\nPress Enter to continue...", "\n"));
    ASSERT_TRUE(menu.answer("\nSelect action: ", "x\n"));
    ASSERT_TRUE(menu.answer(MAIN_MENU, "x\n"));
    EXPECT_EQ(menu.finish(), 0);
    EXPECT_EQ(box.read_file(box.home / ".otp/otp.conf"), otp_test::preferences_text(default_path));
    // Shows that the rename really took place, so the unchanged preference above is not just the
    // result of a workflow that did nothing.
    EXPECT_FALSE(fs::exists(otp_test::pad_file(box, old)));
}

}  // namespace
