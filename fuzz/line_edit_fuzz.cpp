// The line editor's key handling on any key bytes: a model terminal that plays back what the
// editor sends must always show the directory prefix and the name, with the cursor where the
// editor believes it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "base/line_edit.h"

namespace {

// One terminal line: printable characters, carriage return, erase to end of line and the
// cursor moves right and left by a count.
struct model_line {
    std::string cells;
    std::size_t column = 0;

    void put(char c) {
        if (column >= cells.size()) cells.resize(column, ' ');
        if (column == cells.size())
            cells.push_back(c);
        else
            cells[column] = c;
        ++column;
    }

    // The control sequence at text[i] ("ESC [ count final"); returns the index after it.
    std::size_t control(std::string_view text, std::size_t i) {
        FUZZ_CHECK(i + 2 < text.size() && text[i + 1] == '[');
        std::size_t j = i + 2;
        std::size_t count = 0;
        bool digits = false;
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) {
            count = count * 10 + static_cast<std::size_t>(text[j] - '0');
            digits = true;
        }
        FUZZ_CHECK(j < text.size());
        if (!digits) count = 1;
        // A count of zero still moves a real terminal by one, so the editor must never send it.
        FUZZ_CHECK(count > 0);
        switch (text[j]) {
            case 'K':
                FUZZ_CHECK(!digits);
                if (column < cells.size()) cells.resize(column);
                break;
            case 'C':
                column += count;
                break;
            case 'D':
                column = count > column ? 0 : column - count;
                break;
            default:
                FUZZ_CHECK(!"unexpected control sequence");
        }
        return j + 1;
    }

    void play(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\r') {
                column = 0;
                ++i;
            } else if (c == 0x1b) {
                i = control(text, i);
            } else {
                FUZZ_CHECK(c >= 32 && c <= 126);
                put(text[i++]);
            }
        }
    }
};

void check_screen(const model_line& screen, const line_edit_state& state) {
    FUZZ_CHECK(state.text.size() < LINE_EDIT_CAPACITY);
    FUZZ_CHECK(state.prefix.size() < DIRECTORY_PREFIX_CAPACITY);
    FUZZ_CHECK(state.cursor <= state.text.size());
    FUZZ_CHECK(screen.cells == state.prefix + state.text);
    FUZZ_CHECK(screen.column == state.prefix.size() + state.cursor);
}

// The default: printable bytes up to the first NUL (names as a terminal can show them).
std::string default_from(std::string_view& input) {
    const std::size_t end = input.find('\0');
    std::string name(input.substr(0, end));
    for (char& c : name) c = static_cast<char>(32 + static_cast<unsigned char>(c) % 95);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string default_name = default_from(input);
    line_edit_state state = start_line_edit(default_name);
    model_line screen;
    screen.play(state.prefix);
    screen.play(state.text);
    check_screen(screen, state);
    // Read byte by byte as the editor does: a line end between keys finishes the line.
    std::string key;
    for (const char c : input) {
        if (key.empty() && line_edit_key_ends_line(static_cast<unsigned char>(c))) break;
        key.push_back(c);
        FUZZ_CHECK(key.size() <= KEY_SEQUENCE_LIMIT);
        if (!line_edit_key_complete(key)) continue;
        screen.play(apply_line_edit_key(state, key));
        check_screen(screen, state);
        key.clear();
    }
    finish_line_edit(state, default_name);
    return 0;
}
