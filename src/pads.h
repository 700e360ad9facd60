// Pad store: pad and state files in the current pads directory, pad generation.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util.h"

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
// 1 when the pad's offset (the larger of state file and used-bytes record) is at most 32.
int is_pad_unused(std::string_view checksum);
// "Error: Not a regular file: %s" and 1 when path exists and is not a regular file; else 0.
int refuse_special_pad_file(const std::string& path);

// The per-user record of used pad bytes, shared by every copy of a pad on this machine:
// $HOME, or the password database's home directory when HOME is unset or empty.
std::string user_home_directory();

// ~/.otp/verified/<checksum>: the identity (device, inode, size, modification and change times)
// of the pad file whose full checksum last matched that checksum.
std::string verified_record_path(std::string_view checksum);
// True only when the record is a readable regular file naming exactly this identity.
bool verified_record_matches(std::string_view checksum, const struct stat& identity);
// Best effort, silent: a record that cannot be written only costs a full checksum next time.
void write_verified_record(std::string_view checksum, const struct stat& identity);
void remove_verified_record(std::string_view checksum);

// ~/.otp/used/<checksum>, 8 bytes in the state file's format.
std::string used_record_path(std::string_view checksum);
// The offset the record holds; 0 when it is missing or cannot be read.
std::uint64_t read_used_record(std::string_view checksum);
// The offset shown and counted for a pad: the larger of state offset and record.
std::uint64_t effective_pad_offset(std::uint64_t state_offset, std::string_view checksum);
// 0 renamed (or pad renamed and no state file), 1 target pad exists, 2 pad rename failed,
// 3 state rename failed and the pad rename was undone.
int rename_pad_files_safely(std::string_view old_checksum, std::string_view new_checksum);
// 0 shown, 1 pad not found.
int show_pad_info(std::string_view checksum);

// Pad state lock: one encryption at a time takes pad bytes from a pad.
// Exclusive advisory lock on the pad file, released on destruction. The pad file is never
// replaced while it is in use, unlike the state file, so every process locks the same inode.
class pad_state_lock {
   public:
    explicit pad_state_lock(unique_fd fd) : fd_(std::move(fd)) {}

   private:
    unique_fd fd_;
};
// Waits for the lock of the pad; nullopt after "Error: Cannot lock pad file" when the pad
// file cannot be opened or locked, or after its own error when, once the lock is held, the
// pad's path no longer names the locked file (the pad was renamed or deleted meanwhile).
// Entropy addition holds it from mixing until the pad has its new name.
std::optional<pad_state_lock> lock_pad_state(std::string_view checksum);

// Both locks an operation that hands out pad bytes holds: the used-bytes record first, then
// the pad, always in that order.
struct pad_use_lock {
    std::string checksum;
    std::string record_path;
    unique_fd record;
    pad_state_lock pad;
};
// nullopt after "Error: Cannot update used-bytes record %s" or the pad lock's error.
std::optional<pad_use_lock> lock_pad_for_use(std::string_view checksum);
// The next free offset: the larger of state file and record, at least 32; a record ahead of
// the state file is announced. 0 done, 1 after the error.
int read_pad_use_offset(const pad_use_lock& lock, std::uint64_t& offset);
// Writes the advanced offset to the record, then to the state file. 0 done, 1 after the error.
int store_pad_use_offset(const pad_use_lock& lock, std::uint64_t offset);

// Pad generation.
inline constexpr const char* RANDOM_DEVICE_PATH = "/dev/urandom";

// 0 success, 1 any failure (no file left behind). display non-zero shows progress.
int generate_pad(std::uint64_t size_bytes, int display);
// The same, reading random bytes from another device (tests use a fixture file).
int generate_pad(std::uint64_t size_bytes, int display, const char* random_device);
// The same with `workers` threads filling disjoint regions and folding the checksum (0: as
// many as pay).
int generate_pad(std::uint64_t size_bytes, int display, const char* random_device,
                 unsigned workers);

// Pad table and pad selection (pads_table.cpp).
inline constexpr std::size_t PAD_TABLE_LIMIT = 100;      // pads listed at most, in directory order
inline constexpr std::size_t PAD_FILE_NAME_LENGTH = 68;  // checksum and ".pad"

// A directory entry is taken for a pad file when its name has 68 characters and holds ".pad".
bool is_pad_file_name(std::string_view name);

struct pad_list_entry {
    std::string checksum;  // the first 64 characters of the pad file's name
    std::string size_text;
    std::string used_text;  // the state offset, reserved bytes included
    double usage_percentage = 0.0;
    std::string location;  // from get_directory_display
};

// A byte count in 1024-based units: "1023B", "1.0KB", "1.0MB", "1.00GB".
std::string format_size_text(std::uint64_t bytes);
// Up to PAD_TABLE_LIMIT pads of the current pads directory (unused ones only when unused_only
// is 1). 1 with "Error: Cannot open pads directory ..." when the directory cannot be opened.
int scan_pad_list(int unused_only, std::vector<pad_list_entry>& entries);
// Per entry, the length of the shortest prefix no other entry shares: 1 to 64, or 65.
std::vector<int> compute_unique_prefix_lengths(const std::vector<pad_list_entry>& entries);
// The checksum named by the default pad preference, or empty.
std::string get_default_pad_checksum();
// Column header, separator and one row per entry with its prefix underlined.
void print_pad_table(const std::vector<pad_list_entry>& entries);
// Shows the table and turns the reply into a checksum: a prefix, Enter for the default pad,
// x to cancel when allow_cancel is non-zero. Nothing chosen: nullopt.
std::optional<std::string> select_pad_interactive(const char* title, const char* prompt,
                                                  int unused_only, int allow_cancel);

// Entropy enhancement of an unused pad (pads_entropy.cpp).
// The dialogue: source, amount, collection or hardware streaming, mixing, new checksum.
// 0 done, left with X, or the hardware run declined; 1 every failure, T, an invalid choice.
int handle_add_entropy_to_pad(std::string_view checksum);
// The same, looking for hardware RNG devices below these roots (fixture trees in tests).
int handle_add_entropy_to_pad(std::string_view checksum, const std::string& dev_root,
                              const std::string& sys_tty_root);
// Names the changed pad by its new checksum: both files renamed, the default pad following.
// 0 done; 1 checksum not computed; 2 checksum unchanged; 3 pad files left under the old name.
int update_pad_checksum_after_entropy(std::string_view old_checksum, std::string& new_checksum);
// Adds the owner-write bit, saving the whole mode word first. 0 writable, 1 failure.
int make_pad_temporarily_writable(const std::string& pad_path, int& saved_mode);
// Puts the saved mode back. 0 done or nothing to do, 1 failure.
int restore_pad_permissions(const std::string& pad_path, int saved_mode);
// The speed-test report: rate and the time a whole pad would take at that rate.
void print_hardware_rng_estimate(std::uint64_t bytes_read, std::int64_t elapsed_seconds,
                                 std::uint64_t pad_size);

// Pads menu: verification, deletion and the default pad (pads_menu.cpp).
// 0 when the user leaves; 1 when the directory cannot be opened or the action line cannot be
// read; a non-zero result of generation or entropy addition is handed on.
int handle_pads_menu();
// 0 when the pad's content matches its checksum, 1 otherwise.
int handle_verify_pad(std::string_view checksum);
// 0 deleted or declined at the first question, 1 otherwise.
int handle_delete_pad(std::string_view checksum);
