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
// The wait for Enter that keeps an outcome on screen before the next screen clears it.
inline const std::string PRESS_ENTER = "\nPress Enter to continue...";
// A screen header on the menu terminal: the one-row clear and "=== title ===".
std::string narrow_header(std::string_view title);
// The same after the empty line with which each screen opens.
std::string screen_header(std::string_view title);
// What a finished operation prints last on an 80 x 24 terminal: the wait for Enter, then
// the cleared screen with title centred in its header.
std::string closing_header(std::string_view title);
// The choice of entropy source that opens the entropy enhancement of a pad.
inline const std::string ENTROPY_SOURCE_MENU =
    "Select entropy source:\n"
    " \033[4mK\033[0meyboard entropy - Random typing for entropy collection\n"
    " \033[4mD\033[0mice/Coins/Cards - Manual input for high-quality entropy\n"
    " \033[4mH\033[0mardware RNG - Hardware random number generators\n"
    " \033[4mF\033[0mile - Load entropy from binary file\n"
    " \033[4mT\033[0mest RNG Speed - Test TrueRNG/SwiftRNG device performance\n"
    " E\033[4mx\033[0mit\n"
    "\nSelect option: ";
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
