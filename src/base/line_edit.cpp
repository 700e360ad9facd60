/*
 * Turns key presses into edits of a line_edit_state and into the terminal bytes that show them; it
 * reads and writes nothing itself. start_line_edit builds the state, the caller gathers bytes
 * until line_edit_key_complete accepts them, and apply_line_edit_key changes the state and returns
 * what to send. Each returned string assumes the terminal cursor stands where the previous one
 * left it, so they must be sent in order and none dropped. An empty string means there is nothing
 * to send. finish_line_edit joins the pieces at the end.
 */
#include "base/line_edit.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char KEY_ESCAPE = 27;
constexpr unsigned char KEY_BACKSPACE = 127;
constexpr unsigned char KEY_CTRL_H = 8;
constexpr std::size_t NAME_LIMIT = LINE_EDIT_CAPACITY - 1;
constexpr std::size_t PREFIX_LIMIT = DIRECTORY_PREFIX_CAPACITY - 1;

// A zero count would move the cursor by one on a real terminal, so nothing is sent.
std::string move_cursor(std::size_t count, char direction) {
    if (count == 0) return {};
    return "\x1b[" + std::to_string(count) + direction;
}

// Repaints from the start of the row, since "\x1b[K" clears what a longer old text left behind.
// Printing leaves the cursor after the text, so it steps back: text "abcd" with cursor 1 moves 3
// left.
std::string redraw(const line_edit_state& s) {
    return "\r" + s.prefix + "\x1b[K" + s.text + move_cursor(s.text.size() - s.cursor, 'D');
}

std::string insert_character(line_edit_state& s, char c) {
    if (s.text.size() >= NAME_LIMIT) return {};
    s.text.insert(s.cursor, 1, c);
    ++s.cursor;
    std::string out(1, c);
    // The terminal overwrites rather than inserts, so the tail is printed again: 'x' typed into
    // "abc" at cursor 1 sends "xbc" and then moves 2 left.
    if (s.cursor < s.text.size())
        out += s.text.substr(s.cursor) + move_cursor(s.text.size() - s.cursor, 'D');
    return out;
}

std::string erase_before_cursor(line_edit_state& s) {
    if (s.cursor == 0) return {};
    s.text.erase(--s.cursor, 1);
    return redraw(s);
}

std::string erase_at_cursor(line_edit_state& s) {
    if (s.cursor == s.text.size()) return {};
    s.text.erase(s.cursor, 1);
    return redraw(s);
}

std::string move_home(line_edit_state& s) {
    std::string out = move_cursor(s.cursor, 'D');
    s.cursor = 0;
    return out;
}

std::string move_end(line_edit_state& s) {
    std::string out = move_cursor(s.text.size() - s.cursor, 'C');
    s.cursor = s.text.size();
    return out;
}

// body: the parameter bytes and the final byte after "ESC [".
std::string apply_control_sequence(line_edit_state& s, std::string_view body) {
    if (body == "C") {
        if (s.cursor == s.text.size()) return {};
        ++s.cursor;
        return "\x1b[1C";
    }
    if (body == "D") {
        if (s.cursor == 0) return {};
        --s.cursor;
        return "\x1b[1D";
    }
    if (body == "H" || body == "1~" || body == "7~") return move_home(s);
    if (body == "F" || body == "4~" || body == "8~") return move_end(s);
    if (body == "3~") return erase_at_cursor(s);
    return {};
}

bool is_parameter_byte(unsigned char b) {
    return b >= 0x20 && b <= 0x3f;
}

}  // namespace

void copy_text_cut(std::span<char> buffer, std::string_view text) {
    if (buffer.empty()) return;
    // One byte is kept for the terminator: a buffer of 4 takes "abcdef" as "abc". The empty check
    // above matters because size() - 1 would wrap to a huge count.
    const std::size_t n = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), n);
    buffer[n] = '\0';
}

line_edit_state start_line_edit(std::string_view default_name) {
    line_edit_state s;
    const std::size_t slash = default_name.rfind('/');
    if (slash != std::string_view::npos) {
        // The slash stays with the prefix: "dir/a.txt" gives prefix "dir/", text "a.txt" and
        // cursor 5.
        s.prefix = default_name.substr(0, std::min(slash + 1, PREFIX_LIMIT));
        default_name.remove_prefix(slash + 1);
    }
    s.text = default_name.substr(0, NAME_LIMIT);
    s.cursor = s.text.size();
    return s;
}

bool line_edit_key_complete(std::string_view bytes) {
    if (bytes.empty()) return false;
    if (static_cast<unsigned char>(bytes[0]) != KEY_ESCAPE) return true;
    // The two bytes after the escape byte always belong to it.
    if (bytes.size() < 3) return false;
    // Without '[' three bytes are the whole key. The limit ends a sequence whose final byte never
    // comes, so the caller cannot be kept waiting for ever. Otherwise ESC [ 3 is still open,
    // because '3' is a parameter byte, and the '~' after it completes the key.
    if (bytes[1] != '[' || bytes.size() >= KEY_SEQUENCE_LIMIT) return true;
    // A control sequence runs on through its parameter bytes to the final byte.
    return !is_parameter_byte(static_cast<unsigned char>(bytes.back()));
}

bool line_edit_key_ends_line(unsigned char byte) {
    return byte == '\n' || byte == '\r';
}

std::string apply_line_edit_key(line_edit_state& state, std::string_view key) {
    if (key.empty()) return {};
    const auto first = static_cast<unsigned char>(key[0]);
    if (first == KEY_ESCAPE) {
        // Other escape sequences are swallowed whole, so their letters are not typed into the
        // name.
        if (key.size() < 3 || key[1] != '[') return {};
        return apply_control_sequence(state, key.substr(2));
    }
    if (key.size() != 1) return {};
    if (first == KEY_BACKSPACE || first == KEY_CTRL_H) return erase_before_cursor(state);
    if (first >= 32 && first <= 126) return insert_character(state, key[0]);
    return {};
}

std::string finish_line_edit(const line_edit_state& state, std::string_view default_name) {
    // default_name must be the one given to start_line_edit: the state keeps only its pieces,
    // which may have been cut.
    if (state.text.empty()) return std::string(default_name);
    return state.prefix + state.text;
}
