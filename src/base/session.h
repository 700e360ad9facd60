// Process-wide session state: pads directory, interactive flag, terminal size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t PADS_DIR_CAPACITY = 512;  // 511 characters and the NUL

const char* get_current_pads_dir();
void set_current_pads_dir(const char* path);

int get_interactive_mode();
void set_interactive_mode(int interactive);

int get_terminal_width();
int get_terminal_height();
void set_terminal_dimensions(int width, int height);

// Where errors, warnings, notes, status and progress lines go: standard output (the screen of
// the menus) unless the command line chose standard error, so its standard output carries
// only the result.
std::FILE* message_stream();
void set_message_stream(std::FILE* stream);

// A long pass shows its progress line only when it covers more bytes than this: 0 (every one)
// unless the command line chose otherwise.
std::uint64_t progress_threshold();
void set_progress_threshold(std::uint64_t bytes);
