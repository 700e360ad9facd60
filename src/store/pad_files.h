// The pad store's files: pad and state file paths, the used-bytes record, locks and renames.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "base/flush_batch.h"
#include "base/session.h"
#include "store/pad_handle.h"

inline constexpr std::size_t PAD_FILE_NAME_LENGTH = 68;  // checksum and ".pad"

// A directory entry is taken for a pad file when its name has 68 characters and holds ".pad".
bool is_pad_file_name(std::string_view name);

// The share of a pad used, in percent; an empty pad file has used nothing.
double usage_percentage(std::uint64_t used, std::uint64_t size);

// Pad files and state files.
inline constexpr std::size_t PAD_PATH_CAPACITY = 1024;   // paths are cut at 1023 characters
inline constexpr std::uint64_t PAD_RESERVED_BYTES = 32;  // first offset usable as key material

// The two files of a pad: "<dir>/<checksum>.pad" and "<dir>/<checksum>.state".
struct pad_file_paths {
    std::string pad_path;
    std::string state_path;
};

// Both paths in the current pads directory, each cut to PAD_PATH_CAPACITY - 1 characters.
pad_file_paths get_pad_path(std::string_view checksum);
// 0 when the current pads directory exists or was created; -1 (message on stderr) otherwise.
int ensure_pads_directory();
// What reading a state file found, without a word printed.
enum class state_status { OK, MISSING, NOT_REGULAR, SHORT, FAILED };
struct state_reading {
    state_status status = state_status::MISSING;
    int error = 0;  // errno of a failed open or read
    std::uint64_t offset = 0;
};
// Never follows a symbolic link and never waits on a FIFO.
state_reading read_state_file(const std::string& state_path);
// 0 with the offset (0 when there is no state file); 1 after "Error: Cannot read state file
// %s: %s" or "Error: Not a regular file: %s" for a state file that exists but cannot be used.
int read_state_offset(std::string_view checksum, std::uint64_t& offset);
// 0 on success, 1 on failure. Replaces the state file atomically (new file, flush, rename);
// a hard-linked one is rewritten in place; a symbolic link or special file is refused.
int write_state_offset(std::string_view checksum, std::uint64_t offset);
// The same, with error set to the errno of a failure. Where no replacement can be made (a full
// disk), an existing state file is rewritten in place instead.
int write_state_offset(std::string_view checksum, std::uint64_t offset, int& error);
// 1 when the pad's offset (the larger of state file and used-bytes record) is at most 32;
// 0 when it is beyond, or the state file cannot be read.
int is_pad_unused(std::string_view checksum);
// "Error: Not a regular file: %s" and 1 when path exists and is not a regular file; else 0.
int refuse_special_pad_file(const std::string& path);

// The per-user records of used pad bytes, shared by every copy of a pad on this machine: one
// in each per-user data directory (user_dirs.h), 8 bytes in the state file's format.
// The primary one, "<real user's home>/.otp/used/<checksum>"; empty when no directory is known.
std::string used_record_path(std::string_view checksum);
// The largest offset the records hold; 0 when they are missing or cannot be read.
std::uint64_t read_used_record(std::string_view checksum);
// For a new pad: its record, holding 32, with the record's name flushed to disk, so that the
// pad's first encryption has no new name to flush. Best effort and silent; a record already
// there is left as it is.
void create_used_record(std::string_view checksum);
// The offset shown and counted for a pad: the larger of state offset and record.
std::uint64_t effective_pad_offset(std::uint64_t state_offset, std::string_view checksum);
// What rename_pad_files_safely did, each after its own message but the first.
enum pad_rename_result : int {
    PAD_RENAMED = 0,               // both files renamed (or the pad, where it had no state file)
    PAD_RENAME_TARGET_EXISTS = 1,  // a pad of the new checksum is there; nothing renamed
    PAD_RENAME_FAILED = 2,         // the pad could not be renamed; nothing renamed
    PAD_RENAME_STATE_FAILED = 3,   // the state file could not be renamed; the pad's rename undone
};
// Renames a pad and its state file to those of new_checksum: a pad_rename_result.
int rename_pad_files_safely(std::string_view old_checksum, std::string_view new_checksum);
// Gives a pad's complete copy (an unnamed file at copy_fd, on disk) the name of new_checksum,
// moves the state file along and only then removes the old pad, so that at every point the
// old pad is whole under its name or the new one under its own. A pad_rename_result with the
// messages of rename_pad_files_safely; on failure the old pad and its state file are as before.
// With the same checksum the copy replaces the pad under its name, in one rename.
int replace_pad_with_copy(std::string_view old_checksum, int copy_fd,
                          std::string_view new_checksum);

