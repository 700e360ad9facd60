// Sizes and progress display.
#pragma once

#include <cstdint>
#include <ctime>

// Bytes in the "GB" that sizes are shown in (1024^3).
inline constexpr double BYTES_PER_GB = 1073741824.0;

// Work on the command line is long, and shows its progress on a terminal, above this size.
inline constexpr std::uint64_t LONG_WORK_BYTES = std::uint64_t{64} << 20;

std::uint64_t parse_size_string(const char* text);
void show_progress(std::uint64_t done, std::uint64_t total, std::time_t start_time);
