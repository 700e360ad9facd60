#include "ui/message_input.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/console.h"
#include "base/fileio.h"
#include "base/session.h"
#include "ops/encrypt.h"
#include "ui/editor.h"

namespace {

constexpr std::size_t CHOICE_CAPACITY = 10;  // a reply of up to 9 characters
// Edited texts are read one byte past the count limit, so that an overlong one is reported
// with its length, or as beyond the limit.
constexpr std::size_t EDITOR_READ_CAPACITY = MESSAGE_COUNT_LIMIT + 2;

// One line of standard input without its line feed; nullopt at end of input before any byte.
// Bytes past the message limit are counted, not kept, so an overlong line is measured, as far
// as the count limit where the reading stops.
std::optional<std::string> read_message_line(std::size_t& length) {
    std::string line;
    length = 0;
    bool any = false;
    for (int c; length <= MESSAGE_COUNT_LIMIT && (c = std::getchar()) != EOF;) {
        any = true;
        if (c == '\n') break;
        if (line.size() <= MESSAGE_MAX_LENGTH) line.push_back(static_cast<char>(c));
        ++length;
    }
    if (!any) return std::nullopt;
    return line;
}

// The editor's text, or nullopt when the editor could not be used.
std::optional<std::string> read_message_from_editor(std::size_t& length) {
    std::vector<char> buffer(EDITOR_READ_CAPACITY);
    const wipe_on_exit wiped(buffer.data(), buffer.size());
    if (launch_text_editor(nullptr, buffer) != 0) return std::nullopt;
    std::string text(buffer.data());
    length = text.size();
    return text;
}

}  // namespace

std::optional<std::string> obtain_message(std::size_t& length) {
    if (get_interactive_mode()) {
        std::printf("\nText input options:\n 1. Type text directly\n 2. Use text editor\n");
        std::printf("Enter choice (1-2): ");
        std::fflush(stdout);
        const auto reply = read_reply(CHOICE_CAPACITY - 1);
        if (!reply) {
            std::fprintf(message_stream(), "Error: Failed to read input\n");
            return std::nullopt;
        }
        if (std::atoi(reply->c_str()) == 2) {
            if (auto text = read_message_from_editor(length)) return text;
            std::printf("Falling back to direct text input.\n");
        }
        std::printf("Enter text to encrypt: ");
        std::fflush(stdout);
    }
    auto line = read_message_line(length);
    if (!line) std::fprintf(message_stream(), "Error: Failed to read input\n");
    return line;
}
