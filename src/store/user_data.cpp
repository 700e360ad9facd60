#include "store/user_data.h"

#include <sys/stat.h>

#include <cerrno>

#include "store/user_dirs.h"

namespace {

bool make_private_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ensure_user_data_directory(const char* sub) {
    const std::vector<std::string> dirs = user_data_directories();
    if (dirs.empty() || !make_private_directory(dirs.front())) return {};
    if (sub == nullptr || *sub == '\0') return dirs.front();
    const std::string path = dirs.front() + "/" + sub;
    return make_private_directory(path) ? path : std::string();
}
