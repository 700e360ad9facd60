// Interactive screens: the main menu, encryption and decryption.
#pragma once

// The interactive mode: the main menu loop, always 0.
int interactive_mode();
void show_main_menu();

// Encrypt and decrypt screens: 0 success, 1 failure or cancel.
int handle_text_encrypt();
int handle_file_encrypt();
int handle_decrypt_menu();
// The combined encrypt menu with typed choices.
int handle_encrypt_menu();
