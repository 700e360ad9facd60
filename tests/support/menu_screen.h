// Helpers for driving the interactive menus on a pseudo-terminal: the texts of the screens as
// a terminal of one row and ten columns shows them.
#pragma once

#include <string>
#include <string_view>

#include "sandbox.h"

namespace otp_test {

// Size of the terminal the menu tests use: every title is wider, so headers are not centred.
inline constexpr int MENU_COLS = 10;
inline constexpr int MENU_ROWS = 1;

// Text as the terminal shows it: each line feed preceded by a carriage return.
std::string crlf(std::string_view text);
// A screen header on the menu terminal: the one-row clear and "=== title ===".
std::string narrow_header(std::string_view title);
// The same after the empty line with which each screen opens.
std::string screen_header(std::string_view title);
// What a finished operation prints last on an 80 x 24 terminal: the wait for Enter, then
// the cleared screen with title centred in its header.
std::string closing_header(std::string_view title);
// What the program prints on start and with each main menu.
extern const std::string START_LINES;
extern const std::string MAIN_MENU;

// The menu program on the menu terminal; every prompt is awaited before keys are sent, so the
// transcript (output and echoed keys) is exact.
class MenuSession {
   public:
    explicit MenuSession(const Sandbox& box) : pty_(box, {}, MENU_COLS, MENU_ROWS) {}
    // Waits for text (given with plain line feeds), then types keys.
    bool answer(std::string_view text, std::string_view keys);
    bool expect(std::string_view text);
    // Waits for the end; the exit status.
    int finish() { return pty_.wait_exit(); }
    // Everything shown, with line ends as the program wrote them.
    std::string transcript() const;
    PtySession& pty() { return pty_; }

   private:
    PtySession pty_;
};

}  // namespace otp_test
