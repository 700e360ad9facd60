// Interactive screens and the screen helpers they share.
#pragma once

void init_terminal_dimensions();
void print_centered_header(const char* title, int pause);

// How many times the program has paused for Enter so far.
unsigned closing_pause_count();
// In interactive mode, keeps an action's outcome on screen until Enter (or the end of input),
// unless it has already paused since pauses_before was taken.
void pause_after_result(unsigned pauses_before);

// Pad generation dialogue: the result of generate_pad, or 1 when the size is unusable.
int handle_generate_menu();

// The interactive mode: the main menu loop, always 0.
int interactive_mode();
void show_main_menu();

// Encrypt and decrypt screens: 0 success, 1 failure or cancel.
int handle_text_encrypt();
int handle_file_encrypt();
int handle_decrypt_menu();
// The combined encrypt menu with typed choices.
int handle_encrypt_menu();
