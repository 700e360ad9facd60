#include "format/armor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "format/auth.h"
#include "otp_version.h"

// ---------------------------------------------------------------------------------------------
// ASCII armor, base64 and the XOR cipher.

namespace {

constexpr std::string_view base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int BASE64_BAD = -1;
constexpr int BASE64_PAD = -2;

constexpr std::array<std::int32_t, 256> make_base64_decode_table() {
    std::array<std::int32_t, 256> table{};
    table.fill(BASE64_BAD);
    for (std::size_t i = 0; i < base64_chars.size(); ++i)
        table[static_cast<unsigned char>(base64_chars[i])] = static_cast<std::int32_t>(i);
    table['='] = BASE64_PAD;
    return table;
}
constexpr std::array<std::int32_t, 256> base64_decode_table = make_base64_decode_table();

constexpr std::string_view ARMOR_VERSION_LINE = "Version: v" OTP_VERSION "\n";
constexpr std::string_view CHECKSUM_HEADER = ARMOR_CHECKSUM_HEADER;
constexpr std::string_view OFFSET_HEADER = ARMOR_OFFSET_HEADER;
// Room for the header and trailer lines around the body.
constexpr std::size_t ARMOR_FRAME_RESERVE = 300;

std::size_t base64_length(std::size_t n) {
    return (n + 2) / 3 * 4;
}

void encode_group(const std::uint8_t* in, std::size_t count, char* out) {
    std::uint32_t bits = static_cast<std::uint32_t>(in[0]) << 16;
    if (count > 1) bits |= static_cast<std::uint32_t>(in[1]) << 8;
    if (count > 2) bits |= in[2];
    for (int k = 0; k < 4; ++k) out[k] = base64_chars[(bits >> (18 - 6 * k)) & 0x3F];
}

// Two base64 characters for each 12-bit value: half the table lookups of one per character.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {base64_chars[i >> 6], base64_chars[i & 0x3F]};
    return table;
}
constexpr std::array<std::array<char, 2>, 4096> base64_pairs = make_pair_table();

#if defined(__x86_64__)
bool has_ssse3();

// Twelve bytes (of the 16 at in, the first `skip` left out) to their 16 base64 characters.
[[gnu::target("ssse3")]] __m128i encode_twelve(const std::uint8_t* in, int skip) {
    const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    // Each 3 bytes b0 b1 b2 spread into a 32-bit lane as b1 b0 b2 b1.
    const __m128i order = _mm_add_epi8(
        _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10),
        _mm_set1_epi8(static_cast<char>(skip)));
    const __m128i spread = _mm_shuffle_epi8(loaded, order);
    // The four 6-bit values of each lane, one per byte, first to last.
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)),
                                         _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)),
                                        _mm_set1_epi32(0x01000010));
    const __m128i six = _mm_or_si128(high, low);
    // The alphabet in five runs: A-Z (13 below), a-z (0), 0-9 (1 to 10), '+' (11), '/' (12).
    __m128i run = _mm_subs_epu8(six, _mm_set1_epi8(51));
    const __m128i capital = _mm_cmpgt_epi8(_mm_set1_epi8(26), six);
    run = _mm_or_si128(run, _mm_and_si128(capital, _mm_set1_epi8(13)));
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(_mm_shuffle_epi8(offsets, run), six);
}

// Whole lines, 48 bytes to 64 characters and a line feed each. No load reaches past a line's
// bytes: the last twelve are taken from the 16 that end there.
[[gnu::target("ssse3")]] void encode_lines_ssse3(const std::uint8_t* data, std::size_t lines,
                                                 char* text) {
    static_assert(ARMOR_LINE_BYTES == 48 && ARMOR_LINE_WIDTH == 64);
    for (std::size_t line = 0; line < lines; ++line, data += 48, text += 65) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text), encode_twelve(data, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 16), encode_twelve(data + 12, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 32), encode_twelve(data + 24, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 48), encode_twelve(data + 32, 4));
        text[64] = '\n';
    }
}
#endif

// Whole body lines of ARMOR_LINE_BYTES bytes each, every one with its line feed.
void append_body_lines(const std::uint8_t* data, std::size_t lines, std::string& out) {
    std::size_t at = out.size();
    out.resize(at + lines * (ARMOR_LINE_WIDTH + 1));
    char* text = out.data();
#if defined(__x86_64__)
    if (has_ssse3()) return encode_lines_ssse3(data, lines, text + at);
#endif
    for (std::size_t line = 0; line < lines; ++line) {
        for (std::size_t g = 0; g < ARMOR_LINE_BYTES; g += 3, data += 3, at += 4) {
            const std::uint32_t bits = static_cast<std::uint32_t>(data[0]) << 16 |
                                       static_cast<std::uint32_t>(data[1]) << 8 | data[2];
            std::memcpy(text + at, base64_pairs[bits >> 12].data(), 2);
            std::memcpy(text + at + 2, base64_pairs[bits & 0xFFF].data(), 2);
        }
        text[at++] = '\n';
    }
}