// Opens the pad of that checksum in the current pads directory (see open_pad_file).
pad_open open_pad(std::string_view checksum, pad_handle& pad);

// Pad state lock: one encryption at a time takes pad bytes from a pad.
// Exclusive advisory lock on the pad file's open descriptor, released on destruction. The pad
// file is never replaced while it is in use, unlike the state file, so every process locks the
// same inode.
class pad_state_lock {
   public:
    // The lock held on a handle of the lock's own, which it closes at the end.
    explicit pad_state_lock(pad_handle&& owned);
    // The lock held on the descriptor of a handle the caller keeps open for longer.
    explicit pad_state_lock(int borrowed_fd);
    pad_state_lock(pad_state_lock&& other) noexcept;
    pad_state_lock& operator=(pad_state_lock&&) = delete;
    pad_state_lock(const pad_state_lock&) = delete;
    ~pad_state_lock();
    // The pad the lock holds, when it opened it itself.
    const pad_handle& owned_pad() const { return owned_; }

   private:
    pad_handle owned_;
    int borrowed_fd_ = -1;
};
// Waits for the lock of the pad; nullopt after "Error: Not a regular file: %s" or "Error:
// Cannot lock pad file" when the pad file cannot be opened or locked, or after its own error
// when, once the lock is held, the pad's path no longer names the locked file (the pad was
// renamed or deleted meanwhile). Entropy addition holds it from mixing until the pad has its
// new name. The errors go to messages; nullptr prints none, for a caller that goes on with a
// warning of its own.
std::optional<pad_state_lock> lock_pad_state(std::string_view checksum,
                                             std::FILE* messages = message_stream());
// The same lock on a pad already open: the errors after its lock is held.
std::optional<pad_state_lock> lock_open_pad(const pad_handle& pad,
                                            std::FILE* messages = message_stream());

// Both locks an operation that hands out pad bytes holds: the used-bytes record first, then
// the pad, always in that order.
struct used_record_lock {
    std::string path;
    unique_fd fd;
};
struct pad_use_lock {
    std::string checksum;
    std::vector<used_record_lock> records;  // the primary directory's first
    pad_state_lock pad;
};
// nullopt after "Error: Cannot update used-bytes record %s" or the pad lock's error.
std::optional<pad_use_lock> lock_pad_for_use(std::string_view checksum,
                                             std::FILE* messages = message_stream());
// The same for a pad already open, whose descriptor the pad lock then holds.
std::optional<pad_use_lock> lock_pad_for_use(const pad_handle& pad,
                                             std::FILE* messages = message_stream());
// The next free offset: the largest of state file and records, at least 32; a record ahead
// of the state file is announced. 0 done, 1 after the error.
int read_pad_use_offset(const pad_use_lock& lock, std::uint64_t& offset);
// Writes the advanced offset to every record, then to the state file. 0 done, 1 after the
// error.
int store_pad_use_offset(const pad_use_lock& lock, std::uint64_t offset);
// The same written now and put on disk by batch.finish() together with the other files of the
// change: the records are rewritten in place and the state file's replacement made beside it.
// 0, or 1 after the error of a write that failed at once; finish() reports the rest.
int stage_pad_use_offset(const pad_use_lock& lock, std::uint64_t offset, flush_batch& batch);
// Its two parts, each saying what failed through its own report (then or at the batch's
// finish): every used-bytes record rewritten in place, and the state file's replacement (or,
// hard-linked or without room, the state file written at once). 0, or 1 after the report.
int stage_used_records(const pad_use_lock& lock, std::uint64_t offset, flush_batch& batch,
                       const std::function<void(const std::string& path)>& report);
int stage_state_file(std::string_view checksum, std::uint64_t offset, flush_batch& batch,
                     const std::function<void(int error)>& report);
// The record's part of that alone, without a word printed: false when it was not written.
bool write_used_record(const pad_use_lock& lock, std::uint64_t offset);

// Writes all size bytes at offset; false on an error or a write that takes nothing.
bool pwrite_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);
