// Pads drive detection against a fixture mount tree, and the short location texts of pad files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "base/session.h"
#include "store/drive.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty temporary directory that stands in for the file system root, so that
// real mounted drives cannot affect the result.
class DriveTree : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/otp_drive_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    void make_dirs(const std::vector<std::string>& dirs) const {
        for (const auto& d : dirs) fs::create_directories(root / d);
    }
    // The first entry the directory listing yields among names, as the search sees them.
    std::string first_listed(const fs::path& dir, const std::vector<std::string>& names) const {
        for (const std::string& listed : otp_test::listing_order(dir))
            if (std::find(names.begin(), names.end(), listed) != names.end()) return listed;
        return "";
    }
    fs::path root;
};

// Under media and run/media a drive lies one directory down, under mnt directly. The name must
// begin with OTP in capitals, a hidden parent directory is passed over, and media comes before
// run/media, which comes before mnt.
TEST_F(DriveTree, FindsOnlyDirectoriesNamedOtpAtTheRightDepth) {
    struct {
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        std::string found;  // relative to the fixture root; empty: no drive
    } cases[] = {
        {{"media/varnel/OTP_01"}, {}, "media/varnel/OTP_01"},
        {{"media/varnel/otp_01", "media/varnel/Otp_02", "media/varnel/xOTP"}, {}, ""},
        {{"media/OTP_01"}, {}, ""},
        {{"media/OTP_01/OTP_inner"}, {}, "media/OTP_01/OTP_inner"},
        {{"media/varnel/OTP_01/pads"}, {}, "media/varnel/OTP_01"},
        {{"media/.hidden/OTP_01"}, {}, ""},
        {{"media/varnel"}, {"media/varnel/OTP_file"}, ""},
        {{"run/media/varnel/OTP_BACKUP"}, {}, "run/media/varnel/OTP_BACKUP"},
        {{"mnt/OTP_X"}, {}, "mnt/OTP_X"},
        {{"mnt/varnel/OTP_X"}, {}, ""},
        {{"mnt"}, {"mnt/OTP_file"}, ""},
        {{"media/u/OTP_A", "run/media/u/OTP_B", "mnt/OTP_C"}, {}, "media/u/OTP_A"},
        {{"run/media/u/OTP_B", "mnt/OTP_C"}, {}, "run/media/u/OTP_B"},
        {{"media/u/stuff", "mnt/OTP_C"}, {}, "mnt/OTP_C"},
        {{}, {}, ""},
    };
    for (const auto& c : cases) {
        // This removes the root itself as well, so it has to be made again even for the case
        // without directories.
        fs::remove_all(root);
        fs::create_directories(root);
        make_dirs(c.dirs);
        for (const auto& f : c.files) std::fclose(std::fopen((root / f).c_str(), "w"));
        // The marker text shows that a search without a result leaves the caller's buffer alone.
        char out[512] = "untouched";
        const int found = detect_otp_thumb_drive(root.string(), out);
        const std::string where = c.dirs.empty() ? "(empty)" : c.dirs[0];
        if (c.found.empty()) {
            EXPECT_EQ(found, 0) << where;
            EXPECT_STREQ(out, "untouched") << where;
        } else {
            EXPECT_EQ(found, 1) << where;
            EXPECT_EQ(std::string(out), (root / c.found).string()) << where;
        }
    }
}

TEST_F(DriveTree, FirstDriveTheListingYieldsWins) {
    make_dirs({"media/varnel/OTP_one", "media/varnel/OTP_two", "media/varnel/OTP_three"});
    // Directory order is up to the file system, so the expected drive is taken from a listing of
    // the same directory rather than fixed by name.
    const std::string first =
        first_listed(root / "media/varnel", {"OTP_one", "OTP_two", "OTP_three"});
    char out[512];
    ASSERT_EQ(detect_otp_thumb_drive(root.string(), out), 1);
    EXPECT_EQ(std::string(out), (root / "media/varnel" / first).string());
}

TEST_F(DriveTree, DrivePathIsCutToTheBuffer) {
    make_dirs({"mnt/OTP_X"});
    char out[8];
    // A path too long for the buffer still counts as found; 8 bytes hold 7 characters and the
    // terminator.
    ASSERT_EQ(detect_otp_thumb_drive(root.string(), out), 1);
    EXPECT_EQ(std::string(out), (root / "mnt/OTP_X").string().substr(0, 7));
}