// Six bits for one character, -1 for one outside base64: '=' counts as zero bits wherever it
// stands.
constexpr std::array<std::int8_t, 256> make_base64_bits_table() {
    std::array<std::int8_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::int8_t>(i == '=' ? 0 : base64_decode_table[i]);
    return table;
}
constexpr std::array<std::int8_t, 256> base64_bits_table = make_base64_bits_table();

int base64_value(char c) {
    return base64_bits_table[static_cast<unsigned char>(c)];
}

// Each character's six bits already in place for its position in a group, so a group is four
// lookups and an OR; a character outside base64 sets the top bit.
constexpr std::uint32_t BASE64_INVALID_BIT = 0x80000000u;
using placed_table = std::array<std::uint32_t, 256>;
constexpr std::array<placed_table, 4> make_placed_tables() {
    std::array<placed_table, 4> tables{};
    for (std::size_t position = 0; position < 4; ++position)
        for (std::size_t c = 0; c < 256; ++c) {
            const int value = base64_bits_table[c];
            tables[position][c] = value < 0
                                      ? BASE64_INVALID_BIT
                                      : static_cast<std::uint32_t>(value) << (18 - 6 * position);
        }
    return tables;
}
constexpr std::array<placed_table, 4> placed = make_placed_tables();

// The 24 bits four characters stand for; false when one is outside base64.
bool group_bits(const char* group, std::uint32_t& bits) {
    const auto* g = reinterpret_cast<const unsigned char*>(group);
    bits = placed[0][g[0]] | placed[1][g[1]] | placed[2][g[2]] | placed[3][g[3]];
    return (bits & BASE64_INVALID_BIT) == 0;
}

void put_bytes(std::uint32_t bits, std::size_t count, std::uint8_t* out) {
    for (std::size_t k = 0; k < count; ++k)
        out[k] = static_cast<std::uint8_t>(bits >> (16 - 8 * k));
}

void put_three(std::uint32_t bits, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(bits >> 16);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
    out[2] = static_cast<std::uint8_t>(bits);
}

// The held group's three bytes out, the group just completed held in its place. Only the text's
// last group can stand for fewer than three bytes, so each whole group waits for the next one.
void hold_group(base64_stream& stream, const char* group, std::uint8_t*& out) {
    if (stream.held) {
        std::uint32_t bits = 0;
        group_bits(stream.last.data(), bits);
        put_three(bits, out);
        out += 3;
    }
    std::copy(group, group + 4, stream.last.begin());
    stream.held = true;
}

// One character into the unfinished group.
bool take_character(base64_stream& stream, char c, std::uint8_t*& out) {
    if (base64_value(c) < 0) return false;
    stream.group[stream.have++] = c;
    if (stream.have < 4) return true;
    hold_group(stream, stream.group.data(), out);
    stream.have = 0;
    return true;
}

#if defined(__x86_64__)
// Four groups at a time, 16 characters to 12 bytes, for as long as every character is one of
// the alphabet's (a '=' or a bad one leaves the rest to the group-by-group decoder). The
// number of groups decoded.
[[gnu::target("ssse3")]] std::size_t decode_alphabet_runs(const char* text, std::size_t count,
                                                          std::uint8_t* out) {
    // Which low nibbles are not in the alphabet, one bit per kind of high nibble.
    const __m128i bad_low = _mm_setr_epi8(0x0B, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
                                          0x03, 0x07, 0x15, 0x17, 0x17, 0x17, 0x15);
    const __m128i kind_of_high = _mm_setr_epi8(0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10,
                                               0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01);
    // What brings a character to its six bits, by high nibble ('+' takes 3 more than '/').
    const __m128i shift = _mm_setr_epi8(0, 0, 16, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i bytes_of_groups =
        _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t done = 0;
    for (; done + 4 <= count; done += 4, text += 16, out += 12) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
        const __m128i low = _mm_and_si128(in, nibble);
        const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(bad_low, low),
                                          _mm_shuffle_epi8(kind_of_high, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) break;
        const __m128i plus = _mm_and_si128(_mm_cmpeq_epi8(in, _mm_set1_epi8('+')), _mm_set1_epi8(3));
        const __m128i six = _mm_add_epi8(_mm_add_epi8(in, _mm_shuffle_epi8(shift, high)), plus);
        const __m128i twelve = _mm_maddubs_epi16(six, _mm_set1_epi32(0x01400140));
        const __m128i groups = _mm_madd_epi16(twelve, _mm_set1_epi32(0x00011000));
        alignas(16) std::uint8_t packed[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(packed), _mm_shuffle_epi8(groups, bytes_of_groups));
        std::memcpy(out, packed, 12);
    }
    return done;
}

