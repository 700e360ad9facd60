#include "store/pad_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/fileio.h"
#include "base/flush_batch.h"
#include "base/printable.h"
#include "base/session.h"
#include "base/temporary_file.h"
#include "format/checksum_fold.h"
#include "store/user_dirs.h"

bool is_pad_file_name(std::string_view name) {
    return name.size() == PAD_FILE_NAME_LENGTH && name.find(".pad") != std::string_view::npos;
}

double usage_percentage(std::uint64_t used, std::uint64_t size) {
    if (size == 0) return 0.0;
    return static_cast<double>(used) / static_cast<double>(size) * 100.0;
}

namespace {

constexpr std::size_t STATE_RECORD_SIZE = 8;

std::string build_path(std::string_view checksum, const char* extension) {
    char path[PAD_PATH_CAPACITY];
    std::snprintf(path, sizeof path, "%s/%.*s%s", get_current_pads_dir(),
                  static_cast<int>(checksum.size()), checksum.data(), extension);
    return path;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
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

namespace {

std::uint64_t decode_record(const std::uint8_t* record) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < STATE_RECORD_SIZE; ++i)
        value |= static_cast<std::uint64_t>(record[i]) << (8 * i);
    return value;
}

void encode_record(std::uint64_t value, std::uint8_t* record) {
    for (std::size_t i = 0; i < STATE_RECORD_SIZE; ++i)
        record[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The first 8 bytes of an open record: OK, SHORT or FAILED.
state_status read_record_bytes(int fd, std::uint8_t* record) {
    const read_result r = pread_fully(fd, record, STATE_RECORD_SIZE, 0);
    if (r.failed) return state_status::FAILED;
    return r.count == STATE_RECORD_SIZE ? state_status::OK : state_status::SHORT;
}

}  // namespace

state_reading read_state_file(const std::string& state_path) {
    state_reading reading;
    bool not_regular = false;
    unique_fd fd = open_regular_file(state_path.c_str(), O_RDONLY | O_NOFOLLOW, not_regular);
    if (!fd) {
        reading.error = errno;
        reading.status = not_regular               ? state_status::NOT_REGULAR
                         : reading.error == ENOENT ? state_status::MISSING
                                                   : state_status::FAILED;
        return reading;
    }
    std::uint8_t record[STATE_RECORD_SIZE];
    reading.status = read_record_bytes(fd.get(), record);
    reading.error = errno;
    if (reading.status == state_status::OK) reading.offset = decode_record(record);
    return reading;
}

int read_state_offset(std::string_view checksum, std::uint64_t& offset) {
    const std::string path = get_pad_path(checksum).state_path;
    const state_reading reading = read_state_file(path);
    offset = reading.offset;
    switch (reading.status) {
        case state_status::OK:
        case state_status::MISSING:
            return 0;
        case state_status::NOT_REGULAR:
            std::fprintf(message_stream(), "Error: Not a regular file: %s\n",
                         printable_text(path).c_str());
            return 1;
        case state_status::SHORT:
            std::fprintf(message_stream(), "Error: Cannot read state file %s: %s\n",
                         printable_text(path).c_str(), "shorter than 8 bytes");
            return 1;
        case state_status::FAILED:
            break;
    }
    std::fprintf(message_stream(), "Error: Cannot read state file %s: %s\n",
                 printable_text(path).c_str(), std::strerror(reading.error));
    return 1;
}

int refuse_special_pad_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return 0;
    std::fprintf(message_stream(), "Error: Not a regular file: %s\n", printable_text(path).c_str());
    return 1;
}

namespace {

constexpr std::string_view STATE_TEMP_MARK = ".state.tmp.";

// "<checksum>.state.tmp.<unguessable>": a state file being replaced, or one a killed run left.
bool is_temporary_state_name(std::string_view name) {
    const std::size_t stem = CHECKSUM_HEX_LENGTH + STATE_TEMP_MARK.size();
    return name.size() > stem && is_valid_pad_checksum(name.substr(0, CHECKSUM_HEX_LENGTH)) &&
           name.substr(CHECKSUM_HEX_LENGTH, STATE_TEMP_MARK.size()) == STATE_TEMP_MARK &&
           is_temporary_file_name(name, name.substr(0, stem), "");
}

// A new file renamed over the old one, so a crash leaves one whole record or the other.
// 0, or the errno of the step that failed.
int replace_state_record(const std::string& state_path, const std::uint8_t* record) {
    const std::string name = state_path.substr(state_path.rfind('/') + 1) + ".tmp.";
    remove_unlocked_files(directory_of(state_path).c_str(), is_temporary_state_name);
    temporary_file temp(directory_of(state_path).c_str(), name.c_str(), "");
    if (!temp.created()) return errno != 0 ? errno : EIO;
    const bool written =
        temp.write_all(record, STATE_RECORD_SIZE) && ::fsync(temp.descriptor()) == 0;
    if (!written) return errno != 0 ? errno : EIO;
    // Renamed while its lock still keeps other runs' sweeps off it; the bytes are on disk.
    if (!temp.rename_to(state_path)) return errno != 0 ? errno : EIO;
    temp.close_descriptor();
    // The rename itself is not flushed: until the directory reaches the disk the old whole record
    // stands, and the used-bytes record, flushed before any pad byte leaves, is ahead of it.
    return 0;
}

// The 8 bytes written over the old ones: a hard-linked record keeps all its names at one
// offset, and a full file system that has no room for a replacement still takes them, as they
// need no new block. Eight bytes at the start of a file lie in one sector, which a disk writes
// whole. 0, or the errno of the failure.
int rewrite_state_in_place(const std::string& state_path, const std::uint8_t* record) {
    bool not_regular = false;
    unique_fd fd = open_regular_file(state_path.c_str(), O_WRONLY | O_NOFOLLOW, not_regular);
    if (!fd) return not_regular ? EINVAL : errno;
    struct stat st {};
    const bool written = pwrite_all(fd.get(), record, STATE_RECORD_SIZE, 0) &&
                         ::fstat(fd.get(), &st) == 0 &&
                         (st.st_size == STATE_RECORD_SIZE ||
                          ::ftruncate(fd.get(), STATE_RECORD_SIZE) == 0) &&
                         ::fdatasync(fd.get()) == 0;
    const int error = written ? 0 : (errno != 0 ? errno : EIO);
    if (!fd.close_checked() && written) return errno != 0 ? errno : EIO;
    return error;
}

// The replacement of a state file, written but not yet flushed; none when it cannot be made.
std::unique_ptr<temporary_file> written_state_replacement(const std::string& state_path,
                                                          const std::uint8_t* record) {
    const std::string name = state_path.substr(state_path.rfind('/') + 1) + ".tmp.";
    remove_unlocked_files(directory_of(state_path).c_str(), is_temporary_state_name);
    auto temp = std::make_unique<temporary_file>(directory_of(state_path).c_str(), name.c_str(), "");
    if (!temp->created() || !temp->write_all(record, STATE_RECORD_SIZE)) return nullptr;
    return temp;
}

void report_state_failure(int error) {
    std::fprintf(message_stream(), "Error: Failed to update state file: %s\n", std::strerror(error));
}

}  // namespace

// A symbolic link is never written through: a hostile drive could aim it anywhere.
int write_state_offset(std::string_view checksum, std::uint64_t offset, int& error) {
    const std::string state_path = get_pad_path(checksum).state_path;
    std::uint8_t record[STATE_RECORD_SIZE];
    encode_record(offset, record);
    struct stat st {};
    if (::lstat(state_path.c_str(), &st) != 0) {
        error = replace_state_record(state_path, record);
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (st.st_nlink > 1) {
        error = rewrite_state_in_place(state_path, record);
    } else {
        error = replace_state_record(state_path, record);
        // No replacement could be made (a full disk): the record there takes the new bytes.
        if (error != 0 && rewrite_state_in_place(state_path, record) == 0) error = 0;
    }
    return error == 0 ? 0 : 1;
}

int write_state_offset(std::string_view checksum, std::uint64_t offset) {
    int error = 0;
    return write_state_offset(checksum, offset, error);
}

int is_pad_unused(std::string_view checksum) {
    std::uint64_t offset = 0;
    if (read_state_offset(checksum, offset) != 0) return 0;
    return effective_pad_offset(offset, checksum) <= PAD_RESERVED_BYTES ? 1 : 0;
}

pad_open open_pad(std::string_view checksum, pad_handle& pad) {
    return open_pad_file(get_pad_path(checksum).pad_path, checksum, pad);
}

pad_state_lock::pad_state_lock(pad_handle&& owned) : owned_(std::move(owned)) {}

pad_state_lock::pad_state_lock(int borrowed_fd) : borrowed_fd_(borrowed_fd) {}

pad_state_lock::pad_state_lock(pad_state_lock&& other) noexcept
    : owned_(std::move(other.owned_)), borrowed_fd_(std::exchange(other.borrowed_fd_, -1)) {}

pad_state_lock::~pad_state_lock() {
    // An owned descriptor's lock goes with it; a borrowed one stays open, so it is unlocked.
    if (borrowed_fd_ >= 0) ::flock(borrowed_fd_, LOCK_UN);
}

namespace {

// An error line on messages, unless the caller prints its own.
void report_lock(std::FILE* messages, const std::string& line) {
    if (messages != nullptr) std::fprintf(messages, "%s\n", line.c_str());
}

// Locks the open pad; false after the error.
bool lock_and_check_name(const pad_handle& pad, std::FILE* messages) {
    if (!lock_exclusive(pad.fd.get())) {
        report_lock(messages, "Error: Cannot lock pad file");
        return false;
    }
    // Entropy addition renames the pad while holding this lock: a waiter that wakes up to
    // find the name gone must not take bytes from, or record state for, a pad now named
    // otherwise.
    if (!pad_still_named(pad)) {
        ::flock(pad.fd.get(), LOCK_UN);
        report_lock(messages, "Error: Pad file was renamed or deleted while waiting for its lock");
        return false;
    }
    return true;
}

}  // namespace

std::optional<pad_state_lock> lock_pad_state(std::string_view checksum, std::FILE* messages) {
    pad_handle pad;
    const pad_open opened = open_pad(checksum, pad);
    if (opened == pad_open::NOT_REGULAR) {
        report_lock(messages,
                    "Error: Not a regular file: " + printable_text(get_pad_path(checksum).pad_path));
        return std::nullopt;
    }
    if (opened != pad_open::OK) {
        report_lock(messages, "Error: Cannot lock pad file");
        return std::nullopt;
    }
    if (!lock_and_check_name(pad, messages)) return std::nullopt;
    return pad_state_lock(std::move(pad));
}

std::optional<pad_state_lock> lock_open_pad(const pad_handle& pad, std::FILE* messages) {
    if (!pad) {
        report_lock(messages, "Error: Cannot lock pad file");
        return std::nullopt;
    }
    if (!lock_and_check_name(pad, messages)) return std::nullopt;
    return pad_state_lock(pad.fd.get());
}

namespace {

constexpr const char* USED_RECORD_DIR = "/used";

// <data dir> and <data dir>/used, private to the user; true when the directory is there.
bool ensure_used_record_dir(const std::string& data_dir) {
    if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string used_dir = data_dir + USED_RECORD_DIR;
    if (::mkdir(used_dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(used_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string record_path_in(const std::string& data_dir, std::string_view checksum) {
    return data_dir + USED_RECORD_DIR + "/" + std::string(checksum);
}

unique_fd open_used_record(const std::string& data_dir, const std::string& path) {
    if (!ensure_used_record_dir(data_dir)) return unique_fd{};
    unique_fd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unique_fd{};
    return lock_exclusive(fd.get()) ? std::move(fd) : unique_fd{};
}

// The record's offset: an empty record (just created) holds 0; false when it cannot be read.
bool read_open_record(int fd, std::uint64_t& offset) {
    std::uint8_t record[STATE_RECORD_SIZE];
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    offset = 0;
    if (st.st_size == 0) return true;
    if (read_record_bytes(fd, record) != state_status::OK) return false;
    offset = decode_record(record);
    return true;
}

int report_record_failure(const std::string& path, std::FILE* messages = message_stream()) {
    std::fprintf(messages, "Error: Cannot update used-bytes record %s\n",
                 printable_text(path).c_str());
    return 1;
}

std::uint64_t read_record_at(const std::string& path) {
    bool not_regular = false;
    unique_fd fd = open_regular_file(path.c_str(), O_RDONLY | O_NOFOLLOW, not_regular);
    std::uint64_t offset = 0;
    if (!fd || !read_open_record(fd.get(), offset)) return 0;
    return offset;
}

}  // namespace

std::string used_record_path(std::string_view checksum) {
    const std::vector<std::string> dirs = user_data_directories();
    return dirs.empty() ? std::string() : record_path_in(dirs.front(), checksum);
}

std::uint64_t read_used_record(std::string_view checksum) {
    std::uint64_t offset = 0;
    for (const std::string& dir : user_data_directories())
        offset = std::max(offset, read_record_at(record_path_in(dir, checksum)));
    return offset;
}

void create_used_record(std::string_view checksum) {
    const std::vector<std::string> dirs = user_data_directories();
    if (dirs.empty()) return;
    const std::string path = record_path_in(dirs.front(), checksum);
    const unique_fd fd = open_used_record(dirs.front(), path);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size != 0) return;
    std::uint8_t record[STATE_RECORD_SIZE];
    encode_record(PAD_RESERVED_BYTES, record);
    // The bytes need no flush: a record that lost them reads as 0, below any offset in use.
    if (pwrite_all(fd.get(), record, STATE_RECORD_SIZE, 0)) sync_parent_directory(path);
}

std::uint64_t effective_pad_offset(std::uint64_t state_offset, std::string_view checksum) {
    return std::max(state_offset, read_used_record(checksum));
}

namespace {

// Every per-user record of the pad, locked in the order of the directories, so that two runs
// never hold one each while waiting for the other's. The primary one must be had; a record
// under another HOME that cannot even be created (HOME=/nonexistent) is left out.
bool lock_used_records(std::string_view checksum, std::vector<used_record_lock>& records,
                       std::FILE* messages) {
    const std::vector<std::string> dirs = user_data_directories();
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        std::string path = record_path_in(dirs[i], checksum);
        unique_fd fd = open_used_record(dirs[i], path);
        if (fd) {
            records.push_back(used_record_lock{std::move(path), std::move(fd)});
        } else if (i == 0) {
            if (messages != nullptr) report_record_failure(path, messages);
            return false;
        }
    }
    if (!records.empty()) return true;
    if (messages != nullptr) report_record_failure(used_record_path(checksum), messages);
    return false;
}

// The records' locks, then the pad's: the one given, or one the lock opens itself.
std::optional<pad_use_lock> lock_record_then_pad(std::string_view checksum,
                                                 const pad_handle* open, std::FILE* messages) {
    std::vector<used_record_lock> records;
    if (!lock_used_records(checksum, records, messages)) return std::nullopt;
    auto pad = open != nullptr ? lock_open_pad(*open, messages) : lock_pad_state(checksum, messages);
    if (!pad) return std::nullopt;
    return pad_use_lock{std::string(checksum), std::move(records), std::move(*pad)};
}

// Writes the offset into one open record and syncs it; false when either fails. A record of
// its full size takes the bytes in place: only they need the disk, not the times that changed
// with them, so no journal commit is waited for.
bool store_in_record(const used_record_lock& record, const std::uint8_t* bytes) {
    struct stat st {};
    const bool known = ::fstat(record.fd.get(), &st) == 0;
    const bool fresh = known && st.st_size == 0;
    const bool in_place = known && st.st_size == static_cast<off_t>(STATE_RECORD_SIZE);
    if (!pwrite_all(record.fd.get(), bytes, STATE_RECORD_SIZE, 0) ||
        (in_place ? ::fdatasync(record.fd.get()) : ::fsync(record.fd.get())) != 0)
        return false;
    if (fresh) sync_parent_directory(record.path);  // a new record's name survives a crash
    return true;
}

}  // namespace

std::optional<pad_use_lock> lock_pad_for_use(std::string_view checksum, std::FILE* messages) {
    return lock_record_then_pad(checksum, nullptr, messages);
}

std::optional<pad_use_lock> lock_pad_for_use(const pad_handle& pad, std::FILE* messages) {
    return lock_record_then_pad(pad.checksum, &pad, messages);
}

int read_pad_use_offset(const pad_use_lock& lock, std::uint64_t& offset) {
    std::uint64_t state = 0;
    if (read_state_offset(lock.checksum, state) != 0) return 1;
    std::uint64_t recorded = 0;
    for (const used_record_lock& record : lock.records) {
        std::uint64_t value = 0;
        if (!read_open_record(record.fd.get(), value)) return report_record_failure(record.path);
        recorded = std::max(recorded, value);
    }
    if (recorded > std::max(state, PAD_RESERVED_BYTES))
        std::fprintf(
            message_stream(),
            "Warning: This pad's bytes up to offset %lu were already taken (by another copy of "
            "it, or by an earlier run that did not finish); continuing from there\n",
            static_cast<unsigned long>(recorded));
    offset = std::max({state, recorded, PAD_RESERVED_BYTES});
    return 0;
}

bool write_used_record(const pad_use_lock& lock, std::uint64_t offset) {
    std::uint8_t record[STATE_RECORD_SIZE];
    encode_record(offset, record);
    for (const used_record_lock& held : lock.records)
        if (!store_in_record(held, record)) return false;
    return true;
}

int store_pad_use_offset(const pad_use_lock& lock, std::uint64_t offset) {
    std::uint8_t record[STATE_RECORD_SIZE];
    encode_record(offset, record);
    for (const used_record_lock& held : lock.records)
        if (!store_in_record(held, record)) return report_record_failure(held.path);
    int error = 0;
    if (write_state_offset(lock.checksum, offset, error) != 0) {
        report_state_failure(error);
        return 1;
    }
    return 0;
}

// Its usual replacement goes into the batch; a hard-linked state file, or one with no room for
// a replacement, is written at once as write_state_offset does.
int stage_state_file(std::string_view checksum, std::uint64_t offset, flush_batch& batch,
                     const std::function<void(int error)>& report) {
    const std::string state_path = get_pad_path(checksum).state_path;
    std::uint8_t record[STATE_RECORD_SIZE];
    encode_record(offset, record);
    struct stat st {};
    const bool exists = ::lstat(state_path.c_str(), &st) == 0;
    if (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        if (auto temp = written_state_replacement(state_path, record)) {
            batch.add_replacement(std::move(temp), state_path, true, [=](int error) {
                // No replacement could be flushed or renamed (a full disk): the record there
                // takes the new bytes.
                if (exists && rewrite_state_in_place(state_path, record) == 0) return true;
                report(error);
                return false;
            });
            return 0;
        }
    }
    int error = 0;
    if (write_state_offset(checksum, offset, error) == 0) return 0;
    report(error);
    return 1;
}

int stage_used_records(const pad_use_lock& lock, std::uint64_t offset, flush_batch& batch,
                       const std::function<void(const std::string& path)>& report) {
    std::uint8_t record[STATE_RECORD_SIZE];
    encode_record(offset, record);
    for (const used_record_lock& held : lock.records) {
        struct stat st {};
        const bool known = ::fstat(held.fd.get(), &st) == 0;
        const bool fresh = known && st.st_size == 0;
        const bool in_place = known && st.st_size == static_cast<off_t>(STATE_RECORD_SIZE);
        if (!pwrite_all(held.fd.get(), record, STATE_RECORD_SIZE, 0)) {
            report(held.path);
            return 1;
        }
        std::function<void()> after;
        if (fresh) after = [path = held.path] { sync_parent_directory(path); };
        batch.add_in_place(
            held.fd.get(), in_place, true,
            [report, path = held.path](int) {
                report(path);
                return false;
            },
            after);
    }
    return 0;
}

int stage_pad_use_offset(const pad_use_lock& lock, std::uint64_t offset, flush_batch& batch) {
    const auto record_failed = [](const std::string& path) { report_record_failure(path); };
    if (stage_used_records(lock, offset, batch, record_failed) != 0) return 1;
    return stage_state_file(lock.checksum, offset, batch, report_state_failure);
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

int rename_pad_files_safely(std::string_view old_checksum, std::string_view new_checksum) {
    const pad_file_paths old_paths = get_pad_path(old_checksum);
    const pad_file_paths new_paths = get_pad_path(new_checksum);
    if (path_exists(new_paths.pad_path)) {
        std::fprintf(message_stream(), "Error: New pad file already exists: %s\n",
                     printable_text(new_paths.pad_path).c_str());
        return PAD_RENAME_TARGET_EXISTS;
    }
    if (rename_no_replace(old_paths.pad_path, new_paths.pad_path) != 0) {
        if (errno == EEXIST) {
            std::fprintf(message_stream(), "Error: New pad file already exists: %s\n",
                         printable_text(new_paths.pad_path).c_str());
            return PAD_RENAME_TARGET_EXISTS;
        }
        std::fprintf(message_stream(), "Error: Failed to rename pad file from %s to %s\n",
                     printable_text(old_paths.pad_path).c_str(),
                     printable_text(new_paths.pad_path).c_str());
        return PAD_RENAME_FAILED;
    }
    if (!path_exists(old_paths.state_path)) return PAD_RENAMED;
    if (::rename(old_paths.state_path.c_str(), new_paths.state_path.c_str()) == 0)
        return PAD_RENAMED;
    std::fprintf(message_stream(),
                 "Warning: Failed to rename state file, but pad file was renamed successfully\n");
    ::rename(new_paths.pad_path.c_str(), old_paths.pad_path.c_str());
    return PAD_RENAME_STATE_FAILED;
}

namespace {

void print_target_exists(const std::string& pad_path) {
    std::fprintf(message_stream(), "Error: New pad file already exists: %s\n",
                 printable_text(pad_path).c_str());
}

}  // namespace

// The copy takes the pad's own name: linked under a name of its own first, then renamed over
// the pad in one step.
int replace_pad_under_its_name(const std::string& pad_path, int copy_fd) {
    const std::string unique = unguessable_part();
    const std::string linked = directory_of(pad_path) + "/.otp-" + unique + ".tmp";
    if (unique.empty() || link_unnamed_file(copy_fd, linked) != 0) {
        std::fprintf(message_stream(), "Error: Failed to rename pad file from %s to %s\n",
                    printable_text(pad_path).c_str(), printable_text(pad_path).c_str());
        return PAD_RENAME_FAILED;
    }
    if (::rename(linked.c_str(), pad_path.c_str()) != 0) {
        std::fprintf(message_stream(), "Error: Failed to rename pad file from %s to %s\n",
                    printable_text(linked).c_str(), printable_text(pad_path).c_str());
        ::unlink(linked.c_str());
        return PAD_RENAME_FAILED;
    }
    sync_parent_directory(pad_path);
    return PAD_RENAMED;
}

int replace_pad_with_copy(std::string_view old_checksum, int copy_fd,
                          std::string_view new_checksum) {
    if (old_checksum == new_checksum)
        return replace_pad_under_its_name(get_pad_path(old_checksum).pad_path, copy_fd);
    const pad_file_paths old_paths = get_pad_path(old_checksum);
    const pad_file_paths new_paths = get_pad_path(new_checksum);
    if (path_exists(new_paths.pad_path)) {
        print_target_exists(new_paths.pad_path);
        return PAD_RENAME_TARGET_EXISTS;
    }
    if (link_unnamed_file(copy_fd, new_paths.pad_path) != 0) {
        if (errno == EEXIST) {
            print_target_exists(new_paths.pad_path);
            return PAD_RENAME_TARGET_EXISTS;
        }
        std::fprintf(message_stream(), "Error: Failed to rename pad file from %s to %s\n",
                    printable_text(old_paths.pad_path).c_str(),
                    printable_text(new_paths.pad_path).c_str());
        return PAD_RENAME_FAILED;
    }
    // From here both pads are whole under their own names; the new one's name must reach the
    // disk before the old one goes.
    sync_parent_directory(new_paths.pad_path);
    if (path_exists(old_paths.state_path) &&
        ::rename(old_paths.state_path.c_str(), new_paths.state_path.c_str()) != 0) {
        std::fprintf(
            message_stream(),
            "Warning: Failed to rename state file, but pad file was renamed successfully\n");
        ::unlink(new_paths.pad_path.c_str());
        return PAD_RENAME_STATE_FAILED;
    }
    ::unlink(old_paths.pad_path.c_str());
    sync_parent_directory(new_paths.pad_path);
    return PAD_RENAMED;
}
