#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "store/pad_files.h"
#include "sandbox.h"
#include "base/session.h"

namespace {

namespace fs = std::filesystem;

const std::string CHECKSUM(64, 'a');

// A sandbox whose pads directory is the session's current one while the test runs.
struct PadsDirectory : otp_test::SandboxPadsFixture {
    fs::path state_file() const { return box.pads_dir() / (CHECKSUM + ".state"); }
    std::uint64_t offset() const {
        std::uint64_t value = 12345;
        EXPECT_EQ(read_state_offset(CHECKSUM, value), 0);
        return value;
    }
};

TEST(GetPadPath, BuildsBothPathsInTheCurrentPadsDirectoryAndCutsAt1023) {
    set_current_pads_dir("/media/OTP1");
    const pad_file_paths paths = get_pad_path(CHECKSUM);
    EXPECT_EQ(paths.pad_path, "/media/OTP1/" + CHECKSUM + ".pad");
    EXPECT_EQ(paths.state_path, "/media/OTP1/" + CHECKSUM + ".state");
    // A checksum argument that is not a checksum still cannot overflow the path.
    const std::string long_name(1100, 'x');
    const pad_file_paths cut = get_pad_path(long_name);
    EXPECT_EQ(cut.pad_path, ("/media/OTP1/" + long_name).substr(0, 1023));
    EXPECT_EQ(cut.state_path, cut.pad_path);
    set_current_pads_dir("pads");
    EXPECT_EQ(get_pad_path("00").pad_path, "pads/00.pad");
}

TEST_F(PadsDirectory, StateOffsetIsZeroOnlyWhenTheStateFileIsMissing) {
    EXPECT_EQ(offset(), 0u);
    EXPECT_EQ(is_pad_unused(CHECKSUM), 1);
}

// Guards against reading a state file that exists but cannot be used as offset 0: the old code
// took a short, empty, unreadable, special or linked state file for a fresh pad and handed out
// its first bytes again.
TEST_F(PadsDirectory, StateFileThatCannotBeReadIsAnError) {
    const std::string path = state_file().string();
    const std::string short_error =
        "Error: Cannot read state file " + path + ": shorter than 8 bytes\n";
    struct read_case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const read_case cases[] = {
        {"five bytes", [&] { box.write_file(state_file(), std::string("\xe8\x03\0\0\0", 5)); },
         short_error},
        {"empty", [&] { box.write_file(state_file(), ""); }, short_error},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "Error: Not a regular file: " + path + "\n"},
        {"directory", [&] { fs::create_directory(state_file()); },
         "Error: Not a regular file: " + path + "\n"},
        {"symbolic link to a record",
         [&] {
             box.write_file(box.root / "elsewhere", std::string("\x40\0\0\0\0\0\0\0", 8));
             fs::create_symlink(box.root / "elsewhere", state_file());
         },
         "Error: Cannot read state file " + path + ": Too many levels of symbolic links\n"},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::uint64_t value = 12345;
        const auto [result, out] =
            otp_test::captured([&] { return read_state_offset(CHECKSUM, value); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, c.error);
        EXPECT_EQ(otp_test::captured([&] { return is_pad_unused(CHECKSUM); }).first, 0);
        fs::remove(state_file());
    }
}

TEST_F(PadsDirectory, StateOffsetIsEightLittleEndianBytes) {
    struct offset_case {
        std::uint64_t value;
        std::string record;
    };
    const offset_case cases[] = {
        {1000, std::string("\xe8\x03\x00\x00\x00\x00\x00\x00", 8)},
        {32, std::string("\x20\x00\x00\x00\x00\x00\x00\x00", 8)},
        {0x0102030405060708ULL, "\x08\x07\x06\x05\x04\x03\x02\x01"},
        {UINT64_MAX, std::string(8, '\xff')},
    };
    for (const offset_case& c : cases) {
        ASSERT_EQ(write_state_offset(CHECKSUM, c.value), 0);
        EXPECT_EQ(box.read_file(state_file()), c.record) << c.value;
        EXPECT_EQ(offset(), c.value);
    }
    // Bytes after the first eight are not part of the record.
    box.write_file(state_file(), std::string("\x21\x00\x00\x00\x00\x00\x00\x00zz", 10));
    EXPECT_EQ(offset(), 33u);
}

TEST_F(PadsDirectory, WriteStateOffsetReplacesTheFileAndLeavesNothingElse) {
    ASSERT_EQ(write_state_offset(CHECKSUM, 32), 0);
    // A reader of the old file keeps the old bytes: the new record went to a new file, so no
    // moment exists at which the state file is truncated or half written.
    const int old_file = ::open(state_file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_file, 0);
    ASSERT_EQ(write_state_offset(CHECKSUM, 4096), 0);
    char old_bytes[9] = {};
    EXPECT_EQ(::pread(old_file, old_bytes, sizeof old_bytes, 0), 8);
    ::close(old_file);
    EXPECT_EQ(std::string(old_bytes, 8), std::string("\x20\x00\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(offset(), 4096u);
    EXPECT_EQ(entries(), std::vector<std::string>{CHECKSUM + ".state"});
}

// Guards against writing through a symbolic link a hostile drive planted as a state file (the
// old code followed it and overwrote, or created, its target). A hard link is written in place,
// so every name keeps the one offset.
TEST_F(PadsDirectory, WriteStateOffsetNeverFollowsASymbolicLink) {
    const fs::path shared = box.root / "shared";
    fs::create_directories(shared);
    const fs::path target = shared / "record";
    const std::string old_record("\x20\0\0\0\0\0\0\0", 8);
    struct link_case {
        const char* name;
        std::function<void()> make;
        bool target_exists;
    };
    const link_case cases[] = {
        {"absolute symbolic link", [&] { fs::create_symlink(target, state_file()); }, true},
        {"relative symbolic link", [&] { fs::create_symlink("../../shared/record", state_file()); },
         true},
        {"dangling symbolic link", [&] { fs::create_symlink(target, state_file()); }, false},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target_exists) box.write_file(target, old_record);
        c.make();
        EXPECT_EQ(write_state_offset(CHECKSUM, 0x0102030405060708ULL), 1);
        EXPECT_TRUE(fs::is_symlink(state_file()));
        if (c.target_exists)
            EXPECT_EQ(box.read_file(target), old_record);
        else
            EXPECT_FALSE(fs::exists(target));
        fs::remove(state_file());
        fs::remove(target);
    }
    box.write_file(target, old_record);
    fs::create_hard_link(target, state_file());
    ASSERT_EQ(write_state_offset(CHECKSUM, 0x0102030405060708ULL), 0);
    EXPECT_EQ(box.read_file(target), "\x08\x07\x06\x05\x04\x03\x02\x01");
    EXPECT_EQ(fs::hard_link_count(target), 2u);
}

TEST_F(PadsDirectory, WriteStateOffsetRefusesALoopOfLinks) {
    fs::create_symlink(box.pads_dir() / "other", state_file());
    fs::create_symlink(state_file(), box.pads_dir() / "other");
    EXPECT_EQ(write_state_offset(CHECKSUM, 64), 1);
    EXPECT_TRUE(fs::is_symlink(state_file()));
    EXPECT_EQ(entries(), (std::vector<std::string>{CHECKSUM + ".state", "other"}));
}

TEST_F(PadsDirectory, WriteStateOffsetFailsWithoutADirectoryAndKeepsTheOldRecord) {
    set_current_pads_dir((box.root / "absent").c_str());
    EXPECT_EQ(write_state_offset(CHECKSUM, 64), 1);
    // A directory where the state file should be: the rename fails, the temporary goes.
    set_current_pads_dir(box.pads_dir().c_str());
    fs::create_directory(state_file());
    EXPECT_EQ(write_state_offset(CHECKSUM, 64), 1);
    EXPECT_EQ(entries(), std::vector<std::string>{CHECKSUM + ".state"});
}

TEST_F(PadsDirectory, WriteStateOffsetOnAFullDiskKeepsTheOldRecord) {
    ASSERT_EQ(write_state_offset(CHECKSUM, 4096), 0);
    // No byte may be written: the new record cannot be stored, so the old one must stay whole
    // (a record truncated in place would read as offset 0 and hand out used pad bytes again).
    const auto write_without_room = [] {
        const rlimit no_room{0, 0};
        setrlimit(RLIMIT_FSIZE, &no_room);
        signal(SIGXFSZ, SIG_IGN);
        std::_Exit(write_state_offset(CHECKSUM, 8192));
    };
    EXPECT_EXIT(write_without_room(), testing::ExitedWithCode(1), "");
    EXPECT_EQ(offset(), 4096u);
    EXPECT_EQ(entries(), std::vector<std::string>{CHECKSUM + ".state"});
}

TEST_F(PadsDirectory, PadIsUnusedUpToTheReservedArea) {
    const std::pair<std::uint64_t, int> cases[] = {{0, 1}, {31, 1}, {32, 1}, {33, 0}, {1 << 20, 0}};
    for (const auto& [value, unused] : cases) {
        ASSERT_EQ(write_state_offset(CHECKSUM, value), 0);
        EXPECT_EQ(is_pad_unused(CHECKSUM), unused) << value;
    }
}

TEST_F(PadsDirectory, EnsurePadsDirectoryCreatesOnlyTheLastComponent) {
    const fs::path fresh = box.work / "fresh";
    set_current_pads_dir(fresh.c_str());
    // Under a known umask, so the expected mode is a literal one.
    const mode_t saved_umask = umask(027);
    EXPECT_EQ(ensure_pads_directory(), 0);
    umask(saved_umask);
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(ensure_pads_directory(), 0);

    set_current_pads_dir((box.work / "missing" / "pads").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ensure_pads_directory(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to create pads directory: No such file or directory\n");
    EXPECT_FALSE(fs::exists(box.work / "missing"));

    box.write_file("plain", "x");
    set_current_pads_dir((box.work / "plain").c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ensure_pads_directory(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Pads path exists but is not a directory\n");
}

}  // namespace
