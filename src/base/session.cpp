/*
 * Keeps the process-wide settings in plain variables behind getters and setters. Nothing here
 * locks, so a setter must not run while another thread uses the same value.
 */
#include "base/session.h"

#include <cstring>

namespace {
char current_pads_dir[PADS_DIR_CAPACITY] = "pads";
int is_interactive_mode = 0;
int terminal_width = 80;
int terminal_height = 24;
std::FILE* messages = nullptr;  // standard output until chosen
std::uint64_t progress_above = 0;
}  // namespace

// Returns the shared buffer itself, so a later set_current_pads_dir changes the text behind a
// pointer already handed out.
const char* get_current_pads_dir() { return current_pads_dir; }

void set_current_pads_dir(const char* path) {
    if (path == nullptr) return;
    // strncpy writes no terminator when the path fills the count, so the next line sets it; longer
    // paths are cut to 511 characters.
    std::strncpy(current_pads_dir, path, PADS_DIR_CAPACITY - 1);
    current_pads_dir[PADS_DIR_CAPACITY - 1] = '\0';
}

int get_interactive_mode() { return is_interactive_mode; }
void set_interactive_mode(int interactive) { is_interactive_mode = interactive; }

int get_terminal_width() { return terminal_width; }
int get_terminal_height() { return terminal_height; }

void set_terminal_dimensions(int width, int height) {
    terminal_width = width;
    terminal_height = height;
}

std::FILE* message_stream() {
    // Setting a null stream goes back to standard output.
    return messages != nullptr ? messages : stdout;
}
void set_message_stream(std::FILE* stream) {
    messages = stream;
}

std::uint64_t progress_threshold() {
    return progress_above;
}
void set_progress_threshold(std::uint64_t bytes) {
    progress_above = bytes;
}
