/*
 * Recognises pad files by name alone and works out how much of a pad is used.
 */
#include "pads_files.h"

bool is_pad_file_name(std::string_view name) {
    return name.size() == PAD_FILE_NAME_LENGTH && name.find(".pad") != std::string_view::npos;
}

double usage_percentage(std::uint64_t used, std::uint64_t size) {
    if (size == 0) return 0.0;
    // Converted before dividing, as integers would drop the fraction: 250 of 1000 gives 25.0.
    return static_cast<double>(used) / static_cast<double>(size) * 100.0;
}
