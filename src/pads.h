// Pad store: pad and state files in the current pads directory, pad generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// Always 0; offset is 0 when the state file is missing or shorter than 8 bytes.
int read_state_offset(std::string_view checksum, std::uint64_t& offset);
// 0 on success, 1 on failure. Replaces the state file atomically (new file, flush, rename).
int write_state_offset(std::string_view checksum, std::uint64_t offset);
// 1 when the pad's offset is at most 32, else 0.
int is_pad_unused(std::string_view checksum);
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
// file cannot be opened or locked.
std::optional<pad_state_lock> lock_pad_state(std::string_view checksum);

// Pad generation.
inline constexpr const char* RANDOM_DEVICE_PATH = "/dev/urandom";

// 0 success, 1 any failure (no file left behind). display non-zero shows progress.
int generate_pad(std::uint64_t size_bytes, int display);
// The same, reading random bytes from another device (tests use a fixture file).
int generate_pad(std::uint64_t size_bytes, int display, const char* random_device);
