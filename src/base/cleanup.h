// Terminal modes restored and temporary files removed whatever ends the program.
#pragma once

#include <termios.h>

#include <cstddef>

// Terminal modes and temporary files: a guard that restores a descriptor's attributes on
// scope exit and when a signal ends the program (the signal's default action then follows),
// and files such signals remove. On Ctrl-Z the saved attributes are put back before the
// program stops, and the ones in force set again when it goes on.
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

// The attributes of mode with canonical input and echo off, so keys are read one by one as
// typed and unseen; a read waits for min_keys of them (0: it returns at once with what there is).
termios key_by_key_mode(termios mode, cc_t min_keys);

// Creates path exclusively (never an existing file or a link), private to the user, and has
// it removed if one of those signals ends the program. Returns the descriptor, or -1 with
// errno set; slot is handed back to keep_on_fatal_signal once the file is gone.
inline constexpr std::size_t REMOVAL_PATH_CAPACITY = 1024;
int create_removed_on_fatal_signal(const char* path, int& slot);
void keep_on_fatal_signal(int slot);

// While one lives, no catchable signal whose default action ends the program does so (SIGINT,
// SIGTERM, SIGHUP, SIGXCPU, SIGUSR1, SIGALRM, the real-time ones, ..., and the fault signals
// when another process sends them): the first is recorded for deferred_signal(), so work that
// must not stop half-way can end cleanly first. A real fault still ends the program.
class signal_deferral {
   public:
    signal_deferral();
    ~signal_deferral();
    signal_deferral(const signal_deferral&) = delete;
    signal_deferral& operator=(const signal_deferral&) = delete;
};
// The first signal recorded during a deferral, 0 when none came.
int deferred_signal();
// Flushes the output and ends the program by sig, as if it had just arrived.
void end_by_signal(int sig);
