/*
 * Asks for a pad size, turns the reply into bytes and passes it to generate_pad, whose result is
 * returned unchanged. Ended input and an unusable size return 1 before anything is generated.
 */
#include "ui/generate_menu.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "store/generate.h"
#include "base/session.h"
#include "base/size.h"
#include "ui/console.h"

// ---------------------------------------------------------------------------------------------
// Pad generation dialogue.

namespace {
constexpr std::size_t SIZE_REPLY_CAPACITY = 64;  // 63 characters and the NUL
}  // namespace

int handle_generate_menu() {
    std::printf("\n");
    print_centered_header("Generate New Pad", 0);
    std::printf("Enter pad size (examples: 1GB, 5TB, 512MB, 2048): ");
    std::fflush(stdout);
    const auto reply = read_reply(SIZE_REPLY_CAPACITY - 1);
    if (!reply) {
        std::printf("Error: Failed to read input\n");
        return 1;
    }
    // Zero stands for a reply that could not be used, so generate_pad is never called with a size
    // of 0.
    const std::uint64_t size = parse_size_string(reply->c_str());
    if (size == 0) {
        std::printf("Error: Invalid size format\n");
        return 1;
    }
    // The cast keeps the fraction, which a whole-number division would drop for sizes below one
    // GB.
    std::printf("Generating %.2f GB pad...\n", static_cast<double>(size) / BYTES_PER_GB);
    std::printf("Note: Use 'Add entropy' in Pads menu to enhance randomness after creation.\n");
    const int result = generate_pad(size, 1);
    if (result == 0 && get_interactive_mode()) print_centered_header("Pad Generation Complete", 1);
    return result;
}
