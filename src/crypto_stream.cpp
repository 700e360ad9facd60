/*
 * Creates the output file inside the caller's optional, which stays filled even when creation
 * fails.
 */
#include "crypto_stream.h"

#include <cstdio>

#include "util_printable.h"

int create_output(const std::string& path, std::optional<atomic_output_file>& output) {
    output.emplace(path);
    if (output->created()) return 0;
    std::printf("Error: Cannot create output file %s\n", printable_text(path).c_str());
    return 1;
}
