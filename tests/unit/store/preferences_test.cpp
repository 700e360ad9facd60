// The preferences file: parsing, the first-run default, and what is written back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "private_home.h"
#include "sandbox.h"
#include "base/session.h"
#include "base/fileio.h"
#include "store/preferences.h"

namespace {

namespace fs = std::filesystem;
using otp_test::read_all;
using otp_test::write_all;

using otp_test::PREFERENCES_HEADER;
using otp_test::preferences_text;

std::string pad_name(char c) {
    return std::string(64, c) + ".pad";
}

// A temporary HOME and working directory, with no preferences file yet; the process's own are
// put back afterwards.
class Preferences : public otp_test::PadDirFixture {
   protected:
    void SetUp() override {
        PadDirFixture::SetUp();
        fs::remove_all(home / ".otp");
    }
    fs::path conf() const { return home / ".otp" / "otp.conf"; }
    void write_conf(const std::string& text) const {
        fs::create_directories(home / ".otp");
        write_all(conf(), text);
    }
    void add_pad(const std::string& name) const { add_file(name, "x"); }
};

TEST_F(Preferences, ParsesLinesAsWrittenByHandOrByTheProgram) {
    const std::string long_value(2000, 'a');
    const struct {
        std::string file;
        std::optional<std::string> value;
    } cases[] = {
        {PREFERENCES_HEADER + "default_pad=/p/x.pad\n", "/p/x.pad"},
        {"default_pad=/p/x.pad", "/p/x.pad"},
        {"default_pad = /p/x.pad\n", std::nullopt},
        {"default_pad=   /p/x.pad\n", "/p/x.pad"},
        {"default_pad=\t \t/p/x.pad\n", "/p/x.pad"},
        {" \tdefault_pad=/p/x.pad\n", "/p/x.pad"},
        {"default_pad=/p/x.pad  \t\r\n", "/p/x.pad  \t\r"},
        {"default_pad=/p/a=b.pad\n", "/p/a=b.pad"},
        {"# default_pad=/p/x.pad\n\n", std::nullopt},
        {"default_pad\n/p/x.pad\n", std::nullopt},
        {"colour=blue\nDEFAULT_PAD=/p/x.pad\n", std::nullopt},
        {"default_pad=/p/a.pad\ndefault_pad=/p/b.pad\n", "/p/b.pad"},
        {"default_pad=/p/a.pad\ndefault_pad=\n", std::nullopt},
        {"default_pad=/p/a.pad\ndefault_pad=   \n", std::nullopt},
        {"", std::nullopt},
        // Lines are taken 1023 characters at a time; the rest reads as a line of its own.
        {"default_pad=" + long_value + "\n", long_value.substr(0, 1023 - 12)},
        {"default_pad=/p/a.pad\n" + std::string(1023, '#') + "default_pad=/p/b.pad\n", "/p/b.pad"},
        // A NUL byte ends the line's text; the bytes after it up to the line end are lost.
        {std::string("default_pad=/p/x\0y.pad\ndefault_pad=/p/z\0", 40), "/p/z"},
    };
    for (const auto& c : cases) {
        write_conf(c.file);
        add_pad(pad_name('a'));
        EXPECT_EQ(load_preferences(), 0) << c.file;
        EXPECT_EQ(get_default_pad_path(), c.value) << c.file;
        // A file that exists is never replaced by the first-run search.
        EXPECT_EQ(read_all(conf()), c.file);
        // The same text handed over directly is read the same way.
        load_preferences_from_text("default_pad=/p/before.pad\n");
        load_preferences_from_text(c.file);
        EXPECT_EQ(get_default_pad_path(), c.value) << c.file;
    }
}

TEST_F(Preferences, FirstRunChoosesTheFirstListedPadAndWritesFourLines) {
    // Neither state files, temporary generation files nor names of another length count.
    add_pad(std::string(64, 'c') + ".state");
    add_pad("temp_1700000000.pad");
    add_pad(std::string(67, 'd') + "x");
    add_pad(std::string(65, 'e') + ".pad");
    add_pad(pad_name('a'));
    add_pad(pad_name('b'));
    const std::string first = listed_order({pad_name('a'), pad_name('b')}).front();

    EXPECT_EQ(load_preferences(), 0);
    const std::string expected = (pads / first).string();
    EXPECT_EQ(get_default_pad_path(), expected);
    EXPECT_EQ(read_all(conf()), preferences_text(expected));
    // The next start reads the file and keeps the same default.
    EXPECT_EQ(load_preferences(), 0);
    EXPECT_EQ(get_default_pad_path(), expected);
}

TEST_F(Preferences, FirstRunWithAnAbsolutePadsDirectoryStoresItsPath) {
    const fs::path drive = root / "drive";
    fs::create_directories(drive);
    write_all(drive / pad_name('f'), "x");
    set_current_pads_dir(drive.c_str());
    EXPECT_EQ(load_preferences(), 0);
    EXPECT_EQ(get_default_pad_path(), (drive / pad_name('f')).string());
}

TEST_F(Preferences, FirstRunWithoutPadsCreatesOnlyTheDirectory) {
    const mode_t saved_mask = umask(022);
    for (bool pads_dir_exists : {true, false}) {
        if (!pads_dir_exists) fs::remove_all(pads);
        fs::remove_all(home / ".otp");
        EXPECT_EQ(load_preferences(), 0);
        EXPECT_EQ(get_default_pad_path(), std::nullopt);
        EXPECT_TRUE(fs::is_directory(home / ".otp"));
        EXPECT_EQ(fs::status(home / ".otp").permissions(), static_cast<fs::perms>(0755));
        EXPECT_FALSE(fs::exists(conf()));
    }
    umask(saved_mask);
}

// The preferences are the real user's (the home of the password entry, here the fixture's
// home): without HOME, with an empty one or with one that does not exist they are still read
// and saved there; only a preferences directory that cannot be made fails.
TEST_F(Preferences, MissingHomeFallsBackToTheRealUserAndAnUncreatableDirectoryFails) {
    if (otp_test::covered_user_home().empty())
        GTEST_SKIP() << "the real user has no home in the password database here";
    add_pad(pad_name('a'));
    const fs::path missing = root / "missing" / "home";
    const std::optional<std::string> homes[] = {std::nullopt, "", missing.string()};
    for (const auto& value : homes) {
        SCOPED_TRACE(value ? "HOME=" + *value : "HOME unset");
        fs::remove_all(home / ".otp");
        if (value)
            setenv("HOME", value->c_str(), 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(load_preferences(), 0);
        EXPECT_EQ(get_default_pad_path(), (pads / pad_name('a')).string());
        EXPECT_EQ(set_default_pad_path("/p/x.pad"), 0);
        EXPECT_EQ(read_all(conf()), preferences_text("/p/x.pad"));
        EXPECT_EQ(load_preferences(), 0);
        EXPECT_EQ(get_default_pad_path(), "/p/x.pad");
        EXPECT_FALSE(fs::exists(missing));
    }

    // The preferences directory name is taken by a file: nothing can be written.
    setenv("HOME", home.c_str(), 1);
    fs::remove_all(home / ".otp");
    write_all(home / ".otp", "not a directory");
    EXPECT_EQ(set_default_pad_path("/p/x.pad"), 1);
    // Without a file the change still holds for the rest of the process.
    EXPECT_EQ(get_default_pad_path(), "/p/x.pad");
    EXPECT_EQ(save_preferences(), 1);
}

TEST_F(Preferences, SetDefaultPadPathStoresAbsolutePathsAndRewritesTheFile) {
    const std::string cwd = root.string();
    std::string long_path(1501, 'p');
    long_path[0] = '/';
    const struct {
        const char* path;
        std::optional<std::string> stored;
    } cases[] = {
        {"pads/abc.pad", cwd + "/pads/abc.pad"},
        {"abc.pad", cwd + "/abc.pad"},
        {"/p/x.pad", "/p/x.pad"},
        {long_path.c_str(), long_path.substr(0, 1023)},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    write_conf(PREFERENCES_HEADER + "# my own note\ndefault_pad=/old.pad\n");
    ASSERT_EQ(load_preferences(), 0);
    for (const auto& c : cases) {
        const std::string label = c.path ? c.path : "(null)";
        EXPECT_EQ(set_default_pad_path(c.path), 0) << label;
        EXPECT_EQ(get_default_pad_path(), c.stored) << label;
        EXPECT_EQ(get_preference("default_pad"), c.stored) << label;
        EXPECT_EQ(read_all(conf()), preferences_text(c.stored)) << label;
    }
}

TEST_F(Preferences, UnknownKeysAreRefusedAndNeverStored) {
    ASSERT_EQ(set_preference("default_pad", "/p/x.pad"), 0);
    EXPECT_EQ(set_preference("colour", "blue"), 1);
    EXPECT_EQ(set_preference("default_pad ", "/p/y.pad"), 1);
    EXPECT_EQ(get_preference("colour"), std::nullopt);
    EXPECT_EQ(get_preference("default_pad"), "/p/x.pad");
    EXPECT_EQ(read_all(conf()), preferences_text("/p/x.pad"));
    EXPECT_EQ(set_preference("default_pad", nullptr), 0);
    EXPECT_EQ(get_preference("default_pad"), std::nullopt);
}

// Guards the authentication preference: read only as exactly "yes", written after the default
// pad, and kept when the default pad changes (a rewrite that dropped it would silently let
// untagged messages through again).
TEST_F(Preferences, AuthenticationIsReadAsYesAndSurvivesAChangeOfDefaultPad) {
    // Guards against a switch written as people write one (YES, true, a blank or a CR at the
    // end) silently leaving authentication off.
    const auto unknown = [](const std::string& value) {
        return "Warning: Unknown value '" + value +
               "' for authentication in ~/.otp/otp.conf; authentication is off\n";
    };
    const struct {
        std::string line;
        bool on;
        std::string said;
    } cases[] = {
        {"authentication=yes", true, ""},
        {"authentication=  yes", true, ""},
        {"authentication=yes ", true, ""},
        {"authentication=YES", true, ""},
        {"authentication =yes", true, ""},
        {"authentication = True\r", true, ""},
        {"\tauthentication\t=\ton", true, ""},
        {"authentication=1", true, ""},
        {"authentication=no", false, ""},
        {"authentication=Off", false, ""},
        {"authentication=FALSE ", false, ""},
        {"authentication=0", false, ""},
        {"authentication=maybe", false, unknown("maybe")},
        {"authentication=yes please", false, unknown("yes please")},
        {"authentication=", false, unknown("")},
        {"# authentication=yes", false, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        load_preferences_from_text("default_pad=/p/x.pad\n" + c.line + "\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said) << c.line;
        EXPECT_EQ(authentication_required(), c.on) << c.line;
        EXPECT_EQ(get_preference("authentication"),
                  c.on ? std::optional<std::string>("yes") : std::nullopt);
    }
    write_conf(preferences_text("/p/x.pad") + "authentication=yes\n");
    ASSERT_EQ(load_preferences(), 0);
    ASSERT_TRUE(authentication_required());
    ASSERT_EQ(set_default_pad_path("/p/y.pad"), 0);
    EXPECT_EQ(read_all(conf()), preferences_text("/p/y.pad") + "authentication=yes\n");
    ASSERT_EQ(set_default_pad_path(nullptr), 0);
    EXPECT_EQ(read_all(conf()), preferences_text(std::nullopt) + "authentication=yes\n");
    ASSERT_EQ(set_preference("authentication", nullptr), 0);
    EXPECT_FALSE(authentication_required());
    EXPECT_EQ(read_all(conf()), preferences_text(std::nullopt));
}

// Saving goes through the built driver so that a write can be made to fail with ENOSPC.
class PreferencesSave : public testing::Test {
   protected:
    void SetUp() override {
        fs::create_directories(conf_dir());
        // The leak check of a sanitizer build cannot run under ptrace.
        box.env["ASAN_OPTIONS"] = "detect_leaks=0";
    }
    fs::path conf_dir() const { return box.home / ".otp"; }
    fs::path conf() const { return conf_dir() / "otp.conf"; }
    otp_test::run_result set_default(const std::string& path,
                                     const std::vector<std::string>& strace_args) const {
        std::vector<std::string> args{"-f", "-o", "/dev/null"};
        args.insert(args.end(), strace_args.begin(), strace_args.end());
        args.insert(args.end(), {OTP_UTIL_DRIVER, "setdefault", path});
        return box.run_binary("/usr/bin/strace", args);
    }
    otp_test::Sandbox box;
};

// Old fault: the file was truncated in place, then written, so a full disk left 0 bytes.
TEST_F(PreferencesSave, FullDiskLeavesTheOldFileByteForByte) {
    const std::string old_text = preferences_text("/old/" + pad_name('a'));
    write_all(conf(), old_text);
    const auto r = set_default("/new/" + pad_name('b'), {"-e", "inject=write:error=ENOSPC"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(read_all(conf()), old_text);
    EXPECT_EQ(otp_test::directory_entries(conf_dir()), std::vector<std::string>{"otp.conf"})
        << "the new file was left behind";
}

// A replaced file must reach the disk before its name does, and its directory entry after.
TEST_F(PreferencesSave, NewFileIsFlushedThenRenamedOverTheOldAndTheDirectoryFlushed) {
    write_all(conf(), preferences_text("/old/" + pad_name('a')));
    const fs::path trace = box.root / "trace";
    std::vector<std::string> args{"-f", "-o", trace.string(), "-e",
                                  "trace=fsync,rename,renameat,renameat2", OTP_UTIL_DRIVER,
                                  "setdefault", "/new/" + pad_name('b')};
    const auto r = box.run_binary("/usr/bin/strace", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_all(conf()), preferences_text("/new/" + pad_name('b')));
    const std::string calls = read_all(trace);
    const std::size_t rename = calls.find("otp.conf\"");
    ASSERT_NE(rename, std::string::npos) << calls;
    EXPECT_NE(calls.rfind("fsync(", rename), std::string::npos) << calls;
    EXPECT_NE(calls.find("fsync(", rename), std::string::npos) << calls;
}

// A link the user keeps (a dotfiles checkout) stays a link; its target gets the new text.
TEST_F(PreferencesSave, LinkedFileIsReplacedWhereTheLinkLeads) {
    const fs::path kept = box.root / "dotfiles.conf";
    write_all(kept, preferences_text(std::nullopt));
    fs::create_symlink(kept, conf());
    const auto r = set_default("/new/" + pad_name('b'), {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(conf()));
    EXPECT_EQ(read_all(kept), preferences_text("/new/" + pad_name('b')));
}

}  // namespace
