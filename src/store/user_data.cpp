/*
 * Creates the per-user data directories in the order user_data_directories() gives them; a failure
 * of the first fails the whole call.
 */
#include "store/user_data.h"

#include <sys/stat.h>

#include <cerrno>

#include "store/user_dirs.h"

namespace {

bool make_private_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // mkdir reports EEXIST for a file or a link too, so the type is checked here; lstat does not
    // follow a link, so one to a directory is refused.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// dir with sub below it, both made when missing; empty when they cannot be.
std::string ensure_below(const std::string& dir, const char* sub) {
    if (!make_private_directory(dir)) return {};
    if (sub == nullptr || *sub == '\0') return dir;
    const std::string path = dir + "/" + sub;
    return make_private_directory(path) ? path : std::string();
}

}  // namespace

std::vector<std::string> ensure_user_data_directories(const char* sub) {
    std::vector<std::string> made;
    for (const std::string& dir : user_data_directories()) {
        std::string path = ensure_below(dir, sub);
        // Only the first directory can fail with made still empty; a later failure just leaves
        // that directory out.
        if (path.empty() && made.empty()) return {};
        if (!path.empty()) made.push_back(std::move(path));
    }
    return made;
}
