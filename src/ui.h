// Interactive screens and the screen helpers they share.
#pragma once

void init_terminal_dimensions();
void print_centered_header(const char* title, int pause);

// Pad generation dialogue: the result of generate_pad, or 1 when the size is unusable.
int handle_generate_menu();
