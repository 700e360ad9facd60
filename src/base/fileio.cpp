/*
 * Wraps POSIX descriptor calls so that callers see complete transfers, a single owner per
 * descriptor and files that appear under a name without replacing another. Reads and writes loop
 * over short transfers and interruptions, and the exact variants only compare the resulting count.
 * Temporary files take one of two routes: unnamed ones are created and later linked in, while
 * named ones are locked and then checked against their path. The sweep of leftovers relies on the
 * same lock and the same device and inode comparison, so creation and sweep must keep to the order
 * of lock first, compare second.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/fileio.h"

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the new one is taken over, or it would leak;
        // the self-assignment test keeps that close from hitting the descriptor being moved.
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

unique_fd::~unique_fd() {
    if (fd >= 0) ::close(fd);
}

bool unique_fd::close_checked() {
    const int descriptor = fd;
    // Given up before the close, so the destructor cannot close the same number again even when
    // close fails. An empty owner counts as success.
    fd = -1;
    return descriptor < 0 || ::close(descriptor) == 0;
}

read_result read_fully(int fd, std::uint8_t* data, std::size_t size) {
    read_result result;
    while (result.count < size) {
        const ssize_t got = ::read(fd, data + result.count, size - result.count);
        // An interrupted read transferred nothing and is repeated. Zero means end of file and
        // leaves failed unset, so a short count alone does not signal an error.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) result.failed = true;
        if (got <= 0) break;
        result.count += static_cast<std::size_t>(got);
    }
    return result;
}

bool read_exactly(int fd, std::uint8_t* data, std::size_t size) {
    return read_fully(fd, data, size).count == size;
}

read_result pread_fully(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    read_result result;
    while (result.count < size) {
        // The offset advances with the count: after 100 bytes from offset 4096 the next call asks
        // at 4196. The descriptor's own file position is neither used nor moved.
        const ssize_t got = ::pread(fd, data + result.count, size - result.count,
                                    static_cast<off_t>(offset + result.count));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) result.failed = true;
        if (got <= 0) break;
        result.count += static_cast<std::size_t>(got);
    }
    return result;
}

bool pread_exactly(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    return pread_fully(fd, data, size, offset).count == size;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        // A zero result also ends the loop, since repeating a write that makes no progress could
        // spin forever.
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

int disable_core_dumps() {
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0 ? 0 : 1;
}

unique_fd open_regular_file(const char* path, int flags, bool& not_regular) {
    not_regular = false;
    unique_fd fd(::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unique_fd{};
    if (!S_ISREG(st.st_mode)) {
        not_regular = true;
        // fstat succeeded here, so errno has to be set by hand for the caller.
        errno = EINVAL;
        return unique_fd{};
    }
    // Non-blocking only kept the open from waiting on a FIFO; reads of a file never block.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {
constexpr const char* PROC_FD_DIR = "/proc/self/fd";
}  // namespace

unique_fd create_unnamed_file(const char* dir) {
    // Without /proc the file could be neither read back by path nor linked in.
    if (::access(PROC_FD_DIR, X_OK) != 0) return unique_fd{};
    // O_EXCL is left out because with O_TMPFILE it would forbid linking the file in later.
    unique_fd fd(::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) ::fchmod(fd.get(), 0600);  // whatever the umask took away: a leftover is known by it
    return fd;
}

std::string unnamed_file_path(int fd) {
    return std::string(PROC_FD_DIR) + "/" + std::to_string(fd);
}

int link_unnamed_file(int fd, const std::string& path) {
    // AT_SYMLINK_FOLLOW makes the link go to the open file behind the /proc entry instead of to
    // the entry itself.
    if (::linkat(AT_FDCWD, unnamed_file_path(fd).c_str(), AT_FDCWD, path.c_str(),
                 AT_SYMLINK_FOLLOW) == 0)
        return 0;
    // A taken name is a final answer; other failures get a second try straight through the
    // descriptor.
    if (errno == EEXIST) return -1;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
}

namespace {
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

bool lock_exclusive(int fd) {
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return locked == 0;
}

int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors suggest that the flag is unsupported; any other is the real outcome of
    // the rename.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    // lstat rather than stat, so a dangling symbolic link at the target also counts as existing.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

bool lock_new_file(int fd, const char* path) {
    struct stat held {
    }, named{};
    // A sweep may have taken the file for a leftover between its creation and the lock.
    return lock_exclusive(fd) && ::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 &&
           same_file(held, named);
}

namespace {

// What the program's temporary files are: the user's own, private (0600), regular.
bool looks_like_own_temporary(const struct stat& st) {
    // The mask covers the set-id and sticky bits too, so a mode of 04600 does not match.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
}

}  // namespace

void remove_unlocked_files(const char* dir, bool (*is_temporary)(std::string_view name)) {
    unique_dir listing(::opendir(dir));
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!is_temporary(entry->d_name)) continue;
        const std::string path = std::string(dir) + "/" + entry->d_name;
        struct stat named {};
        // Looked at before opening: a file of someone else's is not even opened.
        if (::lstat(path.c_str(), &named) != 0 || !looks_like_own_temporary(named)) continue;
        bool not_regular = false;
        const unique_fd fd = open_regular_file(path.c_str(), O_RDONLY | O_NOFOLLOW, not_regular);
        // A lock that cannot be had at once marks a file still being written, which is skipped
        // rather than waited for.
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat held {};
        // Checked again under the lock, because the name may have come to mean another file since
        // the first look.
        if (::fstat(fd.get(), &held) == 0 && looks_like_own_temporary(held) &&
            ::lstat(path.c_str(), &named) == 0 && same_file(held, named))
            ::unlink(path.c_str());
    }
}

std::string directory_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // For "/x" the slash is at 0 and an empty prefix would be wrong; "a/b" gives "a".
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

void wipe(void* data, std::size_t size) {
    if (size > 0) explicit_bzero(data, size);
}
