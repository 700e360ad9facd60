// Pad file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t PAD_FILE_NAME_LENGTH = 68;  // checksum and ".pad"

// A directory entry is taken for a pad file when its name has 68 characters and holds ".pad".
bool is_pad_file_name(std::string_view name);

// The share of a pad used, in percent; an empty pad file has used nothing.
double usage_percentage(std::uint64_t used, std::uint64_t size);
