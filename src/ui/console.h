// The screen: terminal size, headers, pauses, and one reader of reply lines.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// Where prompts are answered: the input read and the output written.
struct console {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
};

// Reads one reply line from the console's input, line end removed, keeping its first capacity
// characters; the rest of a longer line is read and dropped, so that it cannot answer the next
// prompt. nullopt at the end of input before any character.
std::optional<std::string> read_reply(console& io, std::size_t capacity);
// The same on standard input, or on in.
std::optional<std::string> read_reply(std::size_t capacity);
std::optional<std::string> read_reply(std::FILE* in, std::size_t capacity);

// Takes the terminal size from standard output, where it is a terminal.
void init_terminal_dimensions();
// print_screen_header, after waiting for Enter when pause is set.
void print_centered_header(const char* title, int pause);

// How many times the program has paused for Enter so far.
unsigned closing_pause_count();
// In interactive mode, keeps an action's outcome on screen until Enter (or the end of input),
// unless it has already paused since pauses_before was taken.
void pause_after_result(unsigned pauses_before);
