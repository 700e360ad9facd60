// The base64 decoder on any text, and any data encoded and decoded back.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "format/armor.h"
#include "fuzz_check.h"

namespace {

// Checks the base64 codec from both ends: text the decoder accepts must have a valid length,
// alphabet and decoded size, and the same input taken as raw bytes must survive encoding and
// decoding. Rejected text ends the first check without a failure.
bool is_base64_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

void check_decode_of_any_text(std::string_view text) {
    const auto decoded = custom_base64_decode(text);
    if (!decoded) return;
    FUZZ_CHECK(text.size() % 4 == 0);
    for (const char c : text) FUZZ_CHECK(is_base64_character(c));
    // Four characters give three bytes, less one for each closing '=': "QUI=" gives 2 and "QQ=="
    // gives 1.
    std::size_t expected = text.size() / 4 * 3;
    if (!text.empty() && text.back() == '=') --expected;
    if (text.size() > 1 && text[text.size() - 2] == '=') --expected;
    FUZZ_CHECK(decoded->size() == expected);
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
    const auto text = custom_base64_encode({data, size});
    FUZZ_CHECK(text.has_value());
    // Padding rounds up to whole groups, so 4 bytes become 8 characters and none become none.
    FUZZ_CHECK(text->size() == (size + 2) / 3 * 4);
    const auto decoded = custom_base64_decode(*text);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(decoded->size() == size &&
               (size == 0 || std::memcmp(decoded->data(), data, size) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_decode_of_any_text({reinterpret_cast<const char*>(data), size});
    check_round_trip(data, size);
    return 0;
}
