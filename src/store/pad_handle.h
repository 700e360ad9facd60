// One pad file, opened once: its content check, its lock and every read of its bytes go
// through the one descriptor, so a file put under the pad's name meanwhile is never read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/fileio.h"

struct pad_handle {
    std::string checksum;  // the name the pad was opened under
    std::string path;
    unique_fd fd;
    struct stat identity {};  // as fstat saw the file when it was opened

    explicit operator bool() const { return static_cast<bool>(fd); }
    std::uint64_t size() const { return static_cast<std::uint64_t>(identity.st_size); }
};

enum class pad_open { OK, MISSING, NOT_REGULAR, FAILED };
// Opens path read-only for the pad named checksum, never waiting on a FIFO and never opening a
// device: whatever the path leads to must be a regular file, else NOT_REGULAR. MISSING when
// there is no file, FAILED (errno set) for any other failure. Prints nothing.
pad_open open_pad_file(const std::string& path, std::string_view checksum, pad_handle& pad);

// True when the file open in pad still has the identity it was opened with: same inode, size,
// modification and change times.
bool pad_unchanged_since_open(const pad_handle& pad);
// True when the pad's path still names the open file (it was not renamed, replaced or deleted).
bool pad_still_named(const pad_handle& pad);
// True on file systems where every write to a file moves its change time, so an unchanged
// identity proves unchanged content; false on those where a write through a shared mapping
// does not (tmpfs, ramfs, FAT, exFAT) and on unknown kinds.
bool pad_change_times_reliable(const pad_handle& pad);
// The same for the file system that holds path.
bool change_times_reliable_at(const std::string& path);
// True when two statuses show one file with the same size and times.
bool same_file_identity(const struct stat& a, const struct stat& b);

enum class pad_bytes_read { OK, OUT_OF_RANGE, SHORT };
// Fills out with the pad's bytes from offset through its descriptor; OUT_OF_RANGE when offset
// is past what a file offset can hold, SHORT at an early end or a read error.
pad_bytes_read read_pad_at(const pad_handle& pad, std::uint64_t offset,
                           std::span<std::uint8_t> out);
