/*
 * Gives the entropy sources their input in two ways: whole replies and line pieces through stdio,
 * and single keys straight from the descriptor. Keys may be read only between a successful
 * begin_keys and end_keys, which share the saved terminal modes.
 */
#include "ui/entropy_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "ui/console.h"

namespace {

void show(std::string_view prompt) {
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Reads return at once through MIN and TIME of 0, so the descriptor stays blocking: a
// non-blocking flag would outlive the program on the shared terminal if a signal ended it.
int setup_raw_terminal(termios& saved) {
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
    const termios raw = key_by_key_mode(saved, 0);
    return tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0 ? 0 : 1;
}

void restore_terminal(const termios& saved) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

std::optional<std::string> console_entropy_input::ask(std::string_view prompt,
                                                      std::size_t capacity) {
    show(prompt);
    return read_reply(capacity);
}

// A line longer than storage comes in several pieces: with room for 4, "abcdef\n" gives "abcd",
// then "ef". An empty line is an empty piece and nullopt means input ended. The view points into
// storage, so the next call overwrites it.
std::optional<std::string_view> console_entropy_input::ask_piece(std::string_view prompt,
                                                                 std::span<char> storage) {
    show(prompt);
    std::size_t n = 0;
    int c = 0;
    while (n < storage.size() && (c = std::getchar()) != EOF) {
        storage[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (n == 0) return std::nullopt;
    const std::string_view piece(storage.data(), n);
    return piece.substr(0, std::min(piece.find('\n'), piece.size()));
}

bool console_entropy_input::begin_keys() {
    terminal_.emplace(STDIN_FILENO);
    if (terminal_->active() && setup_raw_terminal(saved_) == 0) return true;
    terminal_.reset();
    return false;
}

std::optional<unsigned char> console_entropy_input::key() {
    unsigned char key = 0;
    // With no key waiting, read returns 0 and the result is nullopt, without setting the
    // end-of-file state that getchar would leave on stdin.
    if (::read(STDIN_FILENO, &key, 1) != 1) return std::nullopt;
    return key;
}

void console_entropy_input::end_keys() {
    if (!terminal_) return;
    restore_terminal(saved_);
    terminal_.reset();
}
