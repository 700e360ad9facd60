#include "pads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "crypto.h"
#include "state.h"
#include "ui.h"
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

// A new file beside `path`, created exclusively; its name is stored in `temp_path`.
unique_fd create_beside(const std::string& path, std::string& temp_path) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        temp_path = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        unique_fd fd(
            ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd || errno != EEXIST) return fd;
    }
    return unique_fd{};
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Renames without ever replacing an existing target. Falls back to a checked plain rename
// on file systems that do not support the no-replace flag.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (path_exists(to)) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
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

namespace {

// A new file renamed over the old one, so a crash leaves one whole record or the other.
int replace_state_record(const std::string& state_path, const std::uint8_t* record) {
    std::string temp_path;
    unique_fd fd = create_beside(state_path, temp_path);
    if (!fd) return 1;
    const bool written = write_all(fd.get(), record, STATE_RECORD_SIZE) && ::fsync(fd.get()) == 0;
    if (!fd.close_checked() || !written || ::rename(temp_path.c_str(), state_path.c_str()) != 0) {
        ::unlink(temp_path.c_str());
        return 1;
    }
    sync_parent_directory(state_path);
    return 0;
}

// A rename would split a hard-linked record from its other names: those keep the old offset.
int overwrite_state_record(const std::string& state_path, const std::uint8_t* record) {
    unique_fd fd(::open(state_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return 1;
    const bool written = write_all(fd.get(), record, STATE_RECORD_SIZE) &&
                         ::ftruncate(fd.get(), STATE_RECORD_SIZE) == 0 && ::fsync(fd.get()) == 0;
    return fd.close_checked() && written ? 0 : 1;
}

}  // namespace

// Written where the links lead, so pads directories sharing one pad share its offset too.
int write_state_offset(std::string_view checksum, std::uint64_t offset) {
    const std::optional<std::string> state_path =
        resolve_symlinks(get_pad_path(checksum).state_path);
    if (!state_path) return 1;
    std::uint8_t record[STATE_RECORD_SIZE];
    for (std::size_t i = 0; i < sizeof record; ++i)
        record[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    struct stat st {};
    if (::lstat(state_path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
        return overwrite_state_record(*state_path, record);
    return replace_state_record(*state_path, record);
}

int is_pad_unused(std::string_view checksum) {
    std::uint64_t offset = 0;
    read_state_offset(checksum, offset);
    return offset <= PAD_RESERVED_BYTES ? 1 : 0;
}

std::optional<pad_state_lock> lock_pad_state(std::string_view checksum) {
    const std::string pad_path = get_pad_path(checksum).pad_path;
    unique_fd fd(::open(pad_path.c_str(), O_RDONLY | O_CLOEXEC));
    int locked = -1;
    if (fd) {
        while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    struct stat held {};
    if (locked != 0 || ::fstat(fd.get(), &held) != 0) {
        std::printf("Error: Cannot lock pad file\n");
        return std::nullopt;
    }
    // Entropy addition renames the pad while holding this lock: a waiter that wakes up to
    // find the name gone must not take bytes from, or record state for, a pad now named
    // otherwise.
    struct stat named {};
    if (::stat(pad_path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
        std::printf("Error: Pad file was renamed or deleted while waiting for its lock\n");
        return std::nullopt;
    }
    return pad_state_lock(std::move(fd));
}

int rename_pad_files_safely(std::string_view old_checksum, std::string_view new_checksum) {
    const pad_file_paths old_paths = get_pad_path(old_checksum);
    const pad_file_paths new_paths = get_pad_path(new_checksum);
    if (path_exists(new_paths.pad_path)) {
        std::printf("Error: New pad file already exists: %s\n",
                    printable_text(new_paths.pad_path).c_str());
        return 1;
    }
    if (rename_no_replace(old_paths.pad_path, new_paths.pad_path) != 0) {
        if (errno == EEXIST) {
            std::printf("Error: New pad file already exists: %s\n",
                        printable_text(new_paths.pad_path).c_str());
            return 1;
        }
        std::printf("Error: Failed to rename pad file from %s to %s\n",
                    printable_text(old_paths.pad_path).c_str(),
                    printable_text(new_paths.pad_path).c_str());
        return 2;
    }
    if (!path_exists(old_paths.state_path)) return 0;
    if (::rename(old_paths.state_path.c_str(), new_paths.state_path.c_str()) == 0) return 0;
    std::printf("Warning: Failed to rename state file, but pad file was renamed successfully\n");
    ::rename(new_paths.pad_path.c_str(), old_paths.pad_path.c_str());
    return 3;
}

int show_pad_info(std::string_view checksum) {
    constexpr double GIGABYTE = 1073741824.0;
    const pad_file_paths paths = get_pad_path(checksum);
    struct stat st {};
    if (::stat(paths.pad_path.c_str(), &st) != 0) {
        std::printf("Pad not found: %.*s\n", static_cast<int>(checksum.size()), checksum.data());
        return 1;
    }
    std::uint64_t used = 0;
    read_state_offset(checksum, used);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    print_centered_header("Pad Information", 0);
    std::printf("ChkSum: %.*s\n", static_cast<int>(checksum.size()), checksum.data());
    std::printf("File: %s\n", printable_text(paths.pad_path).c_str());
    std::printf("Total size: %.2f GB (%lu bytes)\n", static_cast<double>(size) / GIGABYTE, size);
    std::printf("Used: %.2f GB (%lu bytes)\n", static_cast<double>(used) / GIGABYTE, used);
    // A damaged state file may claim more than the pad holds; nothing then remains.
    const std::uint64_t remaining = used > size ? 0 : size - used;
    std::printf("Remaining: %.2f GB (%lu bytes)\n", static_cast<double>(remaining) / GIGABYTE,
                remaining);
    std::printf("Usage: %.1f%%\n", static_cast<double>(used) / static_cast<double>(size) * 100.0);
    return 0;
}

namespace {

constexpr std::size_t GENERATE_CHUNK = 1024 * 1024;  // divides the progress step
constexpr std::uint64_t GENERATE_PROGRESS_STEP = 64ULL * 1024 * 1024;
constexpr double BYTES_PER_GB = 1073741824.0;

// "temp_<time>_<pid>_<n>.pad", created exclusively and private to the user; never 68 long.
unique_fd create_temporary_pad(std::string& temp_path) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        char path[PAD_PATH_CAPACITY];
        std::snprintf(path, sizeof path, "%s/temp_%ld_%ld_%u.pad", get_current_pads_dir(),
                      static_cast<long>(std::time(nullptr)), static_cast<long>(::getpid()),
                      counter++);
        temp_path = path;
        unique_fd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd || errno != EEXIST) return fd;
    }
    return unique_fd{};
}

bool pwrite_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

// Reads exactly size bytes of the random source for the pad bytes at offset. A device is a
// stream that threads may share; a regular file (a test's fixed source) stands for a stream
// and is read at the offset, so the pad holds its bytes in order whatever the threads do.
bool read_random(int fd, bool positional, std::uint8_t* data, std::size_t size,
                 std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = positional ? ::pread(fd, data, size, static_cast<off_t>(offset))
                                       : ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

enum class fill_failure { none, read, write };

// What the threads filling one temporary file share.
struct random_fill {
    int random_fd;
    bool positional;
    int pad_fd;
    shared_progress& progress;
    std::atomic<fill_failure> failure{fill_failure::none};
};

// Fills pad bytes [begin, end) chunk by chunk; stops early once any thread has failed.
void fill_region(random_fill& fill, std::uint64_t begin, std::uint64_t end) {
    page_buffer buffer(GENERATE_CHUNK);
    for (std::uint64_t at = begin; at < end && fill.failure.load() == fill_failure::none;) {
        const auto chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(GENERATE_CHUNK, end - at));
        fill_failure failed = fill_failure::none;
        if (!read_random(fill.random_fd, fill.positional, buffer.data(), chunk, at))
            failed = fill_failure::read;
        else if (!pwrite_all(fill.pad_fd, buffer.data(), chunk, at))
            failed = fill_failure::write;
        if (failed != fill_failure::none) {
            fill_failure expected = fill_failure::none;
            fill.failure.compare_exchange_strong(expected, failed);
            return;
        }
        at += chunk;
        fill.progress.add(chunk);
    }
}

// Disjoint pieces of whole chunks, taken in turn by the workers.
void fill_regions(random_fill& fill, std::uint64_t size, unsigned workers) {
    const std::uint64_t piece = bulk_piece_size(size, workers, GENERATE_CHUNK);
    const auto pieces = static_cast<std::size_t>((size + piece - 1) / piece);
    run_bulk_pieces(pieces, workers, [&](std::size_t i) {
        fill_region(fill, i * piece, std::min(size, (i + 1) * piece));
    });
}

// Fills the temporary file with size random bytes; prints its own error.
bool fill_from_random(int random_fd, int pad_fd, std::uint64_t size, int display,
                      unsigned workers) {
    struct stat st {};
    const bool positional = ::fstat(random_fd, &st) == 0 && S_ISREG(st.st_mode);
    shared_progress progress(display != 0, size, std::time(nullptr), GENERATE_PROGRESS_STEP);
    if (display) std::printf("Generating pad...\n");
    random_fill fill{random_fd, positional, pad_fd, progress};
    fill_regions(fill, size, workers == 0 ? bulk_worker_count(size) : workers);
    switch (fill.failure.load()) {
        case fill_failure::read:
            std::printf("Error: Failed to read from %s\n", RANDOM_DEVICE_PATH);
            return false;
        case fill_failure::write:
            std::printf("Error: Failed to write to pad file\n");
            return false;
        case fill_failure::none:
            break;
    }
    progress.finish();
    return true;
}

// Random fill into a fresh temporary file; an empty path on failure (nothing left behind).
std::string write_random_temporary(std::uint64_t size, int display, const char* random_device,
                                   unsigned workers) {
    unique_fd random_fd(::open(random_device, O_RDONLY | O_CLOEXEC));
    if (!random_fd) {
        std::printf("Error: Cannot open %s\n", RANDOM_DEVICE_PATH);
        return {};
    }
    std::string temp_path;
    unique_fd pad_fd = create_temporary_pad(temp_path);
    if (!pad_fd) {
        std::printf("Error: Cannot create temporary pad file %s\n",
                    printable_text(temp_path).c_str());
        return {};
    }
    bool filled = fill_from_random(random_fd.get(), pad_fd.get(), size, display, workers);
    if (filled && !pad_fd.close_checked()) {
        std::printf("Error: Failed to write to pad file\n");
        filled = false;
    }
    if (!filled) {
        ::unlink(temp_path.c_str());
        return {};
    }
    return temp_path;
}

void print_generation_summary(const pad_file_paths& paths, const std::string& checksum,
                              std::uint64_t size, bool read_only) {
    std::printf("Generated pad: %s (%.2f GB)\n", printable_text(paths.pad_path).c_str(),
                static_cast<double>(size) / BYTES_PER_GB);
    std::printf("Pad checksum: %s\n", checksum.c_str());
    std::printf("State file: %s\n", printable_text(paths.state_path).c_str());
    if (read_only) std::printf("Pad file set to read-only\n");
    std::printf("Use 'Add entropy' in Pads menu to enhance randomness.\n");
}

}  // namespace

int generate_pad(std::uint64_t size_bytes, int display) {
    return generate_pad(size_bytes, display, RANDOM_DEVICE_PATH);
}

int generate_pad(std::uint64_t size_bytes, int display, const char* random_device) {
    return generate_pad(size_bytes, display, random_device, 0);
}

int generate_pad(std::uint64_t size_bytes, int display, const char* random_device,
                 unsigned workers) {
    if (ensure_pads_directory() != 0) {
        std::printf("Error: Cannot create pads directory\n");
        return 1;
    }
    const std::string temp_path =
        write_random_temporary(size_bytes, display, random_device, workers);
    if (temp_path.empty()) return 1;
    if (display) std::printf("Calculating pad checksum...\n");
    std::string checksum;
    if (calculate_checksum_with_progress(temp_path, checksum, display, size_bytes, workers) != 0) {
        std::printf("Error: Cannot calculate pad checksum\n");
        ::unlink(temp_path.c_str());
        return 1;
    }
    const pad_file_paths paths = get_pad_path(checksum);
    if (rename_no_replace(temp_path, paths.pad_path) != 0) {
        std::printf("Error: Cannot rename temporary pad file to final name\n");
        ::unlink(temp_path.c_str());
        return 1;
    }
    const bool read_only = ::chmod(paths.pad_path.c_str(), 0400) == 0;
    if (!read_only) std::printf("Warning: Cannot set pad file to read-only\n");
    if (write_state_offset(checksum, PAD_RESERVED_BYTES) != 0) {
        std::printf("Error: Failed to create state file\n");
        ::unlink(paths.pad_path.c_str());
        return 1;
    }
    print_generation_summary(paths, checksum, size_bytes, read_only);
    if (get_interactive_mode()) print_centered_header("Pad Generation Complete", 1);
    return 0;
}
