// Sizes and progress display.
#pragma once

#include <cstdint>
#include <ctime>

std::uint64_t parse_size_string(const char* text);
void show_progress(std::uint64_t done, std::uint64_t total, std::time_t start_time);
