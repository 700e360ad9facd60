/*
 * Prints one pad's size and consumption to standard output. The size comes from stat; the used
 * count starts as the state file's offset and then passes through effective_pad_offset, so it must
 * be read before it is raised and raised before anything is computed from it. A missing or special
 * pad file returns 1 before the header appears.
 */
#include "ops/pad_info.h"

#include <sys/stat.h>

#include <cstdio>

#include "store/pad_files.h"
#include "base/printable.h"
#include "base/screen.h"
#include "base/size.h"

int print_pad_usage(const char* title, std::string_view checksum) {
    const std::string shown = printable_text(checksum);
    const pad_file_paths paths = get_pad_path(checksum);
    struct stat st {};
    if (::stat(paths.pad_path.c_str(), &st) != 0) {
        std::printf("Pad not found: %s\n", shown.c_str());
        return 1;
    }
    if (refuse_special_pad_file(paths.pad_path) != 0) return 1;
    std::uint64_t used = 0;
    read_state_offset(checksum, used);
    used = effective_pad_offset(used, checksum);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    print_screen_header(title);
    std::printf("ChkSum: %s\n", shown.c_str());
    std::printf("File: %s\n", printable_text(paths.pad_path).c_str());
    std::printf("Total size: %.2f GB (%lu bytes)\n", static_cast<double>(size) / BYTES_PER_GB, size);
    std::printf("Used: %.2f GB (%lu bytes)\n", static_cast<double>(used) / BYTES_PER_GB, used);
    // A damaged state file may claim more than the pad holds; nothing then remains.
    const std::uint64_t remaining = used > size ? 0 : size - used;
    // With 1000 bytes and 250 used, 750 remain; with 1200 claimed as used, the subtraction would
    // wrap, so 0 is shown.
    std::printf("Remaining: %.2f GB (%lu bytes)\n", static_cast<double>(remaining) / BYTES_PER_GB,
                remaining);
    std::printf("Usage: %.1f%%\n", usage_percentage(used, size));
    return 0;
}

int show_pad_info(std::string_view checksum) {
    return print_pad_usage("Pad Information", checksum);
}
