// Command line, standard input and pipe mode.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Standard input and pipe mode: 1 when standard input is no terminal.
int has_stdin_data();
// Text read for encryption: at most its first 4096 bytes are kept (one more than a message
// holds); length counts all of it, up to one byte past MESSAGE_COUNT_LIMIT where reading stops.
struct stdin_text {
    std::string text;
    std::size_t length = 0;
};
// All of standard input but one trailing line feed; nullopt when that leaves nothing.
std::optional<stdin_text> read_stdin_text();
// Encrypts the text with the default pad; argc and argv are not used. 0 ok, 1 failure.
int pipe_mode(int argc, char** argv, const stdin_text& input);

// The usage text, with program as the command's name, on standard output or on out.
void print_usage(const char* program);
void print_usage(std::FILE* out, const char* program);
// True when the command line asks for the usage text, which needs no preferences and no pads.
bool is_help_request(int argc, char** argv);
// Runs the command named by argv[1] (or pipe mode, or the usage); the program's exit status.
int command_line_mode(int argc, char** argv);
