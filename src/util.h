// Utilities: preferences, pad lookup, sizes, standard input, drives, line input, editors.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

// Standard input and pipe mode.
int has_stdin_data();
std::optional<std::string> read_stdin_text();

// Terminal modes: a guard that restores a descriptor's attributes on scope exit and on
// SIGINT, SIGTERM or SIGHUP.
class terminal_mode_guard {
   public:
    // Saves the attributes of fd; active() is false when fd is not a terminal.
    explicit terminal_mode_guard(int fd);
    // Saves the attributes of fd, then applies mode.
    terminal_mode_guard(int fd, const termios& mode);
    ~terminal_mode_guard();
    terminal_mode_guard(const terminal_mode_guard&) = delete;
    terminal_mode_guard& operator=(const terminal_mode_guard&) = delete;

    bool active() const { return active_; }
    // The attributes in force when the guard was made.
    const termios& saved() const { return saved_; }
    // Applies new attributes; they stay until the guard restores the saved ones.
    bool apply(const termios& mode);

   private:
    int fd_;
    bool active_ = false;
    bool registered_ = false;  // known to the signal handler
    termios saved_{};
};
