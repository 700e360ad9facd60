/*
 * Drives the entropy sources with prepared standard input and checks the result code, the count,
 * the stored bytes, the printed text and the input left unread. The manual-entry tests mostly go
 * through one helper, which calls the source directly and returns all it observed as one record.
 * The dispatcher tests reach the sources by numeric code instead, and the hardware one does so in
 * a child process. Result 0 means success and 1 failure, and counters start at recognisable
 * values, so a write on a failing path shows up.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device_tree.h"
#include "entropy/sources.h"
#include "pad_fixture.h"
#include "base/session.h"
#include "stdin_redirect.h"
#include "ui/entropy_input.h"

namespace {

// What the sources read: standard input, which each test redirects.
console_entropy_input keyboard;

// Filler for the buffers. It lies outside ASCII, so it cannot be mistaken for a printable
// character the source stored.
constexpr std::uint8_t UNTOUCHED = 0xee;

struct manual_run {
    // Neither of the two codes the tests expect, so it stays visible if the call never ran.
    int result = -1;
    std::uint64_t collected = 12345;  // left alone unless the source succeeds
    std::string stored;               // buffer bytes up to the target
    std::string beyond;               // buffer bytes after the target
    std::string out;
    // What with_stdin hands back as not consumed; it shows how far the source read.
    std::string unread;
};

// Runs the source once on a buffer of target + spare bytes but shows it only the first target of
// them. With target 8 and spare 4, a ninth byte written would land in `beyond` and be noticed, not
// fall outside the vector.
manual_run run_manual(std::string_view input, std::uint64_t target, int display,
                      std::size_t spare = 4) {
    std::vector<std::uint8_t> buffer(target + spare, UNTOUCHED);
    manual_run r;
    testing::internal::CaptureStdout();
    r.unread = otp_test::with_stdin(input, [&] {
        r.result =
            collect_dice_entropy(std::span(buffer).first(target), target, r.collected, display,
                                 keyboard);
    });
    r.out = testing::internal::GetCapturedStdout();
    // Takes the full target, filler included when input ended early, so a test with a lower count
    // must compare only its first `collected` bytes.
    r.stored.assign(buffer.begin(), buffer.begin() + target);
    r.beyond.assign(buffer.begin() + target, buffer.end());
    return r;
}

std::string untouched(std::size_t n) {
    return std::string(n, static_cast<char>(UNTOUCHED));
}

// The terminal size a test sets is put back in TearDown, also after a failed assertion.
class ManualEntropy : public ::testing::Test {
   protected:
    void TearDown() override { set_terminal_dimensions(80, 24); }
};

// A line holding just "done" ends the input once the count has reached half the target, rounded
// down; before that its letters are stored. For target 9 the half is 4, so "abcd" is enough. For
// target 10 it is 5, so after "ab" the word counts as four more characters.
TEST_F(ManualEntropy, StoresPrintableCharactersUntilTargetOrLateDone) {
    const std::string x600 =
        std::string(200, 'x') + "\n" + std::string(200, 'y') + "\n" + std::string(200, 'z') + "\n";
    const struct {
        const char* name;
        std::string input;
        std::uint64_t target;
        std::string stored;  // the first `collected` bytes
        std::uint64_t collected;
        // Lines are consumed whole even when the target cuts them: of "hello" with target 3 the
        // surplus "lo" is gone, while "next" is still there to read.
        std::string unread;
    } cases[] = {
        {"done at half the target ends it", "abcd\ndone\nrest\n", 8, "abcd", 4, "rest\n"},
        {"done before half is text", "ab\ndone\nxyzw\n", 10, "abdonexyzw", 10, ""},
        {"halving rounds down", "abcd\ndone\n", 9, "abcd", 4, ""},
        {"done after 600 of 1024", x600 + "done\n", 1024,
         std::string(200, 'x') + std::string(200, 'y') + std::string(200, 'z'), 600, ""},
        {"done after 400 of 1024 is text", x600.substr(0, 402) + "done\n" + std::string(620, 'q'),
         1024, std::string(200, 'x') + std::string(200, 'y') + "done" + std::string(620, 'q'), 1024,
         ""},
        {"done with more on the line is text", "done now\n", 4, "done", 4, ""},
        {"tab and control characters skipped", "a\tb c\x01\x7f\n", 4, "ab c", 4, ""},
        {"UTF-8 bytes skipped", "\xc3\xa9 \xc3\xbc\nxy\n", 3, " xy", 3, ""},
        {"never more than the target", "hello\nnext\n", 3, "hel", 3, "next\n"},
        {"empty lines store nothing", "\n\nab\n", 2, "ab", 2, ""},
        {"long line read in pieces", std::string(255, 'a') + "\ndone\n", 500, std::string(255, 'a'),
         255, ""},
        {"no line end at the end", "abc", 3, "abc", 3, ""},
        {"nothing wanted reads nothing", "abc\n", 0, "", 0, "abc\n"},
    };
    for (const auto& c : cases) {
        const manual_run r = run_manual(c.input, c.target, 0);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.collected, c.collected);
        EXPECT_EQ(r.stored.substr(0, c.collected), c.stored);
        EXPECT_EQ(r.beyond, untouched(4));
        EXPECT_EQ(r.unread, c.unread);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ManualEntropy, PromptsWithProgressAndReportsTheCount) {
    // The width decides the heading: 25 characters of title leave 5 of 30 columns, two blanks and
    // three '=' signs, the odd one on the right.
    set_terminal_dimensions(30, 0);
    const manual_run r = run_manual("ab\ncd\n", 4, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.stored, "abcd");
    // Progress is printed before a line is read, so there is no third prompt once 4 of 4 bytes are
    // in.
    EXPECT_EQ(r.out,
              "= Manual Entropy Collection ==\n"
              "Enter any text, numbers, or symbols for entropy.\n"
              "Target: 4 bytes (4 characters needed)\n"
              "Press Enter after each line, or 'done' when finished.\n\n"
              "Progress: 0.0% (0/4 bytes) - Enter text: "
              "Progress: 50.0% (2/4 bytes) - Enter text: "
              "\n✓ Manual entropy collection complete!\n"
              "  Collected: 4 bytes from text input\n"
              "  Entropy quality: 8 bits per character\n");
}

// Three of ten characters were accepted when input ran out, yet the count must keep its starting
// value: a failed run reports no partial success.
TEST_F(ManualEntropy, EndOfInputFailsWithoutReportingACount) {
    const struct {
        int display;
        std::string tail;
    } cases[] = {{1, "Progress: 30.0% (3/10 bytes) - Enter text: Error: Failed to read input\n"},
                 {0, ""}};
    for (const auto& c : cases) {
        set_terminal_dimensions(30, 0);
        const manual_run r = run_manual("abc\n", 10, c.display);
            EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.collected, 12345u);
        if (c.display) {
            // Only the end is compared because the heading comes first. The error follows the last
            // prompt on the same line.
            EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
}

// Target 9 against 8 bytes must be refused before anything is read or stored, so the whole line
// stays unread and the filler stays in place.
TEST_F(ManualEntropy, RefusesATargetBeyondTheBuffer) {
    std::vector<std::uint8_t> buffer(8, UNTOUCHED);
    std::uint64_t collected = 7;
    int result = -1;
    testing::internal::CaptureStdout();
    const std::string unread = otp_test::with_stdin(
        "abcdefghij\n", [&] { result = collect_dice_entropy(buffer, 9, collected, 1, keyboard); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: Entropy amount (9 bytes) exceeds the entropy buffer (8 bytes)\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(collected, 7u);
    EXPECT_EQ(unread, "abcdefghij\n");
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(8, UNTOUCHED));
}

TEST(EntropyDispatcher, RoutesCodesAndRefusesUnknownOnes) {
    std::vector<std::uint8_t> buffer(16, UNTOUCHED);
    const struct {
        unsigned source;
        int display;
        std::string input;
        int result;
        // Display 0 silences the unknown-source message, but the keyboard and file rows still
        // print theirs.
        std::string out;
        // 99 is the value the count starts with, so it marks the rows where nothing may be written
        // to it.
        std::uint64_t collected;
    } cases[] = {
        {0, 1, "", 1, "Error: Unknown entropy source\n", 99},
        {5, 1, "", 1, "Error: Unknown entropy source\n", 99},
        {5, 0, "", 1, "", 99},
        {ENTROPY_SOURCE_DICE, 0, "hi\n", 0, "", 2},
        {ENTROPY_SOURCE_KEYBOARD, 0, "abc", 1,
         "Error: Cannot setup terminal for entropy collection\n", 99},
        {ENTROPY_SOURCE_FILE, 0, "", 1,
         "Enter path to binary entropy file: Error: Failed to read input\n", 99},
    };
    for (const auto& c : cases) {
        std::uint64_t collected = 99;
        int result = -1;
        testing::internal::CaptureStdout();
        otp_test::with_stdin(c.input, [&] {
            file_entropy_source files;
            result = collect_entropy_by_source(c.source, buffer, 2, collected, c.display, files,
                                               keyboard);
        });
        SCOPED_TRACE(c.source);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(collected, c.collected);
    }
}

}  // namespace

namespace {

TEST(EntropyDispatcher, HardwareCodeAsksTheHardwareSource) {
    // Run where the host's serial devices are hidden, so the outcome never depends on them.
    if (!otp_test::can_hide_host_serial_devices()) GTEST_SKIP() << "needs root to hide /dev";
    // The buffer and the count live in the child, so the outcome is judged by the returned code
    // and the printed text alone.
    const auto [result, out] = otp_test::run_in_child(
        otp_test::hide_host_serial_devices,
        [] {
            std::vector<std::uint8_t> buffer(16);
            std::uint64_t collected = 0;
            file_entropy_source files;
            return collect_entropy_by_source(ENTROPY_SOURCE_HARDWARE, buffer, 16, collected, 1,
                                             files, keyboard);
        },
        99);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(out.starts_with("No hardware RNG devices found.\n")) << out;
}

}  // namespace
