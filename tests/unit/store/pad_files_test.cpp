#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "ops/pad_info.h"
#include "store/pad_files.h"
#include "sandbox.h"
#include "base/session.h"

namespace {

namespace fs = std::filesystem;

const std::string OLD(64, '1');
const std::string NEW(64, '2');

struct PadFiles : otp_test::SandboxPadsFixture {
    // The used-bytes record lives under HOME: the sandbox's, not the user's.
    void SetUp() override {
        SandboxPadsFixture::SetUp();
        if (const char* h = std::getenv("HOME")) saved_home = h;
        setenv("HOME", box.home.c_str(), 1);
    }
    void TearDown() override {
        if (saved_home)
            setenv("HOME", saved_home->c_str(), 1);
        else
            unsetenv("HOME");
        SandboxPadsFixture::TearDown();
    }
    std::optional<std::string> saved_home;
    fs::path in_pads(const std::string& name) const { return box.pads_dir() / name; }
    void add_pad(const std::string& checksum, const std::string& content, bool with_state) {
        box.write_file(in_pads(checksum + ".pad"), content, 0400);
        if (with_state)
            box.write_file(in_pads(checksum + ".state"), std::string("\x40\0\0\0\0\0\0\0", 8));
    }
    std::string pads_path(const std::string& name) const { return in_pads(name).string(); }
};

// Renaming a pad to a new checksum: what it returns and prints, what the directory then
// holds, and the content of the files that must survive.
TEST_F(PadFiles, RenameMovesPadAndStateOrChangesNothingItCannotUndo) {
    const std::string state = std::string("\x40\0\0\0\0\0\0\0", 8);
    const struct {
        const char* name;
        std::function<void()> setup;
        int result;
        std::string out;
        std::vector<std::string> entries;
        std::vector<std::pair<std::string, std::string>> contents;
    } cases[] = {
        {"pad and state move together",
         [&] { add_pad(OLD, "pad bytes", true); },
         0,
         "",
         {NEW + ".pad", NEW + ".state"},
         {{NEW + ".pad", "pad bytes"}, {NEW + ".state", state}}},
        {"no state file: none is made",
         [&] { add_pad(OLD, "pad bytes", false); },
         0,
         "",
         {NEW + ".pad"},
         {{NEW + ".pad", "pad bytes"}}},
        {"an existing target is refused",
         [&] {
             add_pad(OLD, "old", true);
             add_pad(NEW, "new", false);
         },
         1,
         "Error: New pad file already exists: " + pads_path(NEW + ".pad") + "\n",
         {OLD + ".pad", OLD + ".state", NEW + ".pad"},
         {{NEW + ".pad", "new"}, {OLD + ".pad", "old"}}},
        {"a missing pad fails",
         [] {},
         2,
         "Error: Failed to rename pad file from " + pads_path(OLD + ".pad") + " to " +
             pads_path(NEW + ".pad") + "\n",
         {},
         {}},
        {"a failed state rename undoes the pad rename",
         [&] {
             add_pad(OLD, "old", true);
             // A non-empty directory in the way of the new state file makes its rename fail.
             fs::create_directories(in_pads(NEW + ".state") / "blocker");
         },
         3,
         "Warning: Failed to rename state file, but pad file was renamed successfully\n",
         {OLD + ".pad", OLD + ".state", NEW + ".state"},
         {{OLD + ".pad", "old"}, {OLD + ".state", state}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(box.pads_dir());
        fs::create_directories(box.pads_dir());
        c.setup();
        testing::internal::CaptureStdout();
        EXPECT_EQ(rename_pad_files_safely(OLD, NEW), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(entries(), c.entries);
        for (const auto& [file, content] : c.contents)
            EXPECT_EQ(box.read_file(in_pads(file)), content) << file;
    }
}

struct info_case {
    std::string state;  // empty: no state file
    std::string used_lines;
    std::string used_record = {};  // ~/.otp/used/<checksum>, none when empty
};

TEST_F(PadFiles, ShowPadInfoPrintsSizesUsageAndHeader) {
    set_terminal_dimensions(30, 2);
    const std::string content(2048, 'x');
    const info_case cases[] = {
        {std::string("\x00\x02\0\0\0\0\0\0", 8),
         "Used: 0.00 GB (512 bytes)\nRemaining: 0.00 GB (1536 bytes)\nUsage: 25.0%\n"},
        {"", "Used: 0.00 GB (0 bytes)\nRemaining: 0.00 GB (2048 bytes)\nUsage: 0.0%\n"},
        // A state file claiming more than the pad holds leaves nothing remaining.
        {std::string("\x00\x10\0\0\0\0\0\0", 8),
         "Used: 0.00 GB (4096 bytes)\nRemaining: 0.00 GB (0 bytes)\nUsage: 200.0%\n"},
        // Guards the state offset shown alone: another copy of the pad used it up to the
        // record's 1024, so 1024 is what is used here too, as the pad table shows.
        {std::string("\x00\x02\0\0\0\0\0\0", 8),
         "Used: 0.00 GB (1024 bytes)\nRemaining: 0.00 GB (1024 bytes)\nUsage: 50.0%\n",
         std::string("\x00\x04\0\0\0\0\0\0", 8)},
    };
    for (const info_case& c : cases) {
        fs::remove(in_pads(OLD + ".state"));
        fs::remove(in_pads(OLD + ".pad"));
        add_pad(OLD, content, false);
        if (!c.state.empty()) box.write_file(in_pads(OLD + ".state"), c.state);
        fs::remove(used_record_path(OLD));
        if (!c.used_record.empty()) box.write_file(used_record_path(OLD), c.used_record);
        testing::internal::CaptureStdout();
        EXPECT_EQ(show_pad_info(OLD), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\n\n====== Pad Information =======\nChkSum: " + OLD +
                      "\nFile: " + pads_path(OLD + ".pad") +
                      "\nTotal size: 0.00 GB (2048 bytes)\n" + c.used_lines);
    }
}

// Guards the division by an empty pad's size, which printed "Usage: -nan%".
TEST_F(PadFiles, ShowPadInfoCountsAnEmptyPadAsUnused) {
    set_terminal_dimensions(30, 2);
    add_pad(OLD, "", false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_pad_info(OLD), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\n====== Pad Information =======\nChkSum: " + OLD + "\nFile: " +
                  pads_path(OLD + ".pad") +
                  "\nTotal size: 0.00 GB (0 bytes)\nUsed: 0.00 GB (0 bytes)\n"
                  "Remaining: 0.00 GB (0 bytes)\nUsage: 0.0%\n");
}

// Guards against the pad information taking a FIFO or device for a pad, as verification never
// did: both report the same pads the same way.
TEST_F(PadFiles, ShowPadInfoRefusesAPadThatIsNotARegularFile) {
    ASSERT_EQ(mkfifo(in_pads(OLD + ".pad").c_str(), 0600), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_pad_info(OLD), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: Not a regular file: " + pads_path(OLD + ".pad") + "\n");
}

TEST_F(PadFiles, ShowPadInfoReportsAMissingPad) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_pad_info(NEW), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pad not found: " + NEW + "\n");
}

}  // namespace