bool has_ssse3() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

// 32 characters of a plain line to their 24 bytes, at the bottom of the result, by the method
// of decode_alphabet_runs; the bits of a character outside the alphabet are set in bad.
[[gnu::target("avx2")]] inline __m256i translate_32(__m256i in, __m256i& bad) {
    const __m256i bad_low = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0x0B, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x07, 0x15, 0x17,
                      0x17, 0x17, 0x15));
    const __m256i kind_of_high = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01));
    const __m256i shift = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 0, 16, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i bytes_of_groups = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i lanes_together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i low = _mm256_and_si256(in, nibble);
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_shuffle_epi8(bad_low, low),
                                                _mm256_shuffle_epi8(kind_of_high, high)));
    const __m256i plus =
        _mm256_and_si256(_mm256_cmpeq_epi8(in, _mm256_set1_epi8('+')), _mm256_set1_epi8(3));
    const __m256i six = _mm256_add_epi8(_mm256_add_epi8(in, _mm256_shuffle_epi8(shift, high)), plus);
    const __m256i twelve = _mm256_maddubs_epi16(six, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, bytes_of_groups),
                                       lanes_together);
}

[[gnu::target("avx2")]] inline void put_24(__m256i bytes, std::uint8_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
}

// Whole lines as the writer writes them, 32 characters at a time: the count of lines decoded
// before the first that is not one.
[[gnu::target("avx2")]] std::size_t decode_plain_lines_avx2(const char* text, std::size_t lines,
                                                            std::uint8_t* out) {
    static_assert(ARMOR_LINE_WIDTH == 64 && ARMOR_LINE_BYTES == 48);
    std::size_t done = 0;
    for (; done < lines; ++done, text += ARMOR_LINE_WIDTH + 1, out += ARMOR_LINE_BYTES) {
        if (text[ARMOR_LINE_WIDTH] != '\n') break;
        __m256i bad = _mm256_setzero_si256();
        const __m256i first =
            translate_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)), bad);
        const __m256i second =
            translate_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32)), bad);
        if (!_mm256_testz_si256(bad, bad)) break;
        put_24(first, out);
        put_24(second, out + 24);
    }
    return done;
}

#endif

// Whole lines as the writer writes them decoded into ARMOR_LINE_BYTES bytes each: the count of
// lines decoded before the first that is not one (bytes past those are left undefined).
std::size_t decode_plain_lines(base64_lines_impl impl, const char* text, std::size_t lines,
                               std::uint8_t* out) {
#if defined(__x86_64__)
    if (impl == base64_lines_impl::avx2) return decode_plain_lines_avx2(text, lines, out);
#endif
    constexpr std::size_t GROUPS = ARMOR_LINE_WIDTH / 4;
    std::size_t done = 0;
    for (; done < lines; ++done, text += ARMOR_LINE_WIDTH + 1, out += ARMOR_LINE_BYTES) {
        // '=' would pass for six zero bits below, but it is no part of a plain line.
        if (text[ARMOR_LINE_WIDTH] != '\n' || std::memchr(text, '=', ARMOR_LINE_WIDTH) != nullptr)
            break;
        std::size_t groups = 0;
#if defined(__x86_64__)
        if (impl == base64_lines_impl::ssse3) groups = decode_alphabet_runs(text, GROUPS, out);
#endif
        std::uint32_t bits = 0;
        for (; groups < GROUPS && group_bits(text + 4 * groups, bits); ++groups)
            put_three(bits, out + 3 * groups);
        if (groups < GROUPS) break;
    }
    return done;
}

base64_lines_impl fastest_lines_impl() {
    static const base64_lines_impl fastest = [] {
        for (const auto impl : {base64_lines_impl::avx2, base64_lines_impl::ssse3})
            if (base64_lines_impl_supported(impl)) return impl;
        return base64_lines_impl::portable;
    }();
    return fastest;
}

// count groups of text into 3 * count bytes; false when a character is outside base64.
bool decode_groups(const char* text, std::size_t count, std::uint8_t* out) {
    std::size_t done = 0;
#if defined(__x86_64__)
    if (has_ssse3()) done = decode_alphabet_runs(text, count, out);
#endif
    std::uint32_t bits = 0;
    for (; done < count; ++done) {
        if (!group_bits(text + 4 * done, bits)) return false;
        put_three(bits, out + 3 * done);
    }
    return true;
}

