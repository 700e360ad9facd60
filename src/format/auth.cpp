// Message authentication over libsodium's one-time Poly1305, and the tag's wire forms.
#include "format/auth.h"

#include <algorithm>
#include <cstdio>

#include "base/fileio.h"

namespace {

// libsodium wants one successful sodium_init() before its functions are used.
bool sodium_ready() {
    // The static is set on the first call only, so a failed start is remembered and not retried.
    // sodium_init() returns 0 on success and 1 when the library was already initialised; both
    // count as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

constexpr char LOWER_HEX_DIGITS[] = "0123456789abcdef";

// Uppercase digits give -1 like any other character, so a checksum or tag has just one accepted
// spelling.
int lower_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// True, and out filled, when text is exactly twice out's size in lowercase hexadecimal digits.
bool decode_lower_hex(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != 2 * out.size()) return false;
    // The whole text is checked before the first byte is written, so a refusal leaves out
    // untouched and the loop below never shifts a -1.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return lower_hex_value(c) >= 0; })) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = lower_hex_value(text[2 * i]);
        const int low = lower_hex_value(text[2 * i + 1]);
        // For "a7" high is 10 and low is 7: 10 << 4 | 7 is 167, or 0xa7.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// Shifting makes the result independent of the host's byte order: 0x0102 is stored as 02 01 and
// six zero bytes.
void put_le64(std::uint8_t* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Empty input still goes to libsodium through a valid pointer.
const unsigned char* bytes_or_empty(std::span<const std::uint8_t> data) {
    // An empty span may hold a null pointer, so the address of this byte is passed instead; with a
    // size of 0 it is not read.
    static const unsigned char none = 0;
    return data.empty() ? &none : data.data();
}

// Once closed, a stream refuses update and finish until init_auth_stream opens it again.
void close_stream(auth_stream& stream) {
    wipe(&stream.state, sizeof stream.state);
    stream.open = false;
}

}  // namespace

// Moving a std::array copies its bytes, so the source has to be wiped for the key to exist in one
// place only.
auth_key::auth_key(auth_key&& other) noexcept : bytes(other.bytes) {
    wipe(other.bytes);
}

auth_key& auth_key::operator=(auth_key&& other) noexcept {
    // Without this test a self-move would wipe the key it is meant to keep.
    if (this != &other) {
        bytes = other.bytes;
        wipe(other.bytes);
    }
    return *this;
}

auth_key::~auth_key() {
    wipe(bytes);
}

auth_result take_auth_key(std::span<std::uint8_t> pad_bytes, auth_key& key) {
    // The size must match exactly: a longer span is refused like a shorter one, with nothing
    // copied or wiped.
    if (pad_bytes.size() != AUTH_KEY_BYTES) return AUTH_INVALID_ARGUMENT;
    std::copy(pad_bytes.begin(), pad_bytes.end(), key.bytes.begin());
    wipe(pad_bytes);
    return AUTH_OK;
}

auth_result compute_auth_tag(const auth_key& key, std::span<const std::uint8_t> data,
                             auth_tag& tag) {
    if (!sodium_ready()) return AUTH_UNAVAILABLE;
    if (crypto_onetimeauth_poly1305(tag.data(), bytes_or_empty(data), data.size(),
                                    key.bytes.data()) != 0) {
        return AUTH_UNAVAILABLE;
    }
    return AUTH_OK;
}

auth_result verify_auth_tag(const auth_key& key, std::span<const std::uint8_t> data,
                            const auth_tag& expected) {
    auth_tag computed{};
    auth_result result = compute_auth_tag(key, data, computed);
    // A failure to compute is passed on as it is, so AUTH_MISMATCH always means that two tags were
    // really compared.
    if (result == AUTH_OK && sodium_memcmp(computed.data(), expected.data(), AUTH_TAG_BYTES) != 0) {
        result = AUTH_MISMATCH;
    }
    // Even after a mismatch this holds the right tag for data, so it is not left on the stack.
    wipe(computed);
    return result;
}

auth_stream::~auth_stream() {
    wipe(&state, sizeof state);
}

auth_result init_auth_stream(auth_stream& stream, const auth_key& key) {
    // Closing first drops the state of an earlier message and leaves the stream closed if a step
    // below fails.
    close_stream(stream);
    if (!sodium_ready()) return AUTH_UNAVAILABLE;
    if (crypto_onetimeauth_poly1305_init(&stream.state, key.bytes.data()) != 0) {
        close_stream(stream);
        return AUTH_UNAVAILABLE;
    }
    stream.open = true;
    return AUTH_OK;
}

auth_result update_auth_stream(auth_stream& stream, std::span<const std::uint8_t> data) {
    if (!stream.open) return AUTH_INVALID_ARGUMENT;
    // An empty piece adds nothing to the tag, and its pointer may be null.
    if (data.empty()) return AUTH_OK;
    if (crypto_onetimeauth_poly1305_update(&stream.state, data.data(), data.size()) != 0) {
        close_stream(stream);
        return AUTH_UNAVAILABLE;
    }
    return AUTH_OK;
}

auth_result finish_auth_stream(auth_stream& stream, auth_tag& tag) {
    if (!stream.open) return AUTH_INVALID_ARGUMENT;
    const int status = crypto_onetimeauth_poly1305_final(&stream.state, tag.data());
    // The stream is closed whatever the status, so a second finish returns AUTH_INVALID_ARGUMENT;
    // one key state gives one tag.
    close_stream(stream);
    return status == 0 ? AUTH_OK : AUTH_UNAVAILABLE;
}

auth_result verify_auth_stream(auth_stream& stream, const auth_tag& expected) {
    auth_tag computed{};
    auth_result result = finish_auth_stream(stream, computed);
    if (result == AUTH_OK && sodium_memcmp(computed.data(), expected.data(), AUTH_TAG_BYTES) != 0) {
        result = AUTH_MISMATCH;
    }
    wipe(computed);
    return result;
}

std::optional<std::array<std::uint8_t, ARMOR_AUTH_PREFIX_BYTES>> build_armor_auth_prefix(
    std::string_view checksum, std::uint64_t offset, std::uint64_t length) {
    std::array<std::uint8_t, ARMOR_AUTH_PREFIX_BYTES> prefix{};
    auto at = std::copy(ARMOR_AUTH_DOMAIN.begin(), ARMOR_AUTH_DOMAIN.end(), prefix.begin());
    // The domain fills bytes 0 to 14 and the decoded checksum 15 to 46; a span of 32 makes the
    // decoder demand 64 characters.
    if (!decode_lower_hex(checksum, std::span(at, 32))) return std::nullopt;
    at += 32;
    // The offset goes to bytes 47 to 54 and the length to 55 to 62, which ends the 63-byte prefix.
    put_le64(&*at, offset);
    put_le64(&*at + 8, length);
    return prefix;
}

auth_result begin_armor_auth(auth_stream& stream, const auth_key& key, std::string_view checksum,
                             std::uint64_t offset, std::uint64_t length) {
    const auto prefix = build_armor_auth_prefix(checksum, offset, length);
    if (!prefix) {
        // A stream still open from an earlier message is closed here, so a caller that misses the
        // error cannot go on feeding it.
        close_stream(stream);
        return AUTH_INVALID_ARGUMENT;
    }
    const auth_result result = init_auth_stream(stream, key);
    return result == AUTH_OK ? update_auth_stream(stream, *prefix) : result;
}

std::optional<std::array<std::uint8_t, BINARY_AUTH_PREFIX_BYTES>> build_binary_auth_prefix(
    std::span<const std::uint8_t> header) {
    if (header.size() != BINARY_AUTH_HEADER_BYTES) return std::nullopt;
    std::array<std::uint8_t, BINARY_AUTH_PREFIX_BYTES> prefix{};
    auto at = std::copy(BINARY_AUTH_DOMAIN.begin(), BINARY_AUTH_DOMAIN.end(), prefix.begin());
    // The header lands in bytes 16 to 73, right after the domain; the size test above keeps this
    // copy within the array.
    std::copy(header.begin(), header.end(), at);
    return prefix;
}

auth_result begin_binary_auth(auth_stream& stream, const auth_key& key,
                              std::span<const std::uint8_t> header) {
    const auto prefix = build_binary_auth_prefix(header);
    if (!prefix) {
        close_stream(stream);
        return AUTH_INVALID_ARGUMENT;
    }
    const auth_result result = init_auth_stream(stream, key);
    return result == AUTH_OK ? update_auth_stream(stream, *prefix) : result;
}

std::string format_auth_tag_hex(const auth_tag& tag) {
    std::string hex;
    hex.reserve(AUTH_TAG_HEX_LENGTH);
    // The high half comes first, as decode_lower_hex expects: 0x3c becomes "3c".
    for (const std::uint8_t byte : tag) {
        hex += LOWER_HEX_DIGITS[byte >> 4];
        hex += LOWER_HEX_DIGITS[byte & 0x0f];
    }
    return hex;
}

std::string format_auth_header(const auth_tag& tag) {
    // The prefix takes 9 characters, the tag 32 and the terminator 1, so 42 of the 64 are used.
    char line[64];
    std::snprintf(line, sizeof line, AUTH_HEADER_FORMAT, format_auth_tag_hex(tag).c_str());
    return line;
}

auth_result parse_auth_tag_hex(std::string_view text, auth_tag& tag) {
    auth_tag parsed{};
    if (!decode_lower_hex(text, parsed)) return AUTH_MALFORMED;
    tag = parsed;
    return AUTH_OK;
}

auth_result parse_auth_header(std::string_view line, auth_tag& tag) {
    // The marker lacks the blank that ends the prefix, so "Pad-MAC:" followed directly by digits
    // is malformed, not absent. Testing the prefix first would lose that difference.
    if (!line.starts_with(AUTH_HEADER_MARKER)) return AUTH_ABSENT;
    if (!line.starts_with(AUTH_HEADER_PREFIX)) return AUTH_MALFORMED;
    return parse_auth_tag_hex(line.substr(AUTH_HEADER_PREFIX.size()), tag);
}

std::array<std::uint8_t, AUTH_TRAILER_BYTES> encode_auth_trailer(const auth_tag& tag) {
    std::array<std::uint8_t, AUTH_TRAILER_BYTES> trailer{};
    auto at = std::copy(AUTH_TRAILER_MAGIC.begin(), AUTH_TRAILER_MAGIC.end(), trailer.begin());
    std::copy(tag.begin(), tag.end(), at);
    return trailer;
}

auth_result parse_auth_trailer(std::span<const std::uint8_t> bytes, auth_tag& tag) {
    if (bytes.empty()) return AUTH_ABSENT;
    // The size is tested before the magic, so std::equal never reads past a short input.
    if (bytes.size() != AUTH_TRAILER_BYTES ||
        !std::equal(AUTH_TRAILER_MAGIC.begin(), AUTH_TRAILER_MAGIC.end(), bytes.begin())) {
        return AUTH_MALFORMED;
    }
    std::copy(bytes.begin() + AUTH_TRAILER_MAGIC.size(), bytes.end(), tag.begin());
    return AUTH_OK;
}
