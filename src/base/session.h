// Process-wide session state: pads directory, interactive flag, terminal size.
#pragma once

#include <cstddef>

inline constexpr std::size_t PADS_DIR_CAPACITY = 512;  // 511 characters and the NUL

const char* get_current_pads_dir();
void set_current_pads_dir(const char* path);

int get_interactive_mode();
void set_interactive_mode(int interactive);

int get_terminal_width();
int get_terminal_height();
void set_terminal_dimensions(int width, int height);