// The whole groups at the start of text, decoded straight from it: the held group and all but
// the last of them written out, the last one held. The count of characters taken.
std::size_t take_whole_groups(base64_stream& stream, std::string_view text, std::uint8_t*& out,
                              bool& valid) {
    const std::size_t groups = text.size() / 4;
    if (groups == 0) return 0;
    if (stream.held) hold_group(stream, stream.last.data(), out);
    if (!decode_groups(text.data(), groups - 1, out)) return valid = false, 0;
    out += 3 * (groups - 1);
    const char* last = text.data() + 4 * (groups - 1);
    std::uint32_t bits = 0;
    if (!group_bits(last, bits)) return valid = false, 0;
    std::copy(last, last + 4, stream.last.begin());
    stream.held = true;
    return 4 * groups;
}

}  // namespace

bool base64_stream_feed(base64_stream& stream, std::string_view text, std::uint8_t* out,
                        std::size_t& written) {
    std::uint8_t* const first = out;
    written = 0;
    std::size_t i = 0;
    for (; stream.have != 0 && i < text.size(); ++i)
        if (!take_character(stream, text[i], out)) return false;
    bool valid = true;
    i += take_whole_groups(stream, text.substr(i), out, valid);
    if (!valid) return false;
    for (; i < text.size(); ++i)
        if (!take_character(stream, text[i], out)) return written = 0, false;
    written = static_cast<std::size_t>(out - first);
    return true;
}

bool base64_stream_feed(base64_stream& stream, std::string_view text,
                        std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + base64_feed_room(text.size()));
    std::size_t written = 0;
    const bool valid = base64_stream_feed(stream, text, out.data() + at, written);
    out.resize(at + written);
    return valid;
}

bool base64_lines_impl_supported(base64_lines_impl impl) {
#if defined(__x86_64__)
    if (impl == base64_lines_impl::avx2) return __builtin_cpu_supports("avx2");
    if (impl == base64_lines_impl::ssse3) return has_ssse3();
#endif
    return impl == base64_lines_impl::portable;
}

std::size_t base64_stream_feed_lines(base64_stream& stream, std::string_view text,
                                     std::size_t max_lines, std::uint8_t* out,
                                     std::size_t& written) {
    return base64_stream_feed_lines_with(fastest_lines_impl(), stream, text, max_lines, out,
                                         written);
}

std::size_t base64_stream_feed_lines_with(base64_lines_impl impl, base64_stream& stream,
                                          std::string_view text, std::size_t max_lines,
                                          std::uint8_t* out, std::size_t& written) {
    written = 0;
    if (stream.have != 0) return 0;
    if (!base64_lines_impl_supported(impl)) impl = base64_lines_impl::portable;
    const std::size_t offered = std::min(max_lines, text.size() / (ARMOR_LINE_WIDTH + 1));
    std::uint8_t* next = out;
    // The held group goes first; the last group of the last line is held in its place.
    if (stream.held) {
        std::uint32_t bits = 0;
        group_bits(stream.last.data(), bits);
        put_three(bits, next);
        next += 3;
    }
    const std::size_t lines = offered == 0 ? 0 : decode_plain_lines(impl, text.data(), offered, next);
    if (lines == 0) return 0;
    const char* last = text.data() + lines * (ARMOR_LINE_WIDTH + 1) - 1 - 4;
    std::copy(last, last + 4, stream.last.begin());
    written = static_cast<std::size_t>(next - out) + lines * ARMOR_LINE_BYTES - 3;
    stream.held = true;
    return lines;
}

bool base64_stream_finish(base64_stream& stream, std::uint8_t* out, std::size_t& written) {
    written = 0;
    if (stream.have != 0) return false;
    if (stream.held) {
        const std::size_t padding =
            (stream.last[3] == '=' ? 1 : 0) + (stream.last[2] == '=' ? 1 : 0);
        std::uint32_t bits = 0;
        group_bits(stream.last.data(), bits);
        written = 3 - padding;
        put_bytes(bits, written, out);
    }
    stream = base64_stream{};
    return true;
}

bool base64_stream_finish(base64_stream& stream, std::vector<std::uint8_t>& out) {
    std::array<std::uint8_t, 3> last{};
    std::size_t written = 0;
    if (!base64_stream_finish(stream, last.data(), written)) return false;
    out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(written));
    return true;
}

