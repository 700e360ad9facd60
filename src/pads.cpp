/*
 * Prints one pad's size, used and remaining bytes to standard output, taking the size from stat
 * and the used count as read_state_offset delivers it; a pad that stat cannot find ends the report
 * with 1.
 */
#include "pads.h"

#include <sys/stat.h>

#include <cstdio>

#include "pads_files.h"
#include "util_printable.h"
#include "util_screen.h"
#include "util_size.h"

int show_pad_info(std::string_view checksum) {
    const pad_file_paths paths = get_pad_path(checksum);
    struct stat st {};
    if (::stat(paths.pad_path.c_str(), &st) != 0) {
        // A string_view need not end in a null byte, so the length is passed along with the
        // pointer.
        std::printf("Pad not found: %.*s\n", static_cast<int>(checksum.size()), checksum.data());
        return 1;
    }
    std::uint64_t used = 0;
    read_state_offset(checksum, used);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    print_centered_header("Pad Information", 0);
    std::printf("ChkSum: %.*s\n", static_cast<int>(checksum.size()), checksum.data());
    std::printf("File: %s\n", printable_text(paths.pad_path).c_str());
    std::printf("Total size: %.2f GB (%lu bytes)\n", static_cast<double>(size) / BYTES_PER_GB, size);
    std::printf("Used: %.2f GB (%lu bytes)\n", static_cast<double>(used) / BYTES_PER_GB, used);
    // A damaged state file may claim more than the pad holds; nothing then remains.
    const std::uint64_t remaining = used > size ? 0 : size - used;
    std::printf("Remaining: %.2f GB (%lu bytes)\n", static_cast<double>(remaining) / BYTES_PER_GB,
                remaining);
    // Not capped: 1200 used of 1000 prints 120.0% beside 0 bytes remaining.
    std::printf("Usage: %.1f%%\n", usage_percentage(used, size));
    return 0;
}
