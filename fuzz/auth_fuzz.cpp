// The tag's armor header line and binary trailer parsers on any input, and every tag formatted
// or encoded and parsed back.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "format/auth.h"
#include "fuzz_check.h"

namespace {

// Checks the tag parsers against an independent statement of what they may accept. The raw input
// goes first to the header and bare hex parsers, then to the trailer parser, and finally its
// leading bytes serve as a tag that is written out and parsed back. Accepted input must be
// reproduced exactly by the matching writer, so each tag has one spelling.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Preloaded into the tag before a parse, so a rejected header or trailer that still wrote to its
// output shows up as a difference.
const auth_tag SENTINEL = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                           0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};

void check_header_of_any_text(std::string_view text) {
    auth_tag tag = SENTINEL;
    const auth_result result = parse_auth_header(text, tag);
    const bool shaped = text.starts_with(AUTH_HEADER_PREFIX) &&
                        text.size() == AUTH_HEADER_PREFIX.size() + AUTH_TAG_HEX_LENGTH &&
                        is_lower_hex(text.substr(AUTH_HEADER_PREFIX.size()));
    if (result == AUTH_OK) {
        FUZZ_CHECK(shaped);
        FUZZ_CHECK(format_auth_header(tag) == text);
        return;
    }
    FUZZ_CHECK(!shaped);
    FUZZ_CHECK(tag == SENTINEL);
    // Text that starts with the marker but is not a full header line counts as malformed, so a
    // damaged tag is not mistaken for a missing one.
    FUZZ_CHECK(result == (text.starts_with(AUTH_HEADER_MARKER) ? AUTH_MALFORMED : AUTH_ABSENT));

    // Only text refused as a header gets this far; here acceptance must match the expected shape
    // in both directions.
    const bool hex_shaped = text.size() == AUTH_TAG_HEX_LENGTH && is_lower_hex(text);
    FUZZ_CHECK((parse_auth_tag_hex(text, tag) == AUTH_OK) == hex_shaped);
    if (hex_shaped) FUZZ_CHECK(format_auth_tag_hex(tag) == text);
}

void check_trailer_of_any_bytes(std::span<const std::uint8_t> bytes) {
    auth_tag tag = SENTINEL;
    const auth_result result = parse_auth_trailer(bytes, tag);
    if (result == AUTH_OK) {
        const auto trailer = encode_auth_trailer(tag);
        FUZZ_CHECK(bytes.size() == trailer.size());
        FUZZ_CHECK(std::equal(trailer.begin(), trailer.end(), bytes.begin()));
        return;
    }
    FUZZ_CHECK(tag == SENTINEL);
    FUZZ_CHECK(result == (bytes.empty() ? AUTH_ABSENT : AUTH_MALFORMED));
}

void check_round_trips(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < AUTH_TAG_BYTES) return;
    auth_tag tag{};
    std::copy_n(bytes.begin(), AUTH_TAG_BYTES, tag.begin());
    auth_tag parsed{};
    FUZZ_CHECK(parse_auth_header(format_auth_header(tag), parsed) == AUTH_OK && parsed == tag);
    // Cleared so that the tag left by the header parse cannot make the trailer comparison pass.
    parsed = auth_tag{};
    FUZZ_CHECK(parse_auth_trailer(encode_auth_trailer(tag), parsed) == AUTH_OK && parsed == tag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_header_of_any_text({reinterpret_cast<const char*>(data), size});
    check_trailer_of_any_bytes(bytes);
    check_round_trips(bytes);
    return 0;
}
