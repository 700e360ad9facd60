// The XOR cipher, the base64 coder and the ASCII armor writer and parser.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/armor.h"
#include "format/armor_reader.h"
#include "program_texts.h"
#include "reference.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Takes the characters as they are and adds no terminator, so "foo" gives three bytes.
bytes to_bytes(std::string_view s) {
    return bytes(s.begin(), s.end());
}

// Repeatable data without a random source: 11, 48, 85 and so on, cut to eight bits. Because 37 is
// odd, 256 bytes in a row hold each value once. A shorter pattern is the beginning of a longer
// one.
bytes pattern(std::size_t n) {
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return data;
}

// Cuts at line feeds and keeps empty lines, so "a\n\nb\n" gives "a", "" and "b". Text after the
// last line feed is not returned; the check at the end reports it instead.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // After the loop, start is one past the last line feed, which is the text's size only if
    // nothing follows. Empty text passes with no lines.
    EXPECT_EQ(start, text.size()) << "text must end with a line feed";
    return lines;
}

// 64 characters is the length at which the parser cuts a checksum, so this one comes back whole.
const std::string CHECKSUM(64, 'a');

// ---------------------------------------------------------------------------------------------

TEST(Xor, CombinesEveryByteAcrossWordAndTailLengths) {
    // Lengths below, at and above eight bytes, with and without a remainder: 31 is three words and
    // 7 bytes, while 1000 is 125 words and no tail.
    for (std::size_t n : {1u, 7u, 8u, 9u, 16u, 31u, 1000u}) {
        const bytes a = pattern(n);
        // The output starts as 0xAA rather than zero, so a byte that is skipped does not pass as a
        // result of equal inputs.
        bytes b(n), out(n, 0xAA);
        // Counts down from 255 and starts again at i = 256, which only the longest length reaches.
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(255 - i % 256);
        ASSERT_EQ(universal_xor_operation(a.data(), n, b.data(), out.data()), 0);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], a[i] ^ b[i]) << n << " at " << i;
    }
}

TEST(Xor, InPlaceEqualsOutOfPlaceAndTwiceRestores) {
    const bytes plain = to_bytes("attack at dawn, bring the big one!");
    const bytes pad = pattern(plain.size());
    bytes out(plain.size()), in_place = plain;
    ASSERT_EQ(universal_xor_operation(plain.data(), plain.size(), pad.data(), out.data()), 0);
    // Input and output are the same buffer here, so each byte must be read before it is
    // overwritten.
    ASSERT_EQ(universal_xor_operation(in_place.data(), plain.size(), pad.data(), in_place.data()),
              0);
    EXPECT_EQ(in_place, out);
    // The same operation decrypts, since (p ^ k) ^ k is p. This call works in place too, on the
    // ciphertext.
    ASSERT_EQ(universal_xor_operation(out.data(), out.size(), pad.data(), out.data()), 0);
    EXPECT_EQ(out, plain);
}

TEST(Xor, RefusesAnyMissingBufferAndTouchesNothing) {
    const bytes a = pattern(4), b = pattern(4);
    bytes out(4, 0x5C);
    // Each pair lacks one of the two inputs; the missing output gets its own call below.
    const std::uint8_t* ins[][2] = {{nullptr, b.data()}, {a.data(), nullptr}};
    for (auto& in : ins) {
        EXPECT_EQ(universal_xor_operation(in[0], 4, in[1], out.data()), 1);
        EXPECT_EQ(out, bytes(4, 0x5C));
    }
    EXPECT_EQ(universal_xor_operation(a.data(), 4, b.data(), nullptr), 1);
    // A null input is refused even for length 0. A caller with empty data must keep this in mind,
    // because an empty vector's data() may be null.
    EXPECT_EQ(universal_xor_operation(nullptr, 0, b.data(), out.data()), 1);
}

// ---------------------------------------------------------------------------------------------

