// Interactive screens and the screen helpers they share.
#pragma once

void init_terminal_dimensions();
void print_centered_header(const char* title, int pause);
