/*
 * Tests pad generation from the source device to the finished pair of pad and state file, and the
 * dialogue that starts it. Ordinary files take the place of the random device where a test needs
 * known or too few bytes. Direct calls capture standard output in the process, while the dialogue
 * runs in a forked child with its own input and output. After each generation the pads directory
 * is listed, so leftovers of a failed run show up as well as missing files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/checksum.h"
#include "store/pad_files.h"
#include "store/generate.h"
#include "pad_fixture.h"
#include "sandbox.h"
#include "base/session.h"
#include "ui/generate_menu.h"

namespace {

namespace fs = std::filesystem;

// The offset 32 as eight bytes, lowest first. The explicit length is needed because the literal
// contains zero bytes, at the first of which the string would otherwise end.
const std::string STATE_32("\x20\0\0\0\0\0\0\0", 8);

// Generation makes the pads directory itself.
struct Generation : otp_test::SandboxPadsFixture {
    Generation() : SandboxPadsFixture(false) {}
    void TearDown() override {
        SandboxPadsFixture::TearDown();
        // The flag is process-wide, so it is cleared for the tests that follow.
        set_interactive_mode(0);
    }
    // The checksum of the only pad in the directory, after checking the pair is complete.
    std::string only_pad() const {
        const auto names = entries();
        EXPECT_EQ(names.size(), 2u);
        // EXPECT does not stop the function, so this return keeps the indexing below within
        // bounds. The exact count also proves that no temporary file remains; the checks below
        // rely on entries listing the .pad before the .state.
        if (names.size() != 2) return {};
        const std::string checksum = names[0].substr(0, 64);
        EXPECT_EQ(names[0], checksum + ".pad");
        EXPECT_EQ(names[1], checksum + ".state");
        return checksum;
    }
    std::string summary(const std::string& checksum, const char* gb) const {
        const std::string base = box.pads_dir().string() + "/" + checksum;
        return "Generated pad: " + base + ".pad (" + gb + " GB)\nPad checksum: " + checksum +
               "\nState file: " + base +
               ".state\nPad file set to read-only\n"
               "Use 'Add entropy' in Pads menu to enhance randomness.\n";
    }
    int generate(std::uint64_t size, int display, const char* device, std::string& out) {
        testing::internal::CaptureStdout();
        const int result = generate_pad(size, display, device);
        out = testing::internal::GetCapturedStdout();
        return result;
    }
};

TEST_F(Generation, CreatesAReadOnlyPadNamedByItsChecksumAndAStateFileOf32) {
    std::string out;
    ASSERT_EQ(generate(1024, 0, RANDOM_DEVICE_PATH, out), 0);
    const std::string checksum = only_pad();
    const fs::path pad = box.pads_dir() / (checksum + ".pad");
    std::string computed;
    ASSERT_EQ(calculate_checksum(pad.string(), computed), 0);
    EXPECT_EQ(computed, checksum);
    EXPECT_EQ(fs::file_size(pad), 1024u);
    // Exactly owner read: any further permission bit, for group and others too, fails the test.
    EXPECT_EQ(fs::status(pad).permissions() & fs::perms::all, fs::perms::owner_read);
    EXPECT_EQ(box.read_file(box.pads_dir() / (checksum + ".state")), STATE_32);
    EXPECT_EQ(out, summary(checksum, "0.00"));
}

TEST_F(Generation, ThirtyTwoBytesGiveTheZeroChecksum) {
    std::string out;
    ASSERT_EQ(generate(32, 0, RANDOM_DEVICE_PATH, out), 0);
    // All 32 bytes lie in the reserved area and cancel out, so the name is known although the
    // content is random.
    EXPECT_EQ(only_pad(), std::string(64, '0'));
}

TEST_F(Generation, FailuresLeaveNoFileBehind) {
    box.write_file("short-device", std::string(100, 'r'));
    const std::string short_device = box.resolve("short-device").string();
    const std::string missing = box.resolve("no-device").string();
    struct failure_case {
        std::uint64_t size;
        std::string device;
        std::string message;
    };
    // The first two sizes fail only at the checksum, after the fill, since a pad needs at least 32
    // bytes. The other two fail at the source, which holds 100 of the 1000 bytes or does not
    // exist. The expected messages name /dev/urandom whichever path was passed.
    const failure_case cases[] = {
        {31, RANDOM_DEVICE_PATH, "Error: Cannot calculate pad checksum\n"},
        {0, RANDOM_DEVICE_PATH, "Error: Cannot calculate pad checksum\n"},
        {1000, short_device, "Error: Failed to read from /dev/urandom\n"},
        {1000, missing, "Error: Cannot open /dev/urandom\n"},
    };
    for (const failure_case& c : cases) {
        std::string out;
        EXPECT_EQ(generate(c.size, 0, c.device.c_str(), out), 1) << c.size;
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(entries(), std::vector<std::string>{}) << c.message;
    }
}

TEST_F(Generation, NeverReplacesAnExistingPadOfTheSameChecksum) {
    // The same device content twice gives the same checksum.
    box.write_file("device", std::string(4096, 'q'));
    const std::string device = box.resolve("device").string();
    std::string out;
    ASSERT_EQ(generate(4096, 0, device.c_str(), out), 0);
    const std::string checksum = only_pad();
    // A new state file holds 32, so 1000 can only still be there at the end if the second run left
    // the state file alone.
    ASSERT_EQ(write_state_offset(checksum, 1000), 0);
    EXPECT_EQ(generate(4096, 0, device.c_str(), out), 1);
    EXPECT_EQ(out, "Error: Cannot rename temporary pad file to final name\n");
    EXPECT_EQ(only_pad(), checksum);
    // The used pad keeps its offset, so none of its bytes are handed out again.
    std::uint64_t offset = 0;
    read_state_offset(checksum, offset);
    EXPECT_EQ(offset, 1000u);
}

std::string random_text(std::size_t size, unsigned seed) {
    // Varied bytes make swapped or shifted regions visible, which a repeated character would hide.
    std::mt19937 gen(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(gen());
    return text;
}

TEST_F(Generation, ThreadsFillTheirRegionsWithTheSourceBytesInOrder) {
    // Regions of 1 MiB chunks: a size that splits unevenly, and more threads than chunks.
    const std::size_t size = 3 * 1048576 + 12345;
    // The source has 1000 bytes more than needed, so the comparison below also shows that reading
    // stops at the pad's size.
    box.write_file("device", random_text(size + 1000, 17));
    const std::string device = box.resolve("device").string();
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
        ASSERT_EQ(generate_pad(size, 0, device.c_str(), workers), 0) << workers;
        const std::string checksum = only_pad();
        const fs::path pad = box.pads_dir() / (checksum + ".pad");
        EXPECT_EQ(box.read_file(pad), box.read_file("device").substr(0, size)) << workers;
        // Every round produces the same bytes and so the same file name. The pair has to be gone
        // before the next round, or that generation would be refused as a duplicate.
        fs::permissions(pad, fs::perms::owner_write, fs::perm_options::add);
        fs::remove(pad);
        fs::remove(box.pads_dir() / (checksum + ".state"));
    }
}

TEST_F(Generation, AThreadThatCannotReadFailsTheWholeFillOnce) {
    // The source ends 5 bytes into the third of the 4 MiB wanted, so the last two MiB both run
    // short, yet the message must appear once.
    box.write_file("short-device", random_text(2 * 1048576 + 5, 18));
    const std::string device = box.resolve("short-device").string();
    testing::internal::CaptureStdout();
    EXPECT_EQ(generate_pad(4 * 1048576, 1, device.c_str(), 4), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Generating pad...\nError: Failed to read from /dev/urandom\n");
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(Generation, ReportsAPadsDirectoryThatCannotBeCreated) {
    // The parent directory is missing too; generation must fail rather than create the whole path.
    set_current_pads_dir((box.work / "missing" / "pads").c_str());
    testing::internal::CaptureStderr();
    std::string out;
    EXPECT_EQ(generate(1024, 1, RANDOM_DEVICE_PATH, out), 1);
    EXPECT_EQ(out, "Error: Cannot create pads directory\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to create pads directory: No such file or directory\n");
    EXPECT_FALSE(fs::exists(box.work / "missing"));
}

// Runs the generate dialogue in a child with the given keyboard input; returns its output.
std::string run_dialogue(const std::string& input, int interactive, int& result) {
    int in[2];
    if (::pipe(in) != 0) return "pipe failed";
    // The child writes to a file rather than a pipe, so the parent can wait for it to end before
    // reading without the child blocking on a full pipe.
    std::FILE* out = std::tmpfile();
    // Unflushed output of earlier tests would otherwise be written again by the child.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::close(in[1]);
        ::dup2(::fileno(out), STDOUT_FILENO);
        set_interactive_mode(interactive);
        const int code = handle_generate_menu();
        // _exit does not flush stdio buffers, so without this the dialogue's last output would be
        // lost.
        std::fflush(stdout);
        ::_exit(code);
    }
    ::close(in[0]);
    // The input is written whole before the wait, so it must stay small enough for the pipe.
    // Closing the write end afterwards gives the child end of input, which the case with empty
    // input depends on.
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return "write failed";
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string text;
    // Parent and child share one file position, which stands at the end after the child's writes.
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
}

// The title line is 80 columns wide: 31 signs, 18 characters of title and 31 signs, after 24
// newlines.
const std::string DIALOGUE_OPENING = "\n" + std::string(24, '\n') + std::string(31, '=') +
                                     " Generate New Pad " + std::string(31, '=') +
                                     "\nEnter pad size (examples: 1GB, 5TB, 512MB, 2048): ";

TEST_F(Generation, DialogueRejectsMissingAndInvalidSizes) {
    // No input at all is a read failure, while an empty line is read and then refused as a size.
    // None of these cases may create the pads directory.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Error: Failed to read input\n"},
        {"\n", "Error: Invalid size format\n"},
        {"0\n", "Error: Invalid size format\n"},
        {"1GiB\n", "Error: Invalid size format\n"},
    };
    for (const auto& [input, message] : cases) {
        int result = -1;
        EXPECT_EQ(run_dialogue(input, 0, result), DIALOGUE_OPENING + message) << input;
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(fs::exists(box.pads_dir()));
    }
}

TEST_F(Generation, DialogueGeneratesWithProgressAndReadsAt63Characters) {
    // The unit lies beyond the 63 characters read, so it does not apply.
    const std::string input = "2048" + std::string(59, ' ') + "KB\n";
    int result = -1;
    const std::string out = run_dialogue(input, 0, result);
    EXPECT_EQ(result, 0);
    const std::string checksum = only_pad();
    EXPECT_EQ(fs::file_size(box.pads_dir() / (checksum + ".pad")), 2048u);
    EXPECT_EQ(out, DIALOGUE_OPENING +
                       "Generating 0.00 GB pad...\n"
                       "Note: Use 'Add entropy' in Pads menu to enhance randomness after "
                       "creation.\n"
                       "Generating pad...\n\rProgress: 100.0% (0.0 MB/s, ETA: 0s)    \n"
                       "Calculating pad checksum...\n" +
                       summary(checksum, "0.00"));
}

TEST_F(Generation, InteractiveGenerationEndsWithAPausingHeader) {
    int result = -1;
    // The first line answers the size prompt, the second newline the closing "Press Enter".
    const std::string out = run_dialogue("1K\n\n", 1, result);
    EXPECT_EQ(result, 0);
    const std::string checksum = only_pad();
    // The 25-character title leaves 55 columns of 80, so the odd sign goes to the right: 27 and
    // 28.
    const std::string ending = summary(checksum, "0.00") + "\nPress Enter to continue..." +
                               std::string(24, '\n') + std::string(27, '=') +
                               " Pad Generation Complete " + std::string(28, '=') + "\n";
    // Output shorter than the ending would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
}

}  // namespace
