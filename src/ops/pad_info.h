// Pad information: size, bytes used and left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Under title's header: the pad's checksum, file, size, the bytes used (the larger of state file
// and used-bytes record) and remaining, and the usage. 0 shown; 1 after "Pad not found: %s" or
// "Error: Not a regular file: %s".
int print_pad_usage(const char* title, std::string_view checksum);
// The usage under "Pad Information"; 0 and 1 as print_pad_usage.
int show_pad_info(std::string_view checksum);
