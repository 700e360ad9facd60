// Yes/no questions on the screen, and the answers the operations below ask for.
#pragma once

#include "ops/decrypt.h"

// Prints the question (its end stays on the line) and reads one reply; only a reply
// beginning with y or Y is yes, the end of input is no.
bool ask_yes_no(const char* question);
// An output named at a prompt: true when no regular file has that name, or the user agrees to
// replace it.
bool may_write_output(const char* path);
// What a decryption in the menus asks: whether to go on with a pad that does not match.
decrypt_questions menu_decrypt_questions();
// A block read from standard input in a text mode; the interactive mode asks for it first.
// Results as universal_decrypt's.
int decrypt_block_from_input(const char* output_path, int mode);