int universal_xor_operation(const std::uint8_t* a, std::uint64_t length, const std::uint8_t* b,
                            std::uint8_t* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return 1;
    std::uint64_t i = 0;
    // Whole words at a time; memcpy keeps this valid when out is a.
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    return 0;
}

std::optional<std::string> custom_base64_encode(std::span<const std::uint8_t> data) {
    if (data.size() > ARMOR_MAX_DATA_LENGTH) return std::nullopt;
    try {
        std::string text(base64_length(data.size()), '\0');
        std::size_t in = 0, out = 0;
        for (; in < data.size(); in += 3, out += 4)
            encode_group(data.data() + in, std::min<std::size_t>(3, data.size() - in), &text[out]);
        const std::size_t pads = (3 - data.size() % 3) % 3;
        for (std::size_t k = 0; k < pads; ++k) text[text.size() - 1 - k] = '=';
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> custom_base64_decode(std::string_view text) {
    const std::size_t n = text.size();
    if (n % 4 != 0) return std::nullopt;
    std::size_t size = n / 4 * 3;
    if (n > 0 && text[n - 1] == '=') --size;
    if (n > 1 && text[n - 2] == '=') --size;
    try {
        std::vector<std::uint8_t> data;
        data.reserve(size);
        for (std::size_t g = 0; g < n; g += 4) {
            std::uint32_t bits = 0;
            if (!group_bits(text.data() + g, bits)) return std::nullopt;
            for (int k = 2; k >= 0 && data.size() < size; --k)
                data.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
        }
        return data;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int generate_ascii_armor(std::string_view checksum, std::uint64_t offset,
                         std::span<const std::uint8_t> data, std::string& armor_out) {
    return generate_ascii_armor(checksum, offset, data, armor_out, std::nullopt);
}

int generate_ascii_armor(std::string_view checksum, std::uint64_t offset,
                         std::span<const std::uint8_t> data, std::string& armor_out,
                         const std::optional<auth_tag>& tag) {
    armor_out.clear();
    if (checksum.data() == nullptr) return 1;
    if (data.size() > ARMOR_MAX_DATA_LENGTH) return 2;
    const std::size_t length = base64_length(data.size());
    try {
        std::string armor = armor_header_text(checksum, offset, tag);
        armor.reserve(armor.size() + length + length / ARMOR_LINE_WIDTH + ARMOR_FRAME_RESERVE);
        armor_body_encoder encoder;
        armor_body_feed(encoder, data, armor);
        armor_body_finish(encoder, armor);
        armor_out = std::move(armor);
        return 0;
    } catch (const std::bad_alloc&) {
        return 3;
    }
}

std::string armor_header_text(std::string_view checksum, std::uint64_t offset,
                              const std::optional<auth_tag>& tag) {
    std::string header;
    header.append(ARMOR_BEGIN_LINE).append("\n").append(ARMOR_VERSION_LINE);
    header.append(CHECKSUM_HEADER).append(checksum).append("\n");
    header.append(OFFSET_HEADER).append(std::to_string(offset)).append("\n");
    if (tag) header.append(format_auth_header(*tag)).append("\n");
    header.append("\n");
    return header;
}

void armor_body_feed(armor_body_encoder& encoder, std::span<const std::uint8_t> data,
                     std::string& out) {
    if (encoder.have > 0) {
        const std::size_t part = std::min(data.size(), ARMOR_LINE_BYTES - encoder.have);
        std::copy_n(data.begin(), part, encoder.held.begin() + encoder.have);
        encoder.have += part;
        data = data.subspan(part);
        if (encoder.have < ARMOR_LINE_BYTES) return;
        append_body_lines(encoder.held.data(), 1, out);
        encoder.have = 0;
    }
    const std::size_t lines = data.size() / ARMOR_LINE_BYTES;
    append_body_lines(data.data(), lines, out);
    data = data.subspan(lines * ARMOR_LINE_BYTES);
    std::copy(data.begin(), data.end(), encoder.held.begin());
    encoder.have = data.size();
}

void armor_body_finish(armor_body_encoder& encoder, std::string& out) {
    if (encoder.have > 0) {
        const std::size_t start = out.size();
        out.resize(start + base64_length(encoder.have));
        for (std::size_t in = 0, at = start; in < encoder.have; in += 3, at += 4)
            encode_group(encoder.held.data() + in, std::min<std::size_t>(3, encoder.have - in),
                         &out[at]);
        const std::size_t pads = (3 - encoder.have % 3) % 3;
        for (std::size_t k = 0; k < pads; ++k) out[out.size() - 1 - k] = '=';
        out.push_back('\n');
    }
    encoder.have = 0;
    out.append(ARMOR_END_LINE).append("\n");
}
