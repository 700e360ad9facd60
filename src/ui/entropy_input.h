// What the entropy sources read, from the keyboard and standard input.
#pragma once

#include <termios.h>

#include <optional>

#include "base/cleanup.h"
#include "entropy/sources.h"

// 0 standard input reads key by key, unechoed and without waiting (saved holds the attributes
// before); 1 they could not be read or set.
int setup_raw_terminal(termios& saved);
void restore_terminal(const termios& saved);

// Replies and typed lines from standard input; keys from its terminal, read one by one without
// echo while the keyboard source runs (the terminal's modes back on every way out).
class console_entropy_input : public entropy_input {
   public:
    std::optional<std::string> ask(std::string_view prompt, std::size_t capacity) override;
    std::optional<std::string_view> ask_piece(std::string_view prompt,
                                              std::span<char> storage) override;
    bool begin_keys() override;
    std::optional<unsigned char> key() override;
    void end_keys() override;

   private:
    // Puts the saved modes back on return, when a signal ends the program and while Ctrl-Z has
    // it stopped.
    std::optional<terminal_mode_guard> terminal_;
    termios saved_{};
};
