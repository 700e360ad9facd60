// Pad file names.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t PAD_FILE_NAME_LENGTH = 68;  // checksum and ".pad"

// A directory entry is taken for a pad file when its name has 68 characters and holds ".pad".
bool is_pad_file_name(std::string_view name);
