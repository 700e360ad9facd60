/*
 * Builds the exact screen texts that menu tests wait for and drives the menu program through a
 * pseudo-terminal session. Expected texts are written with plain line feeds; the session converts
 * them with crlf before matching, and transcript undoes that conversion on the collected output.
 */
#include "menu_screen.h"
#include "program_texts.h"

#include <string>

namespace otp_test {

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string narrow_header(std::string_view title) {
    std::string text(MENU_ROWS, '\n');
    text += "=== ";
    text += title;
    text += " ===\n";
    return text;
}

std::string screen_header(std::string_view title) {
    std::string text = "\n";
    text += narrow_header(title);
    return text;
}

std::string closing_header(std::string_view title) {
    // The title and its two spaces leave the rest of 80 columns for the bars, with an odd column
    // going right: a 9-character title gives fill 69, so 34 signs left and 35 right. The title may
    // have at most 78 characters, as the subtraction is unsigned.
    const std::size_t fill = 80 - title.size() - 2;
    return "\nPress Enter to continue..." + std::string(24, '\n') + std::string(fill / 2, '=') +
           " " + std::string(title) + " " + std::string(fill - fill / 2, '=') + "\n";
}

const std::string START_LINES(36, '\n');
namespace {
std::string main_menu() {
    std::string text = "\n";
    text += narrow_header(MAIN_MENU_TITLE);
    text +=
        "\n"
        " \033[4mT\033[0mext encrypt\n"
        " \033[4mF\033[0mile encrypt\n"
        " \033[4mD\033[0mecrypt\n"
        " \033[4mP\033[0mads\n"
        " E\033[4mx\033[0mit\n"
        "\nSelect option: ";
    return text;
}
}  // namespace

const std::string MAIN_MENU = main_menu();

bool MenuSession::answer(std::string_view text, std::string_view keys) {
    if (!pty_.expect(crlf(text))) return false;
    pty_.send(keys);
    return true;
}

bool MenuSession::expect(std::string_view text) {
    return pty_.expect(crlf(text));
}

std::string MenuSession::transcript() const {
    std::string out;
    const std::string& raw = pty_.output();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped; a lone one stays.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += raw[i];
    }
    return out;
}

}  // namespace otp_test
