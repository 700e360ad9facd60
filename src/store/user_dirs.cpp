#include "store/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr const char* DATA_DIR = "/.otp";

bool is_directory(const std::string& path, struct stat& st) {
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// HOME as the environment gives it; an empty value would mean "/.otp", so it counts as unset.
std::string home_variable() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

// The password entry's home directory, "" without one. Looked up once per user id: each lookup
// reads the password database, and a run asks for its records' directories many times.
std::string password_home(uid_t uid) {
    static std::mutex guard;
    static std::optional<std::pair<uid_t, std::string>> known;
    const std::lock_guard<std::mutex> lock(guard);
    if (!known || known->first != uid) {
        const passwd* entry = ::getpwuid(uid);
        known.emplace(uid, entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "");
    }
    return known->second;
}

}  // namespace

std::string real_user_home() {
    const std::string home = password_home(::getuid());
    struct stat st {};
    return is_directory(home, st) ? home : "";
}

std::vector<std::string> user_data_directories() {
    std::vector<std::string> dirs;
    const std::string real = real_user_home();
    const std::string home = home_variable();
    if (!real.empty()) dirs.push_back(real + DATA_DIR);
    if (home.empty()) return dirs;
    struct stat real_st {}, home_st{};
    const bool same = !real.empty() && (home == real || (is_directory(real, real_st) &&
                                                         is_directory(home, home_st) &&
                                                         real_st.st_dev == home_st.st_dev &&
                                                         real_st.st_ino == home_st.st_ino));
    if (!same) dirs.push_back(home + DATA_DIR);
    return dirs;
}
