// Pad store: pad and state files in the current pads directory, pad generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Pad files and state files.
inline constexpr std::size_t PAD_PATH_CAPACITY = 1024;  // paths are cut at 1023 characters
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
