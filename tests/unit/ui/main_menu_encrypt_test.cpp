// The combined encrypt menu, which no menu opens: run in-process with typed replies read from
// a file, so its file-name prompt takes the plain-line form.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pad_fixture.h"
#include "store/pad_files.h"
#include "base/session.h"
#include "ui/main_menu.h"

namespace {

namespace fs = std::filesystem;
using otp_test::checksum_of;

// At width 10 the title does not fit, so it gets three signs on each side.
const std::string HEADER = "\n\n=== Encrypt Data ===\nAvailable pads:\n\nAvailable pads:\n";
// One pad of 4096 bytes with 32 used: 32 / 4096 is 0.78 percent, shown as 0.8%. The underlined "a"
// is the part of the name that is enough to select it, as it is the sole pad.
const std::string TABLE =
    "ChkSum   D  Dir          Size         Used         % Used   Range      Label\n"
    "-------- -- ------------ ----------   ----------   ------   ---------- -----\n"
    "\033[4ma\033[0m1000000    pads         4.0KB        32B          0.8%     whole\n";
// Output up to the type question once a pad was picked; the tests that get past the first prompt
// build on it.
const std::string FIRST_CHOICE = HEADER + TABLE +
                                 "\nSelect pad (or press Enter to continue): "
                                 "\nSelect encryption type:\n 1. Text message\n 2. File\n"
                                 "Enter choice (1-2): ";
const std::string FILE_OPTIONS =
    "\nFile selection options:\n 1. Type file path directly\n 2. Use file manager\n"
    "Enter choice (1-2): ";
// The pad is asked for a second time here, and this prompt takes 'x' as a cancel, unlike the first
// one.
const std::string PAD_CHOICE =
    "\nSelect Pad for File Encryption\n" + TABLE + "\nSelect pad (by prefix) (or 'x' to cancel): ";
const std::string FORMAT_QUESTION =
    "\nSelect output format:\n 1. Binary (.otp) - preserves file permissions\n"
    " 2. ASCII (.otp.asc) - text-safe format\nEnter choice (1-2): ";

class EncryptMenu : public otp_test::PadDirFixture {
   protected:
    void SetUp() override {
        // Must run first, because root is used below.
        PadDirFixture::SetUp();
        set_terminal_dimensions(10, 1);
        // Copied into a string, since the pointer from getenv may no longer be valid after the
        // setenv below.
        if (const char* p = std::getenv("PATH")) saved_path_ = p;
        // No file manager can be found.
        fs::create_directories(root / "nobin");
        setenv("PATH", (root / "nobin").c_str(), 1);
    }
    void TearDown() override {
        // The environment and the terminal size belong to the whole process, so later tests would
        // inherit them if they were not put back.
        setenv("PATH", saved_path_.c_str(), 1);
        set_terminal_dimensions(80, 24);
        PadDirFixture::TearDown();
    }
    struct outcome {
        int result;
        std::string out;
    };
    outcome run(const std::string& input) const {
        // The input must be in place before the call: the menu reads its replies from it in order
        // and meets the end of input when they run out.
        feed_stdin(input);
        testing::internal::CaptureStdout();
        const int result = handle_encrypt_menu();
        return {result, testing::internal::GetCapturedStdout()};
    }
    // A made-up name that does not match the pad's content, good enough for tests that stop before
    // encrypting.
    const std::string a = checksum_of("a1");

   private:
    std::string saved_path_;
};

TEST_F(EncryptMenu, WithoutAChosenPadThereIsNothingToDo) {
    // Runs before a pad is added, so the menu ends without asking for anything.
    EXPECT_EQ(run("").out, HEADER + "No pads found.\nNo pads available. Generate a pad first.\n");
    add_pad(a, 4096, 32);
    const std::pair<std::string, std::string> cases[] = {
        {"\n", "No default pad available or default pad not in current list\n"},
        {"x\n", "No pad found matching 'x'\n"},  // no cancelling here
    };
    for (const auto& [input, reason] : cases) {
        const outcome o = run(input);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.out, HEADER + TABLE + "\nSelect pad (or press Enter to continue): " + reason +
                             "No pads available. Generate a pad first.\n");
    }
}