const std::string NAME = std::string(64, 'a') + ".pad";

// The display depends on HOME and on the current pads directory, both process-wide, so every test
// starts from fixed values and the old HOME is put back afterwards.
class DirectoryDisplay : public ::testing::Test {
   protected:
    void SetUp() override {
        // An empty optional means HOME was unset, which TearDown must restore differently from an
        // empty value.
        if (const char* h = std::getenv("HOME")) saved_home = h;
        setenv("HOME", "/home/u", 1);
        set_current_pads_dir("pads");
    }
    void TearDown() override {
        if (saved_home)
            setenv("HOME", saved_home->c_str(), 1);
        else
            unsetenv("HOME");
        set_current_pads_dir("pads");
    }
    static std::string display(const std::string& path, std::size_t size = 256) {
        // Filling the buffer with 'z' means the text ends only where the function itself writes a
        // terminator.
        std::vector<char> out(size, 'z');
        get_directory_display(path.c_str(), out);
        return std::string(out.data());
    }
    std::optional<std::string> saved_home;
};

TEST_F(DirectoryDisplay, ShortensEveryKindOfLocation) {
    const struct {
        std::string dir;  // the pad path is dir + NAME
        std::string display;
    } cases[] = {
        {"pads/", "pads"},
        {"", "pads"},
        {"/media/varnel/OTP_01/", "USB:OTP_01"},
        {"/run/media/varnel/OTP_BACKUP_2024/", "USB:OTP_BAC"},
        {"/mnt/OTP_X/", "USB:OTP_X"},
        {"/home/u/p/", "~/p"},
        {"/home/u/projects/otp/pads/", "~.../pads"},
        {"/home/u/projects/longdirname/", "~/projects/"},
        {"/srv/data/pads2/", ".../pads2"},
        {"/opt/verylongdirectory/", "/opt/ver..."},
        {"/srv/", "/srv"},
        {"/media/varnel/", "USB:varnel"},
        // HOME only counts as a whole path component.
        {"/home/u/", "~"},
        {"/home/uv/p/", "/home/uv/p"},
        // Removable media is recognised before the home directory.
        {"/home/u/media/x/OTP_A/", "USB:OTP_A"},
        {"/mnt/OTP_X/sub/", "USB:OTP_X"},
        {"/", "/"},
        {"other/", "other"},
        {"relativelongname/", "relative..."},
    };
    for (const auto& c : cases) EXPECT_EQ(display(c.dir + NAME), c.display) << c.dir;
}

TEST_F(DirectoryDisplay, CurrentPadsDirectoryShowsAsPadsUnlessItIsMediaOrHome) {
    const struct {
        std::string pads_dir;
        std::string display;
    } cases[] = {
        {"/srv/data/pads2", "pads"},
        {"/media/varnel/OTP_01", "USB:OTP_01"},
        {"/home/u/otp", "~/otp"},
    };
    for (const auto& c : cases) {
        set_current_pads_dir(c.pads_dir.c_str());
        EXPECT_EQ(display(c.pads_dir + "/" + NAME), c.display) << c.pads_dir;
    }
}

TEST_F(DirectoryDisplay, UnsetOrEmptyHomeIsNoHome) {
    // If an empty HOME were used as a prefix, every absolute path would seem to lie below it and
    // /srv would gain a "~".
    for (bool empty : {false, true}) {
        if (empty)
            setenv("HOME", "", 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(display("/home/u/p/" + NAME), "/home/u/p") << empty;
        EXPECT_EQ(display("/srv/" + NAME), "/srv") << empty;
    }
}

TEST_F(DirectoryDisplay, TextIsCutToTheBuffer) {
    // Five bytes leave room for "USB:" and the terminator; one byte holds the terminator alone,
    // giving an empty text.
    EXPECT_EQ(display("/run/media/varnel/OTP_BACKUP_2024/" + NAME, 5), "USB:");
    EXPECT_EQ(display("/srv/" + NAME, 1), "");
}

}  // namespace
