// ASCII armor, base64 and the XOR cipher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/auth.h"

inline constexpr std::string_view ARMOR_BEGIN_LINE = "-----BEGIN OTP MESSAGE-----";
inline constexpr std::string_view ARMOR_END_LINE = "-----END OTP MESSAGE-----";
inline constexpr std::string_view ARMOR_CHECKSUM_HEADER = "Pad-ChkSum: ";
inline constexpr std::string_view ARMOR_OFFSET_HEADER = "Pad-Offset: ";
inline constexpr std::size_t ARMOR_LINE_WIDTH = 64;
// Bytes that make one whole body line.
inline constexpr std::size_t ARMOR_LINE_BYTES = ARMOR_LINE_WIDTH / 4 * 3;
// Longest data whose base64 text still fits a signed 32-bit count.
inline constexpr std::uint64_t ARMOR_MAX_DATA_LENGTH = 1610612733;

int universal_xor_operation(const std::uint8_t* a, std::uint64_t length, const std::uint8_t* b,
                            std::uint8_t* out);
std::optional<std::string> custom_base64_encode(std::span<const std::uint8_t> data);
std::optional<std::vector<std::uint8_t>> custom_base64_decode(std::string_view text);
// 0 ok, 1 checksum missing, 2 encoding failed (data too long), 3 out of memory; armor_out
// stays empty on failure.
int generate_ascii_armor(std::string_view checksum, std::uint64_t offset,
                         std::span<const std::uint8_t> data, std::string& armor_out);
// The same block with a "Pad-MAC: " line after the offset line when a tag is given.
int generate_ascii_armor(std::string_view checksum, std::uint64_t offset,
                         std::span<const std::uint8_t> data, std::string& armor_out,
                         const std::optional<auth_tag>& tag);
// Base64 decoded as it arrives: the text split anywhere gives the bytes of the whole, exactly
// as custom_base64_decode does.
struct base64_stream {
    std::array<char, 4> group{};  // the characters of an unfinished group
    std::size_t have = 0;
    std::array<char, 4> last{};  // the last whole group, held back: '=' in it may cut it short
    bool held = false;
};
// Appends the bytes of the groups the text completes; false on a character outside base64.
bool base64_stream_feed(base64_stream& stream, std::string_view text,
                        std::vector<std::uint8_t>& out);
// Room the bytes a text of `length` characters completes may take.
constexpr std::size_t base64_feed_room(std::size_t length) {
    return length / 4 * 3 + 3;
}
// The same written to out, which has base64_feed_room(text.size()) bytes of room; written is
// the count of bytes (0 on failure).
bool base64_stream_feed(base64_stream& stream, std::string_view text, std::uint8_t* out,
                        std::size_t& written);
// Appends the last group's bytes; false when the text's length is not a multiple of four.
// The stream is ready for a new text afterwards.
bool base64_stream_finish(base64_stream& stream, std::vector<std::uint8_t>& out);
// The same written to out, which has room for 3 bytes.
bool base64_stream_finish(base64_stream& stream, std::uint8_t* out, std::size_t& written);
// Body lines as the writer writes them, ARMOR_LINE_WIDTH characters of the alphabet and a line
// feed each, decoded from the start of text for as long as they last, at most max_lines of
// them: exactly what feeding each line's characters would give. out has room for
// max_lines * ARMOR_LINE_BYTES + 3 bytes; written is the count of bytes. The count of lines
// taken: none when the first is not such a line or a group is unfinished.
std::size_t base64_stream_feed_lines(base64_stream& stream, std::string_view text,
                                     std::size_t max_lines, std::uint8_t* out,
                                     std::size_t& written);
// Decoders of those lines. The portable one is the definition; the vector ones take 16
// (SSSE3) or 32 (AVX2) characters at once and must give the same bytes and counts.
enum class base64_lines_impl { portable, ssse3, avx2 };
// Whether this machine runs the decoder.
bool base64_lines_impl_supported(base64_lines_impl impl);
// base64_stream_feed_lines through the given decoder (the portable one when unsupported);
// base64_stream_feed_lines itself takes the fastest supported one.
std::size_t base64_stream_feed_lines_with(base64_lines_impl impl, base64_stream& stream,
                                          std::string_view text, std::size_t max_lines,
                                          std::uint8_t* out, std::size_t& written);

// An armor block written piece by piece, for data too large to hold: the header lines, then
// the body as the data arrives, then the end. The pieces joined are generate_ascii_armor's block.
// The lines up to the empty one after the headers; a tag adds its line after the offset line.
std::string armor_header_text(std::string_view checksum, std::uint64_t offset,
                              const std::optional<auth_tag>& tag);
// Base64 body lines of data fed in any split; the bytes short of a whole line wait for more.
struct armor_body_encoder {
    std::array<std::uint8_t, ARMOR_LINE_BYTES> held{};
    std::size_t have = 0;
};
// Appends every body line the data completes, each with its line feed.
void armor_body_feed(armor_body_encoder& encoder, std::span<const std::uint8_t> data,
                     std::string& out);
// Appends the last, shorter body line (when bytes wait) and the END line.
void armor_body_finish(armor_body_encoder& encoder, std::string& out);
