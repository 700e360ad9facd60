/*
 * Exercises collecting entropy from a file whose path is typed on standard input. The path can be
 * asked for during the collection itself, or beforehand by a separate question whose answer is
 * kept in the source object and used up by the next collection. The fixture wraps both routes,
 * feeding them text and storing the result, the output and the unread input in its members for the
 * tests to check. Data that fits goes into the caller's buffer, while a larger file is served from
 * the source object until it is released. Refusals must leave the byte counts as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "entropy/sources.h"
#include "sandbox.h"
#include "base/session.h"
#include "stdin_redirect.h"
#include "ui/entropy_input.h"

namespace {

// What the sources read: standard input, which each test redirects.
console_entropy_input keyboard;

namespace fs = std::filesystem;
// Fill value of the buffer, used to show where writing stopped or that nothing was written.
constexpr std::uint8_t UNTOUCHED = 0xee;

// Bytes run 3, 10, 17 and so on, modulo 251. The sequence repeats after 251 bytes, which does not
// divide block sizes such as 256 or 4096, so data shifted by a block does not compare equal.
std::string pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

class FileEntropy : public testing::Test {
   protected:
    // The heading expected in the first test is 27 characters long, exactly this width, so it
    // shows a single equals sign on either side.
    void SetUp() override { set_terminal_dimensions(27, 0); }
    // The dimensions are shared by the whole process, so they are put back to 80 by 24 for the
    // tests that follow.
    void TearDown() override { set_terminal_dimensions(80, 24); }
    std::string path(const char* name) const { return (box.work / name).string(); }
    std::string file(const char* name, const std::string& bytes) const {
        box.write_file(name, bytes);
        return path(name);
    }
    // Runs the file source with input on standard input.
    int collect(std::string_view input, std::uint64_t target, int display = 0) {
        // A choice left in files by an earlier choose() is used without reading input. In that
        // case tests pass an empty string, which would give a read error if the path were asked
        // for after all.
        testing::internal::CaptureStdout();
        unread = otp_test::with_stdin(input, [&] {
            result = collect_file_entropy(buffer, target, collected, display, files, keyboard);
        });
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    // Asks for the path and records it in files for the next collect(). An empty path_out is
    // accepted when the caller does not need the path back.
    int choose(std::string_view input, std::span<char> path_out) {
        testing::internal::CaptureStdout();
        unread = otp_test::with_stdin(
            input, [&] { result = get_file_entropy_info(path_out, file_size, 1, files, keyboard); });
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    // Both the source and the path question refuse input with message, keeping the counts.
    void expect_refused(const std::string& input, const std::string& message) {
        EXPECT_EQ(collect(input, 64), 1);
        EXPECT_EQ(out, "Enter path to binary entropy file: " + message);
        EXPECT_EQ(collected, 77u);
        EXPECT_EQ(choose(input, std::span<char>()), 1);
        EXPECT_EQ(out, "Enter path to binary entropy file: " + message);
        EXPECT_EQ(file_size, 77u);
    }
    // The first n bytes of the buffer as a string. n must not exceed the buffer's 4096 bytes.
    std::string stored(std::size_t n) const {
        return std::string(buffer.begin(), buffer.begin() + n);
    }

    otp_test::Sandbox box;
    // Carries the chosen file from choose() to collect(), and keeps the bytes of a file too large
    // for the buffer, so one object has to serve the whole test.
    file_entropy_source files;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(4096, UNTOUCHED);
    // 77 is an arbitrary start value, so a refusal that reset or changed the count is noticed.
    std::uint64_t collected = 77;
    std::uint64_t file_size = 77;
    int result = -1;
    std::string out, unread;
};

TEST_F(FileEntropy, ShortFileIsPaddedWithZerosToTheTarget) {
    const std::string bytes = pattern(100);
    const std::string p = file("short.bin", bytes);
    EXPECT_EQ(collect(p + "\n", 2048, 1), 0);
    EXPECT_EQ(collected, 2048u);
    // 100 bytes from the file and 1948 zeros make up the 2048 asked for.
    EXPECT_EQ(stored(2048), bytes + std::string(1948, '\0'));
    // The first byte past the target shows that the padding stops there.
    EXPECT_EQ(buffer[2048], UNTOUCHED);
    EXPECT_EQ(out,
              "= File Entropy Collection =\n"
              "Load entropy from binary file (.bin format)\n"
              "Target: 2048 bytes\n"
              "Enter path to binary entropy file: "
              "Warning: File size (100 bytes) is smaller than target (2048 bytes)\n"
              "Will read available data and pad with zeros if necessary.\n"
              "Reading entropy from file...\n"
              "✓ File entropy collection complete!\n"
              "  File: " +
                  p +
                  "\n"
                  "  Read: 100 bytes\n"
                  "  Total: 2048 bytes (padded to target if necessary)\n");
}

TEST_F(FileEntropy, LongFileContributesItsFirstTargetBytes) {
    const std::string bytes = pattern(3000);
    EXPECT_EQ(collect(file("long.bin", bytes) + "\nnext\n", 2048), 0);
    EXPECT_EQ(collected, 2048u);
    // Comparing 2049 bytes checks the 2048 copied and also that the next one still holds the fill
    // value.
    EXPECT_EQ(stored(2049), bytes.substr(0, 2048) + char(UNTOUCHED));
    EXPECT_EQ(out, "Enter path to binary entropy file: ");
    // One line is consumed as the path, and the following line stays available to whoever reads
    // next.
    EXPECT_EQ(unread, "next\n");
}

TEST_F(FileEntropy, RefusesPathsThatAreNotUsableFiles) {
    fs::create_directory(box.work / "dir");
    file("empty.bin", "");
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {path("dir") + "\n", "Error: '" + path("dir") + "' is not a regular file\n"},
        {path("missing.bin") + "\n", "Error: File '" + path("missing.bin") + "' not found\n"},
        {path("empty.bin") + "/x\n", "Error: File '" + path("empty.bin") + "/x' not found\n"},
        {path("empty.bin") + "\n", "Error: File is empty\n"},
        {"/dev/null\n", "Error: '/dev/null' is not a regular file\n"},
        {"", "Error: Failed to read input\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expect_refused(c.input, c.message);
    }
}

TEST_F(FileEntropy, RefusesAFileItCannotRead) {
    // Root reads any file, so there the case cannot be made: it is reported as skipped.
    if (geteuid() == 0) GTEST_SKIP() << "root can read a file of mode 0";
    const std::string locked = file("locked.bin", "secret");
    // The file still exists and has a size, so it passes those checks and fails at the open.
    chmod(locked.c_str(), 0);
    expect_refused(locked + "\n", "Error: Cannot open file '" + locked + "' for reading\n");
}

TEST_F(FileEntropy, ChosenFileIsCollectedWithoutAskingAgain) {
    const std::string bytes = pattern(1500);
    const std::string p = file("chosen.bin", bytes);
    // Filled with x so that the comparison below succeeds only if a terminating null was written
    // after the path.
    std::vector<char> path_out(ENTROPY_FILE_PATH_CAPACITY, 'x');
    EXPECT_EQ(choose(p + "\n", path_out), 0);
    EXPECT_EQ(out, "Enter path to binary entropy file: ");
    EXPECT_EQ(file_size, 1500u);
    EXPECT_EQ(std::string(path_out.data()), p);

    // Standard input is empty here, so success means the stored choice was used.
    EXPECT_EQ(collect("", file_size), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(collected, 1500u);
    EXPECT_EQ(stored(1500), bytes);
    const auto view = get_collected_entropy(buffer, collected, files);
    // Data that fits is viewed in place, so the view starts at the buffer itself.
    EXPECT_EQ(view.data(), buffer.data());
    EXPECT_EQ(view.size(), 1500u);

    // The choice is used once; the next collection asks again.
    EXPECT_EQ(collect("", 10), 1);
    EXPECT_EQ(out, "Enter path to binary entropy file: Error: Failed to read input\n");
}

TEST_F(FileEntropy, ChosenPathIsCutToTheCapacity) {
    const std::string p = file("a-rather-long-name.bin", "bytes");
    std::vector<char> path_out(8, 'x');
    EXPECT_EQ(choose(p + "\n", path_out), 0);
    // Of the 8 bytes, 7 hold the path and the last its terminating null. The size still comes from
    // the full path, as the 5 bytes of the file show.
    EXPECT_EQ(std::string(path_out.data()), p.substr(0, 7));
    EXPECT_EQ(file_size, 5u);
}

TEST_F(FileEntropy, FileLargerThanTheBufferIsServedWholeFromTheFile) {
    const std::string bytes = pattern(10000);
    EXPECT_EQ(choose(file("big.bin", bytes) + "\n", std::span<char>()), 0);
    EXPECT_EQ(collect("", file_size), 0);
    EXPECT_EQ(collected, 10000u);
    // 10000 bytes do not fit in 4096, so the buffer is left alone and the view below takes the
    // bytes from files.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, UNTOUCHED));
    const auto view = get_collected_entropy(buffer, collected, files);
    EXPECT_EQ(std::string(view.begin(), view.end()), bytes);

    release_file_entropy(files);
    // After the release the view falls back to the buffer and is limited to its 4096 bytes,
    // although collected still says 10000.
    EXPECT_EQ(get_collected_entropy(buffer, collected, files).size(), 4096u);
}

TEST_F(FileEntropy, TargetBeyondBothFileAndBufferIsRefused) {
    // The file is too short to serve 5000 bytes itself, and the buffer is too small to hold them
    // padded, so neither route is open. The size warning comes before the refusal.
    EXPECT_EQ(collect(file("small.bin", pattern(100)) + "\n", 5000), 1);
    EXPECT_EQ(out,
              "Enter path to binary entropy file: "
              "Warning: File size (100 bytes) is smaller than target (5000 bytes)\n"
              "Will read available data and pad with zeros if necessary.\n"
              "Error: Entropy amount (5000 bytes) exceeds the entropy buffer (4096 bytes)\n");
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, UNTOUCHED));
    EXPECT_EQ(collected, 77u);
}

TEST_F(FileEntropy, FileShrunkAfterTheChoiceIsAShortRead) {
    const std::string p = file("shrinks.bin", pattern(3000));
    EXPECT_EQ(choose(p + "\n", std::span<char>()), 0);
    // The choice recorded 3000 bytes, enough for a target of 2048, so no warning is printed. The
    // shortfall shows up only when the read ends after 1000, and that is an error rather than a
    // case for padding.
    ASSERT_EQ(truncate(p.c_str(), 1000), 0);
    EXPECT_EQ(collect("", 2048), 1);
    EXPECT_EQ(out, "Error: Failed to read 2048 bytes from file (read 1000)\n");
    EXPECT_EQ(collected, 77u);
}

}  // namespace