TEST_F(EncryptMenu, TypeQuestionTakesOneOrTwo) {
    add_pad(a, 4096, 32);
    // The replies answer one prompt after another. "a\n2\n" picks the pad and the file type, then
    // runs out at the file options. An empty reply is refused here and does not stand for a
    // default.
    const std::pair<std::string, std::string> cases[] = {
        {"a\n3\n", "Invalid choice. Please enter 1 or 2.\n"},
        {"a\n\n", "Invalid choice. Please enter 1 or 2.\n"},
        {"a\n", "Error: Failed to read input\n"},
        {"a\n2\n", FILE_OPTIONS + "Error: Failed to read input\n"},
        {"a\n1\nx\n", "\nSelect Pad for Text Encryption\n" + TABLE +
                          "\nSelect pad (by prefix) (or 'x' to cancel): "
                          "Text encryption cancelled.\n"},
    };
    for (const auto& [input, shown] : cases) {
        const outcome o = run(input);
        EXPECT_EQ(o.result, 1) << input;
        EXPECT_EQ(o.out, FIRST_CHOICE + shown) << input;
    }
}

TEST_F(EncryptMenu, TypedOrFallbackPathIsEncryptedIntoTheDefaultFileDirectory) {
    // Encryption takes only a pad named by its content's checksum.
    const std::string pad = add_true_pad(4096, 32);
    const std::string key = pad.substr(0, 1);
    // The true pad's name is known only at run time, so the sample row in the expected text is
    // swapped for its first character, underlined, and the next seven.
    auto with_pad = [&](std::string text) {
        const std::string row = "\033[4ma\033[0m1000000";
        for (std::size_t at; (at = text.find(row)) != std::string::npos;)
            text.replace(at, row.size(), "\033[4m" + key + "\033[0m" + pad.substr(1, 7));
        return text;
    };
    std::ofstream("doc.txt") << "file body";
    const std::string no_manager =
        "No file manager found. Please install ranger, fzf, nnn, or lf.\n"
        "Falling back to manual file path entry.\n";
    struct path_case {
        std::string file_choice;
        bool files_directory;
        std::string shown_before_path;
        std::string output;
    };
    // The case with the files directory stays last: once made, that directory remains and would
    // turn the other cases' "./" into "files/".
    const path_case cases[] = {
        {"1", false, "", "./doc.txt.otp"},
        {"2", false, no_manager, "./doc.txt.otp"},
        {"1", true, "", "files/doc.txt.otp"},
    };
    for (const path_case& c : cases) {
        // Each case starts from an unused pad.
        std::ofstream(pads / (pad + ".state"), std::ios::binary) << otp_test::state_record(32);
        // The used record must go along with the state, otherwise it would still tell of the bytes
        // taken by the case before.
        fs::remove(fs::path(used_record_path(pad)));
        // An output left by the case before would be asked about.
        fs::remove(root / c.output);
        if (c.files_directory) fs::create_directories(root / "files");
        // Replies in order: pad, 2 for a file, the way to give the path, the path, the pad again,
        // 1 for binary, and an empty line that accepts the suggested output name.
        const outcome o = run(key + "\n2\n" + c.file_choice + "\ndoc.txt\n" + key + "\n1\n\n");
        EXPECT_EQ(o.result, 0) << c.output;
        // Keeps the directory with its slash, "./" or "files/", which the output prompt shows
        // ahead of the colon.
        const std::string prefix = c.output.substr(0, c.output.find('/') + 1);
        EXPECT_TRUE(o.out.starts_with(with_pad(FIRST_CHOICE) + FILE_OPTIONS + c.shown_before_path +
                                      "Enter input file path: " + with_pad(PAD_CHOICE) +
                                      FORMAT_QUESTION + "\nOutput filename:\n" + prefix +
                                      ": Encrypting doc.txt...\n"
                                      "File encrypted successfully: " +
                                      c.output + "\n"))
            << o.out;
        EXPECT_TRUE(fs::exists(root / c.output)) << c.output;
    }
}

TEST_F(EncryptMenu, UnreadableTypedPathStops) {
    add_pad(a, 4096, 32);
    const outcome o = run("a\n2\n1\nnothing.txt\n");
    // The path is checked before the second pad choice, so the expected output ends without
    // another pad list.
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, FIRST_CHOICE + FILE_OPTIONS +
                         "Enter input file path: "
                         "Error: File 'nothing.txt' not found or cannot be read\n");
}

}  // namespace
