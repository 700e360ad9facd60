/*
 * Opens a pad file once and keeps its descriptor beside an fstat snapshot, which later checks
 * compare with the file as it is now. open_pad_file fills the handle; pad_unchanged_since_open
 * asks whether the open file changed, pad_still_named whether the path still leads to it. An
 * unchanged snapshot proves unchanged bytes only where pad_change_times_reliable holds, so the two
 * answers belong together. read_pad_at goes through the descriptor and does not look at the path.
 */
#include "store/pad_handle.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace {

// Kinds whose every write, a write through a shared mapping too, moves the change time.
constexpr unsigned long RELIABLE_KINDS[] = {
    EXT4_SUPER_MAGIC,  // ext2, ext3 and ext4 share it
    XFS_SUPER_MAGIC,
    BTRFS_SUPER_MAGIC,
    F2FS_SUPER_MAGIC,
};

}  // namespace

pad_open open_pad_file(const std::string& path, std::string_view checksum, pad_handle& pad) {
    pad = pad_handle{};
    // Looked at before opening, so no device is ever opened; the descriptor's own status below
    // is what counts.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return errno == ENOENT ? pad_open::MISSING : pad_open::FAILED;
    if (!S_ISREG(named.st_mode)) return pad_open::NOT_REGULAR;
    bool not_regular = false;
    unique_fd fd = open_regular_file(path.c_str(), O_RDONLY, not_regular);
    if (not_regular) return pad_open::NOT_REGULAR;
    if (!fd) return errno == ENOENT ? pad_open::MISSING : pad_open::FAILED;
    // The descriptor is moved in last, after fstat has succeeded, so a handle that tests true has
    // its snapshot and one left by a failure tests false.
    if (::fstat(fd.get(), &pad.identity) != 0) return pad_open::FAILED;
    pad.checksum = std::string(checksum);
    pad.path = path;
    pad.fd = std::move(fd);
    return pad_open::OK;
}

bool same_file_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool pad_unchanged_since_open(const pad_handle& pad) {
    struct stat now {};
    return pad && ::fstat(pad.fd.get(), &now) == 0 && same_file_identity(pad.identity, now);
}

// Only device and inode count here: bytes written into the pad leave the answer true, while
// another file renamed onto the path makes it false.
bool pad_still_named(const pad_handle& pad) {
    struct stat named {};
    return pad && ::stat(pad.path.c_str(), &named) == 0 && named.st_dev == pad.identity.st_dev &&
           named.st_ino == pad.identity.st_ino;
}

namespace {

bool is_reliable_kind(const struct statfs& fs) {
    const auto kind = static_cast<unsigned long>(fs.f_type);
    for (const unsigned long reliable : RELIABLE_KINDS)
        if (kind == reliable) return true;
    return false;
}

}  // namespace

bool pad_change_times_reliable(const pad_handle& pad) {
    struct statfs fs {};
    return pad && ::fstatfs(pad.fd.get(), &fs) == 0 && is_reliable_kind(fs);
}

bool change_times_reliable_at(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && is_reliable_kind(fs);
}

pad_bytes_read read_pad_at(const pad_handle& pad, std::uint64_t offset,
                           std::span<std::uint8_t> out) {
    // File offsets are signed: with a 64-bit off_t, 2^63 would turn negative in the conversion, so
    // it is refused before the read.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return pad_bytes_read::OUT_OF_RANGE;
    return pread_exactly(pad.fd.get(), out.data(), out.size(), offset) ? pad_bytes_read::OK
                                                                       : pad_bytes_read::SHORT;
}
