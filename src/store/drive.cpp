// Pads drives (a mount directory named "OTP...") and the short location text of a pad file.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/session.h"
#include "base/fileio.h"
#include "store/drive.h"

namespace {

// The table below is searched from top to bottom, so a drive under /media wins over one under
// /mnt.
struct mount_root {
    const char* path;
    bool user_level;  // drives lie one directory below, in a directory per user
};
constexpr mount_root MOUNT_ROOTS[] = {{"/media", true}, {"/run/media", true}, {"/mnt", false}};

constexpr std::string_view DRIVE_PREFIX = "OTP";
constexpr std::size_t USER_DIR_CAPACITY = 1024;
// The terminating NUL counts towards this capacity: a drive path found below a user directory has
// at most 2047 characters.
constexpr std::size_t DRIVE_PATH_CAPACITY = 2048;
constexpr std::size_t DISPLAY_DIR_CAPACITY = 512;  // directory part: 511 characters
constexpr std::size_t HOME_TEXT_CAPACITY = 512;
constexpr std::size_t LABEL_LENGTH = 31;
constexpr std::size_t DISPLAY_LENGTH = 11;

// Opening is the test, so a symbolic link to a directory passes, and a directory this process may
// not read does not.
bool is_directory(const std::string& path) {
    return unique_dir(opendir(path.c_str())) != nullptr;
}

// "%s/%s" within a buffer of the given capacity; empty when it would not fit.
std::string join(std::string_view dir, std::string_view name, std::size_t capacity) {
    std::string path = std::string(dir) + "/" + std::string(name);
    return path.size() < capacity ? path : std::string{};
}

// The first entry of dir named "OTP..." that is a directory itself, or empty.
std::string find_drive_in(const std::string& dir, std::size_t capacity) {
    unique_dir handle(opendir(dir.c_str()));
    if (!handle) return {};
    // Entries come in no particular order, so with several matching drives in one directory the
    // choice between them is not fixed. A plain file named "OTP..." or a path that is too long
    // does not end the scan.
    while (const dirent* entry = readdir(handle.get())) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(DRIVE_PREFIX)) continue;
        const std::string path = join(dir, name, capacity);
        if (!path.empty() && is_directory(path)) return path;
    }
    return {};
}

std::string find_drive_under_users(const std::string& root) {
    unique_dir handle(opendir(root.c_str()));
    if (!handle) return {};
    while (const dirent* entry = readdir(handle.get())) {
        // Besides hidden entries this skips "." and "..", which would otherwise extend the search
        // to root itself and its parent. Plain files need no test, as find_drive_in cannot open
        // them and returns empty.
        if (entry->d_name[0] == '.') continue;
        const std::string user_dir = join(root, entry->d_name, USER_DIR_CAPACITY);
        if (user_dir.empty()) continue;
        std::string drive = find_drive_in(user_dir, DRIVE_PATH_CAPACITY);
        if (!drive.empty()) return drive;
    }
    return {};
}

// Cuts text to fit and terminates it; an empty span is left untouched.
void copy_out(std::string_view text, std::span<char> out) {
    if (out.empty()) return;
    const std::size_t n = std::min(text.size(), out.size() - 1);
    std::memcpy(out.data(), text.data(), n);
    out[n] = '\0';
}

// "USB:<label>" for a directory on removable media, or empty.
std::string removable_display(std::string_view dir) {
    std::size_t at = dir.find("/media/");
    std::size_t skip = 0;
    if (at != std::string_view::npos) {
        skip = std::string_view("/media/").size();
    } else if ((at = dir.find("/mnt/")) != std::string_view::npos) {
        skip = std::string_view("/mnt/").size();
    } else {
        return {};
    }
    std::string_view rest = dir.substr(at + skip);
    // Only the length of the matched prefix tells the two layouts apart. With
    // /run/media/ann/OTP_A/pads, rest is "ann/OTP_A/pads"; dropping the user level leaves the
    // label OTP_A and the result "USB:OTP_A".
    const bool user_level = skip == std::string_view("/media/").size();
    if (const std::size_t slash = rest.find('/'); user_level && slash != std::string_view::npos)
        rest = rest.substr(slash + 1);
    const std::string_view label = rest.substr(0, std::min(rest.find('/'), LABEL_LENGTH));
    return std::string("USB:").append(label).substr(0, DISPLAY_LENGTH);
}

// "~..." for a directory inside HOME, or empty.
std::string home_display(std::string_view dir) {
    const char* home_env = std::getenv("HOME");
    if (home_env == nullptr || *home_env == '\0') return {};
    const std::string_view home = home_env;
    if (!dir.starts_with(home)) return {};
    // With HOME=/home/ann this keeps /home/anna from matching. It also ensures that text longer
    // than "~" has a slash, which the rfind below relies on.
    if (dir.size() > home.size() && dir[home.size()] != '/') return {};
    std::string text = std::string("~").append(dir.substr(home.size()));
    text.resize(std::min(text.size(), HOME_TEXT_CAPACITY - 1));
    if (text.size() <= DISPLAY_LENGTH) return text;
    const std::string_view tail = std::string_view(text).substr(text.rfind('/'));
    // Four characters and a tail of seven just fill the 11. /home/ann/backups/pads becomes
    // "~.../pads", while /home/ann/documents/archive, whose tail has eight, becomes "~/documents".
    if (tail.size() <= 7) return std::string("~...").append(tail);
    return text.substr(0, DISPLAY_LENGTH);
}

std::string shortened_display(std::string_view dir) {
    if (dir.size() <= DISPLAY_LENGTH) return std::string(dir);
    const std::size_t slash = dir.rfind('/');
    // The last component is kept if it takes at most 8 characters with its slash: /srv/data/pads
    // gives ".../pads", but /srv/archive/collection gives "/srv/arc...".
    if (slash != std::string_view::npos && dir.size() - slash <= 8)
        return std::string("...").append(dir.substr(slash));
    return std::string(dir.substr(0, 8)) + "...";
}

std::string directory_display(std::string_view path) {
    // Directory parts beyond 511 characters are cut, as the display buffer holds no more.
    const std::string dir = directory_of(path).substr(0, DISPLAY_DIR_CAPACITY - 1);
    // The order decides the text: a current pads directory on removable media or inside HOME gets
    // that form, not "pads".
    if (std::string text = removable_display(dir); !text.empty()) return text;
    if (std::string text = home_display(dir); !text.empty()) return text;
    if (dir == "." || dir == get_current_pads_dir()) return "pads";
    return shortened_display(dir);
}

}  // namespace

int detect_otp_thumb_drive(std::span<char> out) {
    return detect_otp_thumb_drive("", out);
}

// The root is simply put in front of each mount path, so an empty one searches the real mounts.
// When nothing is found, out is not written.
int detect_otp_thumb_drive(const std::string& root, std::span<char> out) {
    for (const mount_root& mount : MOUNT_ROOTS) {
        const std::string dir = root + mount.path;
        const std::string drive =
            mount.user_level ? find_drive_under_users(dir) : find_drive_in(dir, USER_DIR_CAPACITY);
        if (drive.empty()) continue;
        copy_out(drive, out);
        return 1;
    }
    return 0;
}

// A null path is handled as an empty one. Every form has at most 11 characters, so 12 bytes hold
// the whole text.
void get_directory_display(const char* pad_path, std::span<char> out) {
    copy_out(directory_display(pad_path == nullptr ? "" : pad_path), out);
}
