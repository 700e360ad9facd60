// Text from outside the program made safe to print on a terminal.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/printable.h"

namespace {

// The default bounds accept any UTF-8 continuation byte; callers narrow them for a second byte. A
// position past the end is false, so a sequence cut off by the end of the text counts as
// malformed.
bool is_continuation(std::string_view text, std::size_t at, unsigned char low = 0x80,
                     unsigned char high = 0xbf) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence of two or more bytes at i, else 0.
std::size_t multibyte_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead bytes 0xc0 and 0xc1 are left out because they could only begin overlong forms of
    // ASCII characters.
    if (c >= 0xc2 && c <= 0xdf) return is_continuation(text, i + 1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        // After 0xe0 a second byte below 0xa0 would be an overlong form; after 0xed one above 0x9f
        // would be a surrogate.
        const unsigned char low = c == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = c == 0xed ? 0x9f : 0xbf;
        return is_continuation(text, i + 1, low, high) && is_continuation(text, i + 2) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f would
        // pass U+10FFFF.
        const unsigned char low = c == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xf4 ? 0x8f : 0xbf;
        return is_continuation(text, i + 1, low, high) && is_continuation(text, i + 2) &&
                       is_continuation(text, i + 3)
                   ? 4
                   : 0;
    }
    return 0;
}

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
}

void append_escaped(std::string& out, unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
}

}  // namespace

// Each pass takes one whole character or one single byte, so a broken lead byte does not swallow
// what follows it. A backslash already in the text is not escaped, so the result cannot be turned
// back into the input.
std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = multibyte_length(text, i);
        // U+0080 to U+009F are the C1 controls spelled in UTF-8; terminals act on them too.
        const bool c1_character =
            length == 2 && c == 0xc2 && is_continuation(text, i + 1, 0x80, 0x9f);
        if (length > 1 && !c1_character) {
            out.append(text.substr(i, length));
            i += length;
        } else if (c1_character) {
            // Both bytes are escaped together: U+009B, stored as c2 9b, becomes "\xc2\x9b".
            append_escaped(out, c);
            append_escaped(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            if (is_control(c))
                append_escaped(out, c);
            else
                out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}
