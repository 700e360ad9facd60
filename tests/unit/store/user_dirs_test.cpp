/*
 * Asks user_data_directories() once per value of HOME, unset and empty included, and compares the
 * ordered list it returns with the real user's .otp directory and, where expected, a second one
 * under HOME.
 */
#include "store/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "private_home.h"

namespace {

namespace fs = std::filesystem;

class UserDirs : public otp_test::PadDirFixture {};

// Guards against data keyed to HOME alone: the real user's directory comes first whatever HOME
// says, and HOME adds a second one only when it is another directory.
TEST_F(UserDirs, RealUsersDirectoryFirstAndHomeOnlyWhenItIsAnother) {
    if (otp_test::covered_user_home().empty())
        GTEST_SKIP() << "the real user has no home in the password database here";
    const std::string real = (otp_test::covered_user_home() / ".otp").string();
    // missing is never created, yet its .otp is expected in the list: a HOME that does not exist
    // still counts as another directory.
    const fs::path other = root / "other", missing = root / "missing";
    fs::create_directories(other);
    // A second path to the same directory: HOME set to it must add nothing, so comparing path
    // texts would not be enough.
    fs::create_directory_symlink(otp_test::covered_user_home(), root / "link");
    const struct {
        const char* label;
        std::optional<std::string> home;
        std::vector<std::string> expected;
    } cases[] = {
        {"unset", std::nullopt, {real}},
        {"empty", "", {real}},
        {"the real home by its own path", otp_test::covered_user_home().string(), {real}},
        {"the real home through a link", (root / "link").string(), {real}},
        {"the directory mounted there", home.string(), {real}},
        {"another directory", other.string(), {real, (other / ".otp").string()}},
        {"a directory that does not exist", missing.string(), {real, (missing / ".otp").string()}},
    };
    for (const auto& c : cases) {
        if (c.home)
            setenv("HOME", c.home->c_str(), 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(user_data_directories(), c.expected) << c.label;
    }
    // HOME still names the missing directory from the last case, so this also shows that
    // real_user_home() does not follow HOME.
    EXPECT_EQ(real_user_home(), otp_test::covered_user_home().string());
}

}  // namespace
