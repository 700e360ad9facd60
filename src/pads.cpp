#include "pads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state.h"
#include "util.h"

namespace {

constexpr std::size_t STATE_RECORD_SIZE = 8;
// Attempts at a fresh temporary name before giving up (stale files of dead processes).
constexpr int TEMP_NAME_ATTEMPTS = 100;

std::string build_path(std::string_view checksum, const char* extension) {
    char path[PAD_PATH_CAPACITY];
    std::snprintf(path, sizeof path, "%s/%.*s%s", get_current_pads_dir(),
                  static_cast<int>(checksum.size()), checksum.data(), extension);
    return path;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// A new file beside `path`, created exclusively; its name is stored in `temp_path`.
unique_fd create_beside(const std::string& path, std::string& temp_path) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        temp_path = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        unique_fd fd(::open(temp_path.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd || errno != EEXIST) return fd;
    }
    return unique_fd{};
}

void sync_directory(const char* dir) {
    unique_fd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems refuse fsync on a directory; the rename has happened regardless.
    if (fd) ::fsync(fd.get());
}

}  // namespace

pad_file_paths get_pad_path(std::string_view checksum) {
    return pad_file_paths{build_path(checksum, ".pad"), build_path(checksum, ".state")};
}

int ensure_pads_directory() {
    const char* dir = get_current_pads_dir();
    struct stat st {};
    if (::stat(dir, &st) != 0) {
        if (::mkdir(dir, 0755) == 0) return 0;
        const int error = errno;
        // Another process may have created it since the status query.
        if (error == EEXIST && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        std::fprintf(stderr, "Failed to create pads directory: %s\n", std::strerror(error));
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "Pads path exists but is not a directory\n");
        return -1;
    }
    return 0;
}

int read_state_offset(std::string_view checksum, std::uint64_t& offset) {
    offset = 0;
    unique_fd fd(::open(get_pad_path(checksum).state_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    std::uint8_t record[STATE_RECORD_SIZE];
    std::size_t have = 0;
    while (have < sizeof record) {
        const ssize_t got = ::read(fd.get(), record + have, sizeof record - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        have += static_cast<std::size_t>(got);
    }
    for (std::size_t i = 0; i < sizeof record; ++i)
        offset |= static_cast<std::uint64_t>(record[i]) << (8 * i);
    return 0;
}

int write_state_offset(std::string_view checksum, std::uint64_t offset) {
    const std::string state_path = get_pad_path(checksum).state_path;
    std::uint8_t record[STATE_RECORD_SIZE];
    for (std::size_t i = 0; i < sizeof record; ++i)
        record[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    std::string temp_path;
    unique_fd fd = create_beside(state_path, temp_path);
    if (!fd) return 1;
    const bool written = write_all(fd.get(), record, sizeof record) && ::fsync(fd.get()) == 0;
    if (!fd.close_checked() || !written ||
        ::rename(temp_path.c_str(), state_path.c_str()) != 0) {
        ::unlink(temp_path.c_str());
        return 1;
    }
    sync_directory(get_current_pads_dir());
    return 0;
}

int is_pad_unused(std::string_view checksum) {
    std::uint64_t offset = 0;
    read_state_offset(checksum, offset);
    return offset <= PAD_RESERVED_BYTES ? 1 : 0;
}

std::optional<pad_state_lock> lock_pad_state(std::string_view checksum) {
    unique_fd fd(::open(get_pad_path(checksum).pad_path.c_str(), O_RDONLY | O_CLOEXEC));
    int locked = -1;
    if (fd) {
        while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    if (locked != 0) {
        std::printf("Error: Cannot lock pad file\n");
        return std::nullopt;
    }
    return pad_state_lock(std::move(fd));
}
