// Message authentication: one-time Poly1305 tags keyed with pad bytes, the data each format
// authenticates, and the two places a tag travels (an armor header line, a binary trailer).
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Pad bytes taken as the key of one message: the 32 right after the message's own bytes.
inline constexpr std::size_t AUTH_KEY_BYTES = 32;
inline constexpr std::size_t AUTH_TAG_BYTES = 16;
inline constexpr std::size_t AUTH_TAG_HEX_LENGTH = 2 * AUTH_TAG_BYTES;

// Results of every function here that can fail.
enum auth_result : int {
    AUTH_OK = 0,                // done; for a verification: the tag matched
    AUTH_MISMATCH = 1,          // the tag differs: data changed, or made with other pad bytes
    AUTH_MALFORMED = 2,         // a header line or trailer that carries a tag badly
    AUTH_ABSENT = 3,            // no tag there at all (not a "Pad-MAC:" line; no trailer)
    AUTH_INVALID_ARGUMENT = 4,  // wrong key or header size, a checksum that is not one, a
                                // stream used before init or after finish
    AUTH_UNAVAILABLE = 5,       // libsodium could not be initialised
};

using auth_tag = std::array<std::uint8_t, AUTH_TAG_BYTES>;

// A one-time key; wiped when it goes, and a moved-from key is wiped too.
struct auth_key {
    std::array<std::uint8_t, AUTH_KEY_BYTES> bytes{};

    auth_key() = default;
    auth_key(auth_key&& other) noexcept;
    auth_key& operator=(auth_key&& other) noexcept;
    auth_key(const auth_key&) = delete;
    auth_key& operator=(const auth_key&) = delete;
    ~auth_key();
};

// AUTH_OK with key holding the first 32 bytes of pad_bytes, which are then wiped where they
// were; AUTH_INVALID_ARGUMENT (nothing changed) when fewer than 32 bytes are given.
auth_result take_auth_key(std::span<std::uint8_t> pad_bytes, auth_key& key);

// One-shot tag over data.
auth_result compute_auth_tag(const auth_key& key, std::span<const std::uint8_t> data,
                             auth_tag& tag);
// AUTH_OK when expected is the tag of data, AUTH_MISMATCH otherwise (compared in constant time).
auth_result verify_auth_tag(const auth_key& key, std::span<const std::uint8_t> data,
                            const auth_tag& expected);

// A tag computed over data fed in pieces; any split gives the one-shot tag. The key-derived
// state is wiped at finish and when the stream goes, whichever path is taken.
struct auth_stream {
    crypto_onetimeauth_poly1305_state state{};
    bool open = false;

    auth_stream() = default;
    auth_stream(const auth_stream&) = delete;
    auth_stream& operator=(const auth_stream&) = delete;
    ~auth_stream();
};

// Starts (or restarts) a stream with key.
auth_result init_auth_stream(auth_stream& stream, const auth_key& key);
auth_result update_auth_stream(auth_stream& stream, std::span<const std::uint8_t> data);
// The tag of everything fed; the stream is closed and wiped afterwards.
auth_result finish_auth_stream(auth_stream& stream, auth_tag& tag);
// Finishes the stream and compares its tag with expected: AUTH_OK or AUTH_MISMATCH.
auth_result verify_auth_stream(auth_stream& stream, const auth_tag& expected);

// What an armor block authenticates, before its ciphertext: "otp-armor-mac-1" (15 bytes),
// the 32 bytes of the 64-hex pad checksum, the pad offset and the ciphertext length, each
// as 8 bytes little-endian.
inline constexpr std::string_view ARMOR_AUTH_DOMAIN = "otp-armor-mac-1";
inline constexpr std::size_t ARMOR_AUTH_PREFIX_BYTES = 15 + 32 + 8 + 8;
// nullopt when checksum is not 64 lowercase hexadecimal characters.
std::optional<std::array<std::uint8_t, ARMOR_AUTH_PREFIX_BYTES>> build_armor_auth_prefix(
    std::string_view checksum, std::uint64_t offset, std::uint64_t length);
// Inits the stream with key and feeds the armor prefix; the caller then feeds the ciphertext
// (length bytes of it). A refused checksum leaves the stream closed.
auth_result begin_armor_auth(auth_stream& stream, const auth_key& key, std::string_view checksum,
                             std::uint64_t offset, std::uint64_t length);

// What a binary encrypted file authenticates, before its ciphertext: "otp-binary-mac-1"
// (16 bytes), then the 58-byte binary header as stored.
inline constexpr std::string_view BINARY_AUTH_DOMAIN = "otp-binary-mac-1";
inline constexpr std::size_t BINARY_AUTH_HEADER_BYTES = 58;
inline constexpr std::size_t BINARY_AUTH_PREFIX_BYTES = 16 + BINARY_AUTH_HEADER_BYTES;
// nullopt when header is not exactly 58 bytes.
std::optional<std::array<std::uint8_t, BINARY_AUTH_PREFIX_BYTES>> build_binary_auth_prefix(
    std::span<const std::uint8_t> header);
// Inits the stream with key and feeds the binary prefix; the caller then feeds the ciphertext.
// A refused header leaves the stream closed.
auth_result begin_binary_auth(auth_stream& stream, const auth_key& key,
                              std::span<const std::uint8_t> header);

// The armor header line carrying a tag: "Pad-MAC: " and 32 lowercase hexadecimal characters.
inline constexpr char AUTH_HEADER_FORMAT[] = "Pad-MAC: %s";
inline constexpr std::string_view AUTH_HEADER_PREFIX = "Pad-MAC: ";
// Any line beginning with this claims to carry a tag.
inline constexpr std::string_view AUTH_HEADER_MARKER = "Pad-MAC:";
std::string format_auth_tag_hex(const auth_tag& tag);
// The whole header line, without its line feed.
std::string format_auth_header(const auth_tag& tag);
// AUTH_OK and tag when text is exactly 32 lowercase hexadecimal characters, else AUTH_MALFORMED.
auth_result parse_auth_tag_hex(std::string_view text, auth_tag& tag);
// One armor line without its line feed: AUTH_ABSENT when it does not begin with "Pad-MAC:",
// AUTH_OK and tag when it is exactly "Pad-MAC: " and the hex tag, AUTH_MALFORMED otherwise
// (a trailing carriage return or blank included). tag is only written on AUTH_OK.
auth_result parse_auth_header(std::string_view line, auth_tag& tag);

// The binary trailer after the ciphertext: 'M', 'A', 'C', '1', then the 16 tag bytes.
inline constexpr std::array<std::uint8_t, 4> AUTH_TRAILER_MAGIC = {'M', 'A', 'C', '1'};
inline constexpr std::size_t AUTH_TRAILER_BYTES = AUTH_TRAILER_MAGIC.size() + AUTH_TAG_BYTES;
std::array<std::uint8_t, AUTH_TRAILER_BYTES> encode_auth_trailer(const auth_tag& tag);
// All the bytes after the ciphertext: AUTH_ABSENT when there are none, AUTH_OK and tag when
// they are exactly one trailer, AUTH_MALFORMED for anything else, since a trailer that a bit
// flip or a cut has spoilt must not pass for a file without one.
auth_result parse_auth_trailer(std::span<const std::uint8_t> bytes, auth_tag& tag);