TEST(Base64, EncodesAndDecodesStandardVectors) {
    // One leftover byte gives two characters and "==", two give three and "=". The 0xFF row
    // reaches the end of the alphabet: FF FE FD splits into the six-bit values 63, 63, 59 and 61,
    // which are '/', '/', '7' and '9'.
    const struct {
        bytes data;
        std::string text;
    } cases[] = {
        {to_bytes(""), ""},
        {to_bytes("f"), "Zg=="},
        {to_bytes("fo"), "Zm8="},
        {to_bytes("foo"), "Zm9v"},
        {to_bytes("foob"), "Zm9vYg=="},
        {to_bytes("fooba"), "Zm9vYmE="},
        {to_bytes("foobar"), "Zm9vYmFy"},
        {{0xFF, 0xFE, 0xFD}, "//79"},
        {{0xFB, 0xFF}, "+/8="},
        {{0x00, 0x00, 0x00, 0x00}, "AAAAAA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(custom_base64_encode(c.data), std::optional<std::string>(c.text));
        EXPECT_EQ(custom_base64_decode(c.text), std::optional<bytes>(c.data)) << c.text;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    // Three lengths in a row cover every remainder by three, so whole and padded endings are both
    // met; the last length holds all 256 byte values.
    for (std::size_t n = 250; n <= 256; ++n) {
        const bytes data(all.begin(), all.begin() + static_cast<long>(n));
        auto text = custom_base64_encode(data);
        ASSERT_TRUE(text);
        // Each started group of three bytes costs four characters: for 250 bytes, 252 / 3 * 4 =
        // 336.
        EXPECT_EQ(text->size(), (n + 2) / 3 * 4);
        EXPECT_EQ(custom_base64_decode(*text), std::optional<bytes>(data));
    }
}

TEST(Base64, DecoderTolerancesAndRefusals) {
    const struct {
        std::string text;
        // No value means the text is refused, which differs from the empty result that empty text
        // gives. For "Zg=A" the bits make 66 00 00, and the one '=' among the last two characters
        // takes off one byte, leaving 66 00.
        std::optional<bytes> expected;
    } cases[] = {
        {"Z", std::nullopt},
        {"Zg", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zm9vY", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zm9 ", std::nullopt},
        {"Zm9\t", std::nullopt},
        {"Zm9\r", std::nullopt},
        {"Zm-v", std::nullopt},
        {"Zm:v", std::nullopt},
        {std::string("Zm\x80v"), std::nullopt},
        {std::string("Zm\xffv"), std::nullopt},
        {std::string("Zm\0v", 4), std::nullopt},
        // '=' anywhere counts as six zero bits; only the last two characters set the size.
        {"Zg==Zg==", bytes{0x66, 0x00, 0x00, 0x66}},
        {"=AAA", bytes{0x00, 0x00, 0x00}},
        {"Zg=A", bytes{0x66, 0x00}},
        {"====", bytes{0x00}},
        // Low bits of the last group that carry no data are not examined.
        {"Zm9=", to_bytes("fo")},
        {"Zh==", to_bytes("f")},
        // Several groups: only the last one is cut short by its '='.
        {"Zm9vYmFy", to_bytes("foobar")},
        {"Zm9vYmE=", to_bytes("fooba")},
        {"Zm9vYg==", to_bytes("foob")},
        {"Zg==Zm9v", bytes{0x66, 0x00, 0x00, 'f', 'o', 'o'}},
        {"", bytes{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(custom_base64_decode(c.text), c.expected) << c.text;
        // The streaming decoder of armor bodies, the text cut at every place and into single
        // characters, must agree with the whole (a held-back last group makes '=' matter).
        for (std::size_t piece = 1; piece <= c.text.size() + 1; ++piece)
            for (std::size_t first = 0; first <= c.text.size(); ++first) {
                base64_stream stream;
                bytes out;
                // The first cut may be empty or the whole text. The pieces after it go up to one
                // more than the text's size, so the rest is also fed in one go.
                bool ok = base64_stream_feed(stream, std::string_view(c.text).substr(0, first), out);
                for (std::size_t at = first; ok && at < c.text.size(); at += piece)
                    ok = base64_stream_feed(stream, std::string_view(c.text).substr(at, piece), out);
                // Feeding alone cannot settle the outcome: a text such as "Zg" may only turn out
                // incomplete when the stream is finished. After a refused piece the stream is not
                // used again.
                ok = ok && base64_stream_finish(stream, out);
                EXPECT_EQ(ok ? std::optional<bytes>(out) : std::nullopt, c.expected)
                    << c.text << " cut at " << first << " then every " << piece;
            }
    }
}

// Guards the fast path that decodes long runs of the alphabet sixteen characters at a time:
// every byte value at every place of a long text, fed whole and as 64-character lines, must
// give exactly what the plain decoder gives (a '=' or a bad byte anywhere in a run included).
TEST(Base64, LongTextsWithAnyByteAnywhereDecodeAsTheWholeDoes) {
    // 96 bytes fill 32 groups exactly, so the text has no padding, and each '=' tried below is one
    // the test put there.
    const std::string valid = *custom_base64_encode(pattern(96));
    ASSERT_EQ(valid.size(), 128u);
    // Decodes text in pieces of the given size and turns a refusal at any step into no value, the
    // same form the whole decoder answers in.
    const auto streamed = [](const std::string& text, std::size_t piece) {
        base64_stream stream;
        bytes out;
        bool ok = true;
        for (std::size_t at = 0; ok && at < text.size(); at += piece)
            ok = base64_stream_feed(stream, std::string_view(text).substr(at, piece), out);
        ok = ok && base64_stream_finish(stream, out);
        return ok ? std::optional<bytes>(out) : std::nullopt;
    };
    EXPECT_EQ(streamed(valid, valid.size()), std::optional<bytes>(pattern(96)));
    for (std::size_t at = 0; at < valid.size(); ++at)
        for (int value = 0; value < 256; ++value) {
            std::string text = valid;
            text[at] = static_cast<char>(value);
            // The whole decoder is the yardstick, so refused bytes need no list here. A '=' as the
            // last character shortens the result to 95 bytes, while one at place 10 just counts as
            // zero bits and leaves 96.
            const auto expected = custom_base64_decode(text);
            ASSERT_EQ(streamed(text, text.size()), expected) << at << " " << value;
            // The cut at 64 falls between two groups, so a '=' just before it ends a piece but not
            // the text and must not shorten anything.
            ASSERT_EQ(streamed(text, 64), expected) << at << " " << value;
        }
}

// Guards the decoders of plain body lines that large files are decrypted through, straight
// from the input's buffer: any byte at any place of three lines, after a held group or none,
// must give the leading lines that are plain (the alphabet only, 64 characters, a line feed)
// and exactly the bytes, and the held group, that feeding those lines one by one gives.
class PlainLines : public testing::TestWithParam<base64_lines_impl> {};

TEST_P(PlainLines, DecodeAsFeedingThemOneByOneDoes) {
    // Must come before any decoding: running a vector decoder on a processor without its
    // instructions would end the whole test program.
    if (!base64_lines_impl_supported(GetParam())) GTEST_SKIP() << "not on this machine";
    // Three lines of 64 characters and a line feed, 65 each and 195 in all. The cut at 64 drops
    // any group beyond the line's width.
    std::string valid;
    for (std::size_t line = 0; line < 3; ++line)
        valid += custom_base64_encode(pattern(ARMOR_LINE_BYTES + line))->substr(0, 64) + "\n";
    // The cast is needed because isalnum is undefined for negative values, which bytes from 0x80
    // up can be as char. '=' is left out on purpose: a line with padding is not plain.
    const auto alphabet = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
    };
    // A simple model of what the decoder should accept: it counts whole plain lines from the start
    // and stops at the first other one. A bad byte at place 70 is in the second line and gives 1;
    // a changed line feed at place 64 gives 0.
    const auto plain_lines = [&](const std::string& text) {
        std::size_t lines = 0;
        for (; lines < 3; ++lines) {
            const std::string_view line = std::string_view(text).substr(lines * 65, 65);
            if (line.size() < 65 || line[64] != '\n' ||
                !std::all_of(line.begin(), line.end() - 1, alphabet))
                break;
        }
        return lines;
    };
    // The rest of a body after the lines, so that the held group must be the right one.
    const auto finished = [](base64_stream& stream, bytes& out) {
        const bool ok = base64_stream_feed(stream, "Zg==", out) && base64_stream_finish(stream, out);
        return ok ? std::optional<bytes>(out) : std::nullopt;
    };
    // Compares the decoder under test with a second stream that is fed the same lines singly:
    // first the number of lines taken, then the bytes, then how both streams end.
    const auto check = [&](const std::string& text, std::string_view before, std::size_t most) {
        // After an incomplete group such as "QUJ" the groups would straddle the line ends, so no
        // line may be taken. Otherwise the count is limited by both the plain lines and most.
        const std::size_t expected = before.size() % 4 != 0 ? 0 : std::min(plain_lines(text), most);
        base64_stream slow;
        bytes by_line;
        ASSERT_TRUE(base64_stream_feed(slow, before, by_line));
        for (std::size_t line = 0; line < expected; ++line)
            ASSERT_TRUE(base64_stream_feed(slow, std::string_view(text).substr(line * 65, 64), by_line));
        base64_stream fast;
        bytes at_once;
        ASSERT_TRUE(base64_stream_feed(fast, before, at_once));
        // Taken from the actual size, because the stream may still hold the last group of `before`
        // instead of having written it.
        const std::size_t start = at_once.size();
        // Room for most whole lines and three bytes more, since a group held from `before` comes
        // out ahead of the first line.
        at_once.resize(start + most * ARMOR_LINE_BYTES + 3);
        std::size_t written = 0;
        ASSERT_EQ(base64_stream_feed_lines_with(GetParam(), fast, text, most,
                                                at_once.data() + start, written),
                  expected);
        at_once.resize(start + written);
        ASSERT_EQ(at_once, by_line);
        // Has to stay last: finishing changes both streams and both byte vectors. After "QUJ" the
        // total is seven characters, so both sides must refuse.
        ASSERT_EQ(finished(fast, at_once), finished(slow, by_line));
    };
    // Nothing before the lines, a complete group that may be held, and an incomplete one. The
    // limits run from 0, which must take nothing, to 4, which is more than there is.
    for (const std::string_view before : {"", "QUJD", "QUJ"})
        for (std::size_t most = 0; most <= 4; ++most) {
            SCOPED_TRACE(std::string(before) + " at most " + std::to_string(most));
            check(valid, before, most);
            check(valid.substr(0, 2 * 65 + 64), before, most);  // the last line feed missing
        }
    // Places include the three line feeds, and values include the byte already there. A failed
    // ASSERT leaves only the lambda, so the loops go on and may report many places.
    for (std::size_t at = 0; at < valid.size(); ++at)
        for (int value = 0; value < 256; ++value) {
            std::string text = valid;
            text[at] = static_cast<char>(value);
            SCOPED_TRACE(std::to_string(at) + " " + std::to_string(value));
            check(text, "", 3);
            check(text, "QUJD", 3);
        }
}
// The same checks run once per decoder. Those the machine lacks show as skipped, not as passed.
INSTANTIATE_TEST_SUITE_P(Decoders, PlainLines,
                         testing::Values(base64_lines_impl::portable, base64_lines_impl::ssse3,
                                         base64_lines_impl::avx2));

// ---------------------------------------------------------------------------------------------

TEST(Armor, WritesTheExactBlock) {
    // Compares the block character by character, so the order of the header lines, the empty line
    // before the body and the final line feed are all fixed.
    std::string armor;
    ASSERT_EQ(generate_ascii_armor(CHECKSUM, 32, to_bytes("foo"), armor), 0);
    EXPECT_EQ(armor,
              "-----BEGIN OTP MESSAGE-----\n" + otp_test::VERSION_LINE +
                  "\n"
                  "Pad-ChkSum: " +
                  CHECKSUM +
                  "\n"
                  "Pad-Offset: 32\n"
                  "\n"
                  "Zm9v\n"
                  "-----END OTP MESSAGE-----\n");
}

TEST(Armor, CutsTheBodyIntoLinesOf64) {
    const struct {
        // 48 bytes fill a line of 64 characters; byte 49 starts a new line with one padded group
        // of 4. No data gives no body line, not an empty one.
        std::size_t length;
        std::vector<std::size_t> line_lengths;
    } cases[] = {
        {0, {}},
        {1, {4}},
        {2, {4}},
        {3, {4}},
        {48, {64}},
        {49, {64, 4}},
        {144, {64, 64, 64}},
        {145, {64, 64, 64, 4}},
    };
    for (const auto& c : cases) {
        const bytes data = pattern(c.length);
        std::string armor;
        // The largest 64-bit offset, to see that it is printed in full and unsigned.
        ASSERT_EQ(generate_ascii_armor(CHECKSUM, 18446744073709551615u, data, armor), 0);
        auto lines = split_lines(armor);
        // The six others are the BEGIN line, version, checksum, offset, the empty line and the END
        // line, which puts the first body line at index 5.
        ASSERT_EQ(lines.size(), 6 + c.line_lengths.size()) << c.length;
        EXPECT_EQ(lines[3], "Pad-Offset: 18446744073709551615");
        EXPECT_EQ(lines[4], "");
        std::string body;
        for (std::size_t i = 0; i < c.line_lengths.size(); ++i) {
            EXPECT_EQ(lines[5 + i].size(), c.line_lengths[i]) << c.length << " line " << i;
            body += lines[5 + i];
        }
        EXPECT_EQ(lines.back(), "-----END OTP MESSAGE-----");
        EXPECT_EQ(body, *custom_base64_encode(data));
    }
}

TEST(Armor, RefusesMissingChecksumAndDataTooLongToEncode) {
    // Old content must not survive a refusal, or a caller could take it for a finished block.
    std::string armor = "stale";
    // A default string_view has a null pointer; that is what counts as a missing checksum here,
    // with result 1, while too much data gives 2.
    EXPECT_EQ(generate_ascii_armor(std::string_view(), 32, to_bytes("x"), armor), 1);
    EXPECT_EQ(armor, "");
    // Reserved, never touched address space: the length alone must be refused.
    const std::size_t too_long = ARMOR_MAX_DATA_LENGTH + 1;
    void* region =
        mmap(nullptr, too_long, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(region), too_long);
    EXPECT_EQ(generate_ascii_armor(CHECKSUM, 32, huge, armor), 2);
    EXPECT_EQ(armor, "");
    EXPECT_EQ(custom_base64_encode(huge), std::nullopt);
    // The checks on the mapped region are EXPECTs, so this is reached even when one of them fails.
    munmap(region, too_long);
}

// Guards the block written piece by piece: a line cut where a piece ends, held bytes lost or
// doubled, or the two-character table out of step with the base64 alphabet would give other
// text than the whole data encoded at once.
TEST(Armor, BodyFedInAnySplitIsTheWholeDataEncodedInLinesOf64) {
    // Sizes on both sides of one and two full lines (48 and 96 bytes), plus longer ones that leave
    // a short last line.
    for (const std::size_t n : {0u, 1u, 2u, 47u, 48u, 49u, 95u, 96u, 97u, 1000u, 4099u}) {
        const bytes data = pattern(n);
        const std::string expected = *custom_base64_encode(data);
        for (const std::size_t first : {0u, 1u, 5u, 47u, 48u, 50u})
            for (const std::size_t piece : {1u, 3u, 47u, 48u, 49u, 1024u}) {
                armor_body_encoder encoder;
                std::string text;
                // Clipped so that a first cut beyond the data takes all of it; the loop below then
                // feeds nothing more.
                std::size_t at = std::min(first, n);
                armor_body_feed(encoder, std::span(data).first(at), text);
                for (; at < n; at += std::min(piece, n - at))
                    armor_body_feed(encoder, std::span(data).subspan(at, std::min(piece, n - at)),
                                    text);
                // Writes what the encoder still holds and then the END line, so it is needed even
                // when no data was fed.
                armor_body_finish(encoder, text);
                const auto lines = split_lines(text);
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.back(), "-----END OTP MESSAGE-----");
                std::string body;
                for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                    // Each body line but the last has 64 characters. The last has (size - 1) % 64
                    // + 1, which gives 4 for 68 characters and 64, not 0, for 128. For no data the
                    // loop does not run, so size - 1 cannot wrap.
                    EXPECT_EQ(lines[i].size(),
                              i + 2 < lines.size() ? 64u : (expected.size() - 1) % 64 + 1)
                        << n << " line " << i;
                    body += lines[i];
                }
                EXPECT_EQ(body, expected) << n << " cut at " << first << " then every " << piece;
            }
    }
}

// Guards the vector encoder of whole lines: every byte value at every place of a 48-byte line,
// and every 6-bit value in each of a group's four characters, must give the characters an
// independent base64 gives.
TEST(Armor, WholeLinesEncodeAsAnIndependentBase64DoesForEveryByteAtEveryPlace) {
    bytes data(256 * 48 + 5);
    // From one 48-byte line to the next, i / 48 adds one, so the first and third byte of each
    // group of three run through all 256 values. The middle byte also gets i / 97, so it does not
    // move in step with its neighbours: the first bytes of the first three lines are 0, 1, 2, the
    // second ones 37, 38, 40.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i % 48 * 37 + i / 48 + (i % 3 == 1 ? i / 97 : 0));
    armor_body_encoder encoder;
    std::string text;
    armor_body_feed(encoder, data, text);
    armor_body_finish(encoder, text);
    std::string body;
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 258u);  // 256 whole lines, the short last one, the END line
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) body += lines[i];
    // The reference reads characters, so the bytes are viewed as such; the length is passed along
    // because the data contains zeros.
    EXPECT_EQ(body, otp_test::reference_base64(
                        std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
}

TEST(Armor, HeaderTextIsTheBlocksFirstLines) {
    auth_tag tag{};
    // Sixteen bytes from 0x00 to 0xff in steps of 0x11, so each hex digit appears doubled, and a
    // lost leading zero or a wrong byte order would show.
    for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(i * 17);
    std::string armor;
    ASSERT_EQ(generate_ascii_armor(CHECKSUM, 77, to_bytes("foo"), armor, tag), 0);
    const std::string header = armor_header_text(CHECKSUM, 77, tag);
    // The version is written out here, not taken from VERSION_LINE, so this text has to change
    // together with the program's version.
    EXPECT_EQ(header, "-----BEGIN OTP MESSAGE-----\nVersion: v0.3.16\nPad-ChkSum: " + CHECKSUM +
                          "\nPad-Offset: 77\nPad-MAC: 00112233445566778899aabbccddeeff\n\n");
    // The header text already ends with the empty line, so the body follows it directly. This lets
    // a block be written header first, with the body added later.
    EXPECT_EQ(armor, header + "Zm9v\n-----END OTP MESSAGE-----\n");
}

TEST(Armor, WrittenBlocksParseBack) {
    for (std::size_t n : {0u, 1u, 47u, 48u, 49u, 7000u}) {
        const bytes data = pattern(n);
        std::string armor, checksum, body;
        std::uint64_t offset = 0;
        // The offset changes with the length, so a value left over from an earlier round would not
        // pass.
        ASSERT_EQ(generate_ascii_armor(CHECKSUM, 4096 + n, data, armor), 0);
        ASSERT_EQ(parse_ascii_message(armor, checksum, offset, body), 0) << n;
        EXPECT_EQ(checksum, CHECKSUM);
        EXPECT_EQ(offset, 4096 + n);
        // The parser returns the body lines joined without line feeds, which the decoder would
        // refuse.
        EXPECT_EQ(custom_base64_decode(body), std::optional<bytes>(data)) << n;
    }
}

// ---------------------------------------------------------------------------------------------

struct parse_case {
    const char* name;
    std::string text;
    // 0 for a block that was read, 2 for no block or a missing header, 3 for an offset that is not
    // accepted and 4 for a damaged body.
    int result;
    std::string checksum;
    // 0 when no valid offset was read. A later good line still sets it after a bad one, although
    // the result stays 3.
    std::uint64_t offset;
    // The body text read up to the point where parsing ended, so after damage it holds only the
    // lines before it.
    std::string body;
};

// Both lines carry their line feed, so table texts can be joined directly, and a prefix such as ">
// " put in front quotes just that line.
const std::string B = "-----BEGIN OTP MESSAGE-----\n";
const std::string E = "-----END OTP MESSAGE-----\n";
const std::string C = "Pad-ChkSum: " + CHECKSUM + "\n";

TEST(ArmorParser, FollowsEveryRule) {
    const parse_case cases[] = {
        {"plain block", B + "Version: v0.3.16\n" + C + "Pad-Offset: 32\n\nQUJD\nREVG\n" + E, 0,
         CHECKSUM, 32, "QUJDREVG"},
        {"header order free, no version, no empty line", B + "Pad-Offset: 70\n" + C + "QUJD\n" + E,
         0, CHECKSUM, 70, "QUJD"},
        {"runs of line feeds are one separator",
         "\n\n" + B + "\n\n" + C +
             "\n\nPad-Offset: 90\n\n\n"
             "QU\n\n\nJD\n\n" +
             E,
         0, CHECKSUM, 90, "QUJD"},
        {"text before and after the block ignored",
         "hello\nQUJD\n" + B + C +
             "Pad-Offset: 100\n"
             "QUJD\n" +
             E + "trailing\nREVG\n",
         0, CHECKSUM, 100, "QUJD"},
        // Values that bytes already decoded were not taken with: the body is damaged.
        {"checksum header inside the body", B + C + "Pad-Offset: 50\nQUJD\n" + C + "REVG\n" + E, 4,
         CHECKSUM, 50, "QUJD"},
        {"offset header inside the body", B + C + "Pad-Offset: 50\nQUJD\nPad-Offset: 51\n" + E, 4,
         CHECKSUM, 50, "QUJD"},
        {"repeated header overwrites",
         B + "Pad-ChkSum: abc\nPad-Offset: 50\n" + C + "Pad-Offset: 60\n" + E, 0, CHECKSUM, 60, ""},
        {"other Pad- and Version headers passed over",
         B + C +
             "Pad-Offset: 50\nPad-Extra: x\n"
             "Version: anything\nVersion:\n" +
             E,
         0, CHECKSUM, 50, ""},
        {"missing END runs to the end", B + C + "Pad-Offset: 50\nQUJD", 0, CHECKSUM, 50, "QUJD"},
        {"two blocks: first END stops",
         B + C + "Pad-Offset: 50\nQUJD\n" + E + B + "Pad-Offset: 99\nREVG\n" + E, 0, CHECKSUM, 50,
         "QUJD"},
        {"long checksum cut to 64", B + "Pad-ChkSum: " + CHECKSUM + "bbbb\nPad-Offset: 50\n" + E, 0,
         CHECKSUM, 50, ""},
        {"short checksum kept whole", B + "Pad-ChkSum: 1a2b\nPad-Offset: 50\n" + E, 0, "1a2b", 50,
         ""},
        {"empty checksum", B + "Pad-ChkSum: \nPad-Offset: 50\n" + E, 0, "", 50, ""},
        {"smallest offset outside the reserved area", B + C + "Pad-Offset: 32\n" + E, 0, CHECKSUM,
         32, ""},
        {"largest offset", B + C + "Pad-Offset: 18446744073709551615\n" + E, 0, CHECKSUM,
         18446744073709551615u, ""},
        // Guards against offsets read loosely: digits then letters read as the digits, a sign or
        // blank skipped, no digits read as 0, and a value past 64 bits saturated.
        {"offset digits then letters", B + C + "Pad-Offset: 123abc\n" + E, 3, CHECKSUM, 0, ""},
        {"offset without digits", B + C + "Pad-Offset: xyz\n" + E, 3, CHECKSUM, 0, ""},
        {"offset negative", B + C + "Pad-Offset: -5\n" + E, 3, CHECKSUM, 0, ""},
        {"offset too large", B + C + "Pad-Offset: 18446744073709551616\n" + E, 3, CHECKSUM, 0, ""},
        {"offset in the reserved area", B + C + "Pad-Offset: 31\n" + E, 3, CHECKSUM, 0, ""},
        {"a bad offset is not mended by a good one",
         B + C + "Pad-Offset: 0x20\nPad-Offset: 40\n" + E, 3, CHECKSUM, 40, ""},
        // One set of rules for every source: CRLF, blanks around a line, one level of quoting.
        {"CR removed from body lines", B + C + "Pad-Offset: 50\r\nQUJD\r\n" + E, 0, CHECKSUM, 50,
         "QUJD"},
        {"CRLF block", "-----BEGIN OTP MESSAGE-----\r\n" + C + "Pad-Offset: 50\r\n" +
             "\r\nQUJD\r\n-----END OTP MESSAGE-----\r\n",
         0, CHECKSUM, 50, "QUJD"},
        {"blanks around every line",
         " \t" + B + "  Pad-ChkSum: " + CHECKSUM + " \n\tPad-Offset: 50\t\n \n QUJD \n  " + E, 0,
         CHECKSUM, 50, "QUJD"},
        {"quoted block", "> " + B + "> " + C + "> Pad-Offset: 50\n>\n> QUJD\n> REVG\n> " + E, 0,
         CHECKSUM, 50, "QUJDREVG"},
        {"quoted twice", "> > " + B + "> > " + C + "> > Pad-Offset: 50\n> > QUJD\n> > " + E, 2, "",
         0, ""},
        {"missing offset", B + C + "QUJD\n" + E, 2, CHECKSUM, 0, ""},
        {"missing checksum", B + "Pad-Offset: 50\nQUJD\n" + E, 2, "", 50, ""},
        {"checksum without its space", B + "Pad-ChkSum:" + CHECKSUM + "\nPad-Offset: 50\n" + E, 2,
         "", 50, ""},
        {"END before BEGIN", E + B + C + "Pad-Offset: 50\n" + E, 2, "", 0, ""},
        {"no BEGIN", C + "Pad-Offset: 50\nQUJD\n" + E, 2, "", 0, ""},
        {"empty text", "", 2, "", 0, ""},
        {"BEGIN with more on its line", "-----BEGIN OTP MESSAGE----- x\n" + C +
             "Pad-Offset: 50\n" + E, 2, "", 0, ""},
    };
    for (const auto& c : cases) {
        // All three outputs start with leftovers that no row expects, so a row also proves that
        // they are reset or written when parsing fails.
        std::string checksum = "stale", body = "stale";
        std::uint64_t offset = 77;
        EXPECT_EQ(parse_ascii_message(c.text, checksum, offset, body), c.result) << c.name;
        EXPECT_EQ(checksum, c.checksum) << c.name;
        EXPECT_EQ(offset, c.offset) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
    }
}

TEST(ArmorParser, ReadsBodiesOfAnyLength) {
    // Far beyond the 8191 characters that fixed buffers would hold.
    std::string lines;
    // 2000 lines of 64 characters make a body of 128000, and each is a valid base64 line.
    for (int i = 0; i < 2000; ++i) lines += std::string(64, 'A') + "\n";
    std::string checksum, body;
    std::uint64_t offset = 0;
    ASSERT_EQ(parse_ascii_message(B + C + "Pad-Offset: 32\n\n" + lines + E, checksum, offset, body),
              0);
    EXPECT_EQ(body, std::string(64 * 2000, 'A'));
}

}  // namespace
