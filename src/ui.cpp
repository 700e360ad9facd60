/*
 * Draws screen headers fitted to the terminal, pauses for Enter and runs the pad generation
 * dialogue. Every pause goes through wait_for_enter(), which raises a shared counter. A caller
 * takes closing_pause_count() before an action and hands it to pause_after_result() afterwards, so
 * a result that has already been held on screen is not held twice.
 */
#include "ui.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pads.h"
#include "state.h"
#include "util.h"

void init_terminal_dimensions() {
    winsize ws{};
    // When output is not a terminal or reports a zero size, the dimensions set before stay in
    // force.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 && ws.ws_row != 0) {
        set_terminal_dimensions(ws.ws_col, ws.ws_row);
    }
}

namespace {
unsigned closing_pauses = 0;

void wait_for_enter() {
    std::printf("\nPress Enter to continue...");
    std::fflush(stdout);
    int c;
    // Reads the whole line, so extra characters typed before Enter do not reach the next prompt;
    // end of input ends the wait too.
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    ++closing_pauses;
}

void print_repeated(char c, long count) {
    for (long i = 0; i < count; ++i) std::putchar(c);
}
}  // namespace

void print_centered_header(const char* title, int pause) {
    if (title == nullptr) return;
    if (pause) wait_for_enter();
    print_repeated('\n', get_terminal_height());
    const long width = get_terminal_width();
    const long length = static_cast<long>(std::strlen(title));
    // From here on at least one '=' fits on both sides of the spaced title.
    if (width < length + 4) {
        std::printf("=== %s ===\n", title);
        return;
    }
    // The right side takes the odd column: width 80 and a 15-character title give fill 63, so 31
    // on the left and 32 on the right.
    const long fill = width - length - 2;
    const long left = fill / 2;
    print_repeated('=', left);
    std::printf(" %s ", title);
    print_repeated('=', fill - left);
    std::putchar('\n');
}

unsigned closing_pause_count() {
    return closing_pauses;
}

void pause_after_result(unsigned pauses_before) {
    if (!get_interactive_mode() || closing_pauses != pauses_before) return;
    wait_for_enter();
}

// ---------------------------------------------------------------------------------------------
// Pad generation dialogue.

namespace {
constexpr std::size_t SIZE_REPLY_CAPACITY = 64;  // 63 characters and the NUL
constexpr double GENERATE_BYTES_PER_GB = 1073741824.0;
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
    const std::uint64_t size = parse_size_string(reply->c_str());
    if (size == 0) {
        std::printf("Error: Invalid size format\n");
        return 1;
    }
    // Shown in units of 2^30 bytes: 536870912 bytes print as 0.50.
    std::printf("Generating %.2f GB pad...\n", static_cast<double>(size) / GENERATE_BYTES_PER_GB);
    std::printf("Note: Use 'Add entropy' in Pads menu to enhance randomness after creation.\n");
    return generate_pad(size, 1);
}
