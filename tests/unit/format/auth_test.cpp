// One-time Poly1305 tags, the data each format authenticates, and the tag's header line and
// trailer. Expected bytes are written out by hand or come from RFC 8439 and OpenSSL, never
// from the code under test.
#include "format/auth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Each two digits become one byte, so "a806" gives 0xa8, 0x06. The bound i + 1 < size drops a lone
// last digit and makes an empty string give no bytes. std::stoi throws if a pair does not start
// with something it can read as hex.
bytes from_hex(std::string_view hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// digit_format must print one byte as exactly two characters, since pair has room for two digits
// and the terminating zero. The default matches the project's lowercase text; the OpenSSL
// comparison passes "%02X" because that tool prints uppercase.
std::string to_hex(std::span<const std::uint8_t> data, const char* digit_format = "%02x") {
    std::string hex;
    char pair[3];
    for (const std::uint8_t byte : data) {
        std::snprintf(pair, sizeof pair, digit_format, byte);
        hex += pair;
    }
    return hex;
}

bytes to_bytes(std::string_view s) {
    return bytes(s.begin(), s.end());
}

bytes concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Repeatable filler in which neighbouring bytes differ, so a shifted or dropped byte shows.
// Arithmetic wraps at 256: with seed 2 the first byte is 2 * 101 + 11 = 213 and the next 250.
// Because 101 is odd, two seeds less than 256 apart give different bytes at every position, which
// keeps the keys and messages of the tests distinct.
bytes pattern(std::size_t n, unsigned seed) {
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i * 37 + seed * 101 + 11);
    return data;
}

// The copy takes its length from the argument, so callers must pass exactly AUTH_KEY_BYTES bytes;
// a longer span would write past the key.
auth_key key_from(std::span<const std::uint8_t> bytes32) {
    auth_key key;
    std::copy(bytes32.begin(), bytes32.end(), key.bytes.begin());
    return key;
}

// As with key_from, the caller answers for the length, here 16 bytes. The tag starts zeroed, so a
// shorter input would leave zeros at its end.
auth_tag tag_from(std::span<const std::uint8_t> bytes16) {
    auth_tag tag{};
    std::copy(bytes16.begin(), bytes16.end(), tag.begin());
    return tag;
}

// Computes a tag through the streaming calls. cuts holds ascending offsets into data, none beyond
// its end; a repeated offset feeds an empty piece. Over 34 bytes, cuts {5, 5} feed pieces of 5, 0
// and 29 bytes. The checks are EXPECT and not ASSERT because a gtest ASSERT can only be used in a
// function returning void.
auth_tag stream_tag(const auth_key& key, std::span<const std::uint8_t> data,
                    std::span<const std::size_t> cuts) {
    auth_stream stream;
    EXPECT_EQ(init_auth_stream(stream, key), AUTH_OK);
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        EXPECT_EQ(update_auth_stream(stream, data.subspan(start, cut - start)), AUTH_OK);
        start = cut;
    }
    // The rest after the last cut is fed even when it is empty, so with no cuts the whole message
    // goes in as one piece, and an empty message still gets one update.
    EXPECT_EQ(update_auth_stream(stream, data.subspan(start)), AUTH_OK);
    auth_tag tag{};
    EXPECT_EQ(finish_auth_stream(stream, tag), AUTH_OK);
    return tag;
}

// Reads the object as raw unsigned char, which C++ allows for any type, so it can inspect keys and
// stream state without knowing their members. A size of zero counts as all zero.
bool all_zero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

// RFC 8439, section 2.5.2.
const bytes RFC_KEY = from_hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
// 34 bytes, which is two full 16-byte blocks and a partial block of 2, so the vector exercises
// both paths of the algorithm.
const bytes RFC_MESSAGE = to_bytes("Cryptographic Forum Research Group");
const bytes RFC_TAG = from_hex("a8061dc1305136c6c22b8baf0c0127a9");

// ---------------------------------------------------------------------------------------------

TEST(AuthTag, RfcVectorOneShotAndVerified) {
    const auth_key key = key_from(RFC_KEY);
    auth_tag tag{};
    ASSERT_EQ(compute_auth_tag(key, RFC_MESSAGE, tag), AUTH_OK);
    EXPECT_EQ(to_hex(tag), to_hex(RFC_TAG));
    // Verification gets the published tag and not the one just computed, so an error shared by
    // computing and verifying cannot hide itself.
    EXPECT_EQ(verify_auth_tag(key, RFC_MESSAGE, tag_from(RFC_TAG)), AUTH_OK);
}

// A stream that drops, repeats or reorders a piece at some split point differs from the vector.
TEST(AuthStream, RfcVectorInEverySplitIntoThreePieces) {
    const auth_key key = key_from(RFC_KEY);
    const std::size_t n = RFC_MESSAGE.size();
    // Both ends are included and j may equal i, so the first, middle or last piece can be empty.
    // For 34 bytes that makes 35 * 36 / 2 = 630 splits.
    for (std::size_t i = 0; i <= n; ++i) {
        for (std::size_t j = i; j <= n; ++j) {
            const std::size_t cuts[] = {i, j};
            ASSERT_EQ(to_hex(stream_tag(key, RFC_MESSAGE, cuts)), to_hex(RFC_TAG))
                << "pieces cut at " << i << " and " << j;
        }
    }
    // Cuts at 1 to 33 feed the message one byte at a time, so a block is completed only by
    // gathering sixteen separate updates.
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < n; ++i) every_byte.push_back(i);
    EXPECT_EQ(to_hex(stream_tag(key, RFC_MESSAGE, every_byte)), to_hex(RFC_TAG));
}

// Lengths around the 16-byte block and the empty message, where a wrapper passing a wrong
// pointer or length, or a stream losing its partial block, gives another tag than OpenSSL's.
TEST(AuthTag, EqualsOpenSslPoly1305ForRandomKeysAndAwkwardLengths) {
    otp_test::Sandbox box;
    // Every run draws new data. The trace prints the seed on failure; putting it in place of
    // random_device brings back the same keys, messages and cuts, as long as the order of draws
    // from gen stays the same.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    // The distribution is over int because the standard does not allow uniform_int_distribution
    // over an 8-bit type; each draw is narrowed afterwards.
    std::uniform_int_distribution<int> byte(0, 255);
    for (const std::size_t length :
         {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 255u, 4095u, 4096u, 65537u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        bytes key_bytes(AUTH_KEY_BYTES), data(length);
        for (auto& b : key_bytes) b = static_cast<std::uint8_t>(byte(gen));
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(gen));
        // The string is built from a range and not from a C string, so zero bytes in the random
        // data reach the file.
        box.write_file("data.bin", std::string(data.begin(), data.end()));
        const auto openssl =
            box.sh("openssl mac -macopt hexkey:" + to_hex(key_bytes) + " -in data.bin Poly1305");
        // Without this check a missing tool or an OpenSSL that lacks the mac command would look
        // like a wrong tag.
        ASSERT_EQ(openssl.exit_code, 0) << "openssl mac failed: " << openssl.err;

        const auth_key key = key_from(key_bytes);
        auth_tag tag{};
        ASSERT_EQ(compute_auth_tag(key, data, tag), AUTH_OK);
        // The newline is part of what openssl prints after the tag, so it is added to our side and
        // not stripped from theirs.
        EXPECT_EQ(to_hex(tag, "%02X") + "\n", openssl.out);
        std::vector<std::size_t> cuts;
        // The first cut is at 0, so a non-empty message starts with an empty piece; the following
        // pieces are 1 to 700 bytes long. Length 0 yields no cuts, and stream_tag then feeds a
        // single empty piece.
        for (std::size_t at = 0; length > 0 && at < length; at += 1 + gen() % 700)
            cuts.push_back(at);
        EXPECT_EQ(to_hex(stream_tag(key, data, cuts), "%02X") + "\n", openssl.out);
    }
}

// ---------------------------------------------------------------------------------------------

const std::string LAYOUT_CHECKSUM =
    "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";

// Takes text by value, so the caller's string is left alone. The text must not be empty, as its
// first character is overwritten.
std::string with_first(char c, std::string text) {
    text[0] = c;
    return text;
}

// expected holds just the 16 bytes that offset and length encode to, 8 each; the test puts the
// domain and checksum bytes, the same for all cases, in front.
struct armor_layout_case {
    std::uint64_t offset;
    std::uint64_t length;
    bytes expected;
};

// A swapped field, a big-endian integer, a missing or wrong domain text or checksum bytes
// taken as text would each differ from these bytes.
TEST(AuthLayout, ArmorPrefixIsDomainChecksumBytesOffsetAndLengthLittleEndian) {
    // Fifteen characters with no terminating zero. With 32 checksum bytes and 16 bytes of integers
    // the whole prefix is 63 bytes long.
    const bytes domain = {'o', 't', 'p', '-', 'a', 'r', 'm', 'o',
                          'r', '-', 'm', 'a', 'c', '-', '1'};
    const bytes checksum = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                            0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                            0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    // The first offset has eight different bytes, so any reordering shows. The last one, 2^64 -
    // 32, would be spoilt by a 32-bit or a saturating conversion, and it is paired with a length
    // of zero.
    const armor_layout_case cases[] = {
        {0x0102030405060708,
         0x0fff,
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xff, 0x0f, 0, 0, 0, 0, 0, 0}},
        {32, 1, {0x20, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},
        {0xffffffffffffffe0,
         0,
         {0xe0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const auth_key key = key_from(pattern(AUTH_KEY_BYTES, 1));
    // 45 bytes match none of the lengths in the cases. The length is authenticated as it was
    // stated, and the stream calls do not compare it with the number of bytes fed.
    const bytes ciphertext = pattern(45, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        const bytes expected = concat(concat(domain, checksum), c.expected);
        const auto prefix = build_armor_auth_prefix(LAYOUT_CHECKSUM, c.offset, c.length);
        ASSERT_TRUE(prefix.has_value());
        EXPECT_EQ(to_hex(*prefix), to_hex(expected));

        // Two routes to one tag: by_hand runs the one-shot function over the handwritten prefix
        // and the ciphertext, streamed lets begin_armor_auth feed the prefix. They agree only if
        // it feeds exactly those 63 bytes and leaves the stream open for the ciphertext.
        auth_tag by_hand{}, streamed{};
        ASSERT_EQ(compute_auth_tag(key, concat(expected, ciphertext), by_hand), AUTH_OK);
        auth_stream stream;
        ASSERT_EQ(begin_armor_auth(stream, key, LAYOUT_CHECKSUM, c.offset, c.length), AUTH_OK);
        ASSERT_EQ(update_auth_stream(stream, std::span(ciphertext).first(20)), AUTH_OK);
        ASSERT_EQ(update_auth_stream(stream, std::span(ciphertext).subspan(20)), AUTH_OK);
        ASSERT_EQ(finish_auth_stream(stream, streamed), AUTH_OK);
        EXPECT_EQ(to_hex(streamed), to_hex(by_hand));
    }
}

TEST(AuthLayout, BinaryPrefixIsDomainThenTheHeaderAsStored) {
    // Sixteen characters, again without a terminating zero. The text differs from the armor's, so
    // the two formats never authenticate the same leading bytes.
    const bytes domain = {'o', 't', 'p', '-', 'b', 'i', 'n', 'a',
                          'r', 'y', '-', 'm', 'a', 'c', '-', '1'};
    // The integers are little-endian: the offset is 0x1020, and the size 0x2d is 45, the length of
    // the ciphertext below. The header goes into the prefix byte for byte, without being parsed
    // and encoded again.
    const bytes header = {
        'O',  'T',  'P',  0x00, 0x01, 0x00,                                      // magic, version
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,  // checksum
        0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,  //
        0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,                          //
        0x20, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // offset
        0xa4, 0x81, 0x00, 0x00,                                                  // mode
        0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};                         // size
    // Guards the handwritten table: 6 + 32 + 8 + 4 + 8 = 58. A byte lost while editing it would
    // otherwise show up as a refusal by build_binary_auth_prefix.
    ASSERT_EQ(header.size(), 58u);
    const bytes expected = concat(domain, header);
    const auto prefix = build_binary_auth_prefix(header);
    ASSERT_TRUE(prefix.has_value());
    EXPECT_EQ(to_hex(*prefix), to_hex(expected));

    const auth_key key = key_from(pattern(AUTH_KEY_BYTES, 3));
    const bytes ciphertext = pattern(45, 4);
    auth_tag by_hand{}, streamed{};
    ASSERT_EQ(compute_auth_tag(key, concat(expected, ciphertext), by_hand), AUTH_OK);
    auth_stream stream;
    ASSERT_EQ(begin_binary_auth(stream, key, header), AUTH_OK);
    ASSERT_EQ(update_auth_stream(stream, ciphertext), AUTH_OK);
    ASSERT_EQ(finish_auth_stream(stream, streamed), AUTH_OK);
    EXPECT_EQ(to_hex(streamed), to_hex(by_hand));
}

// A prefix built from a checksum that names no pad, or from a cut header, would authenticate
// something other than what the reader checks; the stream is left closed so no tag comes out.
TEST(AuthLayout, RefusesChecksumsAndHeadersOfTheWrongShape) {
    const auth_key key = key_from(pattern(AUTH_KEY_BYTES, 5));
    // The wrong lengths are 0, 63 and 65. The remaining entries all have 64 characters, so a
    // length check alone would pass them; the last ends in a zero byte, which code working on C
    // strings would take for the end of the text.
    const std::string bad_checksums[] = {
        "",
        LAYOUT_CHECKSUM.substr(1),
        LAYOUT_CHECKSUM + "0",
        with_first('A', LAYOUT_CHECKSUM),
        with_first('g', LAYOUT_CHECKSUM),
        with_first(' ', LAYOUT_CHECKSUM),
        LAYOUT_CHECKSUM.substr(0, 63) + '\0',
    };
    for (const auto& checksum : bad_checksums) {
        SCOPED_TRACE("checksum '" + checksum + "'");
        EXPECT_FALSE(build_armor_auth_prefix(checksum, 32, 5).has_value());
        auth_stream stream;
        // The stream is opened first so that the refusal has something to close. On a stream that
        // was never started, finish would fail anyway and prove nothing about begin_armor_auth.
        ASSERT_EQ(init_auth_stream(stream, key), AUTH_OK);
        EXPECT_EQ(begin_armor_auth(stream, key, checksum, 32, 5), AUTH_INVALID_ARGUMENT);
        auth_tag tag{};
        EXPECT_EQ(finish_auth_stream(stream, tag), AUTH_INVALID_ARGUMENT);
    }
    // One byte less and one more than the 58-byte header, and none at all.
    for (const std::size_t size : {0u, 57u, 59u}) {
        SCOPED_TRACE("header of " + std::to_string(size) + " bytes");
        const bytes header(size, 0x41);
        EXPECT_FALSE(build_binary_auth_prefix(header).has_value());
        auth_stream stream;
        ASSERT_EQ(init_auth_stream(stream, key), AUTH_OK);
        EXPECT_EQ(begin_binary_auth(stream, key, header), AUTH_INVALID_ARGUMENT);
        // Here the closed stream is probed with an update; the checksum loop above probes it with
        // a finish.
        EXPECT_EQ(update_auth_stream(stream, header), AUTH_INVALID_ARGUMENT);
    }
}

// ---------------------------------------------------------------------------------------------

struct armor_message {
    // A complete valid message by default, from which each test changes one field. length equals
    // the ciphertext's size here, but nothing ties them together, so either can be altered alone.
    std::string checksum = LAYOUT_CHECKSUM;
    std::uint64_t offset = 0x1234;
    std::uint64_t length = 67;
    bytes ciphertext = pattern(67, 6);
};

// Runs begin, update and verify on a fresh stream and returns the first result that is not
// AUTH_OK. A checksum of the wrong shape therefore gives AUTH_INVALID_ARGUMENT and not
// AUTH_MISMATCH, which the callers must avoid when they want to test the tag.
auth_result verify_armor(const auth_key& key, const armor_message& m, const auth_tag& tag) {
    auth_stream stream;
    const auth_result begun = begin_armor_auth(stream, key, m.checksum, m.offset, m.length);
    if (begun != AUTH_OK) return begun;
    const auth_result fed = update_auth_stream(stream, m.ciphertext);
    return fed != AUTH_OK ? fed : verify_auth_stream(stream, tag);
}

// The binary counterpart of verify_armor, with the same early returns; the header must have the
// right size for the tag to be compared at all.
auth_result verify_binary(const auth_key& key, const bytes& header, const bytes& ciphertext,
                          const auth_tag& tag) {
    auth_stream stream;
    const auth_result begun = begin_binary_auth(stream, key, header);
    if (begun != AUTH_OK) return begun;
    const auth_result fed = update_auth_stream(stream, ciphertext);
    return fed != AUTH_OK ? fed : verify_auth_stream(stream, tag);
}

// Every bit a field of the armor's authenticated data, the tag or the key: a field left out of
// the tag, or a comparison that passes anything, lets one of these through.
TEST(AuthVerify, ArmorRefusesAnyFlippedBit) {
    const bytes key_bytes = pattern(AUTH_KEY_BYTES, 7);
    const auth_key key = key_from(key_bytes);
    const armor_message good;
    auth_tag tag{};
    {
        auth_stream stream;
        ASSERT_EQ(begin_armor_auth(stream, key, good.checksum, good.offset, good.length), AUTH_OK);
        ASSERT_EQ(update_auth_stream(stream, good.ciphertext), AUTH_OK);
        ASSERT_EQ(finish_auth_stream(stream, tag), AUTH_OK);
    }
    // The unchanged message has to pass first. Otherwise a verifier that refuses everything would
    // satisfy all the loops below.
    ASSERT_EQ(verify_armor(key, good, tag), AUTH_OK);

    // Bits are flipped in the decoded bytes and encoded again, so the changed checksum is still 64
    // lowercase digits. Flipping a bit of the text could produce a non-hex character, which is
    // refused for its shape before any tag is compared.
    const bytes checksum_bytes = from_hex(good.checksum);
    for (std::size_t bit = 0; bit < checksum_bytes.size() * 8; ++bit) {
        armor_message m = good;
        bytes changed = checksum_bytes;
        // Bits count from the lowest of byte 0: bit 13 is byte 1 with mask 0x20, turning 0x11 into
        // 0x31.
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        m.checksum = to_hex(changed);
        ASSERT_EQ(verify_armor(key, m, tag), AUTH_MISMATCH) << "checksum bit " << bit;
    }
    for (int bit = 0; bit < 64; ++bit) {
        // Two copies, so that offset and length are each changed alone. Flipping bit 0 of the
        // length turns 67 into 66 while 67 bytes are still fed, and the stated number alone must
        // spoil the tag.
        armor_message m = good, n = good;
        m.offset ^= std::uint64_t{1} << bit;
        n.length ^= std::uint64_t{1} << bit;
        ASSERT_EQ(verify_armor(key, m, tag), AUTH_MISMATCH) << "offset bit " << bit;
        ASSERT_EQ(verify_armor(key, n, tag), AUTH_MISMATCH) << "length bit " << bit;
    }
    for (std::size_t bit = 0; bit < good.ciphertext.size() * 8; ++bit) {
        armor_message m = good;
        m.ciphertext[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(verify_armor(key, m, tag), AUTH_MISMATCH) << "ciphertext bit " << bit;
    }
    for (std::size_t bit = 0; bit < AUTH_TAG_BYTES * 8; ++bit) {
        auth_tag changed = tag;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(verify_armor(key, good, changed), AUTH_MISMATCH) << "tag bit " << bit;
    }
    // Poly1305 clears these bits of r (RFC 8439, 2.5.1), so flipping them cannot matter.
    const bytes r_clamp = from_hex("ffffff0ffcffff0ffcffff0ffcffff0f");
    for (std::size_t bit = 0; bit < AUTH_KEY_BYTES * 8; ++bit) {
        // The first 128 key bits are r, the rest is the value added at the end, where every bit
        // counts. A zero in the mask marks a cleared bit: bit 28 is bit 4 of byte 3, whose mask is
        // 0x0f, so it is skipped. That leaves out 4 * 4 + 3 * 2 = 22 bits and tests 234. The shift
        // binds tighter than the &, so the expression picks out a single bit.
        if (bit < 128 && !(r_clamp[bit / 8] >> (bit % 8) & 1)) continue;
        bytes changed = key_bytes;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(verify_armor(key_from(changed), good, tag), AUTH_MISMATCH) << "key bit " << bit;
    }
    // Both keep the stated length of 67. The extra byte is zero because an implementation that
    // merely padded the last block with zeros would give the same tag for it.
    armor_message longer = good, shorter = good;
    longer.ciphertext.push_back(0);
    shorter.ciphertext.pop_back();
    EXPECT_EQ(verify_armor(key, longer, tag), AUTH_MISMATCH);
    EXPECT_EQ(verify_armor(key, shorter, tag), AUTH_MISMATCH);
}

TEST(AuthVerify, BinaryRefusesAnyFlippedBitOfHeaderCiphertextOrTag) {
    const auth_key key = key_from(pattern(AUTH_KEY_BYTES, 8));
    // The header is filler whose first byte is 0x98 and not 'O'. begin_binary_auth accepts it, so
    // it looks at the size and leaves checking the magic to others.
    const bytes header = pattern(BINARY_AUTH_HEADER_BYTES, 9);
    const bytes ciphertext = pattern(33, 10);
    auth_tag tag{};
    {
        auth_stream stream;
        ASSERT_EQ(begin_binary_auth(stream, key, header), AUTH_OK);
        ASSERT_EQ(update_auth_stream(stream, ciphertext), AUTH_OK);
        ASSERT_EQ(finish_auth_stream(stream, tag), AUTH_OK);
    }
    // As in the armor test, the loops mean something only once the untouched file verifies.
    ASSERT_EQ(verify_binary(key, header, ciphertext, tag), AUTH_OK);
    for (std::size_t bit = 0; bit < header.size() * 8; ++bit) {
        bytes changed = header;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(verify_binary(key, changed, ciphertext, tag), AUTH_MISMATCH)
            << "header bit " << bit;
    }
    for (std::size_t bit = 0; bit < ciphertext.size() * 8; ++bit) {
        bytes changed = ciphertext;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(verify_binary(key, header, changed, tag), AUTH_MISMATCH)
            << "ciphertext bit " << bit;
    }
    for (std::size_t bit = 0; bit < AUTH_TAG_BYTES * 8; ++bit) {
        auth_tag changed = tag;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(verify_binary(key, header, ciphertext, changed), AUTH_MISMATCH)
            << "tag bit " << bit;
    }
}

TEST(AuthVerify, OneShotRefusesAnyFlippedBitOfData) {
    const auth_key key = key_from(RFC_KEY);
    // Covers the one-shot verifier, which the stream tests do not call, over all 34 * 8 = 272
    // message bits.
    for (std::size_t bit = 0; bit < RFC_MESSAGE.size() * 8; ++bit) {
        bytes changed = RFC_MESSAGE;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(verify_auth_tag(key, changed, tag_from(RFC_TAG)), AUTH_MISMATCH) << "bit " << bit;
    }
}

// ---------------------------------------------------------------------------------------------

TEST(AuthHeader, FormatsLowercaseHexAndParsesItBack) {
    // The first tag starts with a zero byte and has others below 0x10, which would lose digits
    // without zero padding. The 0xff bytes would print as eight digits each if they were
    // sign-extended.
    const struct {
        bytes tag;
        std::string line;
    } cases[] = {
        {from_hex("000102030405060708090a0b0c0d0e0f"), "Pad-MAC: 000102030405060708090a0b0c0d0e0f"},
        {bytes(16, 0xff), "Pad-MAC: ffffffffffffffffffffffffffffffff"},
        {RFC_TAG, "Pad-MAC: a8061dc1305136c6c22b8baf0c0127a9"},
    };
    for (const auto& c : cases) {
        const auth_tag tag = tag_from(c.tag);
        EXPECT_EQ(format_auth_header(tag), c.line);
        // "Pad-MAC: " is nine characters long, so substr(9) is the bare hex.
        EXPECT_EQ(format_auth_tag_hex(tag), c.line.substr(9));
        char printed[64];
        // AUTH_HEADER_FORMAT is used as a printf format with one string argument, and must give
        // the same line as format_auth_header. The line needs 9 + 32 characters and a terminating
        // zero, 42 in all, which fits the buffer.
        std::snprintf(printed, sizeof printed, AUTH_HEADER_FORMAT, c.line.substr(9).c_str());
        EXPECT_EQ(printed, c.line);
        auth_tag parsed{};
        ASSERT_EQ(parse_auth_header(c.line, parsed), AUTH_OK) << c.line;
        EXPECT_EQ(to_hex(parsed), to_hex(c.tag));
        // Cleared so that the second parser has to write the tag itself and cannot pass on what
        // the first one left.
        parsed = auth_tag{};
        ASSERT_EQ(parse_auth_tag_hex(c.line.substr(9), parsed), AUTH_OK);
        EXPECT_EQ(to_hex(parsed), to_hex(c.tag));
    }
}

// A lenient parser would take a tag a peer's reader rejects (or the reverse); a line that only
// looks like another header must not hide a tag that was spoilt.
TEST(AuthHeader, AnythingButExactlyThirtyTwoLowercaseHexDigitsIsMalformed) {
    const std::string hex = "a8061dc1305136c6c22b8baf0c0127a9";
    // The name with its colon decides the result: a line beginning with exactly "Pad-MAC:" is
    // malformed when its value is wrong, even if only the space after the colon is missing, while
    // another name, other case or a leading space makes it absent. Several values keep 32
    // characters, such as the one starting with 0x and the one with a zero byte inside, so
    // counting is not enough.
    const struct {
        std::string line;
        auth_result expected;
    } cases[] = {
        {"Pad-MAC: " + hex.substr(1), AUTH_MALFORMED},
        {"Pad-MAC: " + hex + "0", AUTH_MALFORMED},
        {"Pad-MAC: " + hex.substr(0, 30), AUTH_MALFORMED},
        {"Pad-MAC: A8061dc1305136c6c22b8baf0c0127a9", AUTH_MALFORMED},
        {"Pad-MAC: A8061DC1305136C6C22B8BAF0C0127A9", AUTH_MALFORMED},
        {"Pad-MAC: g8061dc1305136c6c22b8baf0c0127a9", AUTH_MALFORMED},
        {"Pad-MAC: 0x061dc1305136c6c22b8baf0c0127a9", AUTH_MALFORMED},
        {"Pad-MAC: " + hex + "\r", AUTH_MALFORMED},
        {"Pad-MAC: " + hex + " ", AUTH_MALFORMED},
        {"Pad-MAC:  " + hex, AUTH_MALFORMED},
        {"Pad-MAC: " + hex.substr(0, 31) + " ", AUTH_MALFORMED},
        {"Pad-MAC:" + hex, AUTH_MALFORMED},
        {"Pad-MAC:\t" + hex, AUTH_MALFORMED},
        {"Pad-MAC: ", AUTH_MALFORMED},
        {"Pad-MAC:", AUTH_MALFORMED},
        {"Pad-MAC: " + hex.substr(0, 16) + std::string(1, '\0') + hex.substr(17), AUTH_MALFORMED},
        {"Pad-MAC: " + hex + std::string(1, '\0'), AUTH_MALFORMED},
        {"Pad-MACX: " + hex, AUTH_ABSENT},
        {"Pad-MA: " + hex, AUTH_ABSENT},
        {"pad-mac: " + hex, AUTH_ABSENT},
        {" Pad-MAC: " + hex, AUTH_ABSENT},
        {"Pad-ChkSum: " + LAYOUT_CHECKSUM, AUTH_ABSENT},
        {"Pad-Offset: 32", AUTH_ABSENT},
        {"Version: v0.3.16", AUTH_ABSENT},
        {"", AUTH_ABSENT},
    };
    // A value that is neither zero nor any parsed result, so both a clearing and a partial write
    // by a refusing parser are noticed.
    const auth_tag untouched = tag_from(bytes(16, 0x5a));
    for (const auto& c : cases) {
        SCOPED_TRACE("line '" + c.line + "'");
        auth_tag tag = untouched;
        EXPECT_EQ(parse_auth_header(c.line, tag), c.expected);
        EXPECT_EQ(to_hex(tag), to_hex(untouched)) << "a refused line must leave the tag alone";
        // The bare hex parser must refuse the same values. Lines without the space are left out,
        // because cutting them at nine would remove a digit of the value or run past the end of
        // "Pad-MAC:".
        if (c.expected == AUTH_MALFORMED && c.line.starts_with("Pad-MAC: ")) {
            EXPECT_EQ(parse_auth_tag_hex(c.line.substr(9), tag), AUTH_MALFORMED);
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(AuthTrailer, EncodesMagicThenTagAndParsesItBack) {
    const auth_tag tag = tag_from(RFC_TAG);
    // Four bytes of magic and sixteen of tag. Parsing below starts from these handwritten bytes
    // and not from the encoder's output, so matching mistakes in both directions cannot cancel
    // out.
    const bytes expected = {'M',  'A',  'C',  '1',  0xa8, 0x06, 0x1d, 0xc1, 0x30, 0x51,
                            0x36, 0xc6, 0xc2, 0x2b, 0x8b, 0xaf, 0x0c, 0x01, 0x27, 0xa9};
    const auto trailer = encode_auth_trailer(tag);
    EXPECT_EQ(to_hex(trailer), to_hex(expected));
    auth_tag parsed{};
    ASSERT_EQ(parse_auth_trailer(expected, parsed), AUTH_OK);
    EXPECT_EQ(to_hex(parsed), to_hex(RFC_TAG));
}

// A cut or bit-flipped trailer read as "no trailer" would let a changed file through wherever
// untagged files are accepted.
TEST(AuthTrailer, OnlyNothingOrExactlyOneTrailerIsAccepted) {
    const bytes good = concat(to_bytes("MAC1"), RFC_TAG);
    // Only an empty trailer is absent. Several refused rows are exactly 20 bytes long, so they get
    // past a size check and must fail on the magic.
    const struct {
        const char* what;
        bytes trailer;
        auth_result expected;
    } cases[] = {
        {"nothing", {}, AUTH_ABSENT},
        {"one trailer", good, AUTH_OK},
        {"last byte cut", bytes(good.begin(), good.end() - 1), AUTH_MALFORMED},
        {"one byte more", concat(good, bytes{0x00}), AUTH_MALFORMED},
        {"two trailers", concat(good, good), AUTH_MALFORMED},
        {"magic only", to_bytes("MAC1"), AUTH_MALFORMED},
        {"one byte of magic", to_bytes("M"), AUTH_MALFORMED},
        {"a stray zero byte", bytes{0x00}, AUTH_MALFORMED},
        {"another version", concat(to_bytes("MAC2"), RFC_TAG), AUTH_MALFORMED},
        {"lowercase magic", concat(to_bytes("mac1"), RFC_TAG), AUTH_MALFORMED},
        {"twenty zero bytes", bytes(20, 0x00), AUTH_MALFORMED},
        {"tag before magic", concat(RFC_TAG, to_bytes("MAC1")), AUTH_MALFORMED},
    };
    const auth_tag untouched = tag_from(bytes(16, 0x5a));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auth_tag tag = untouched;
        EXPECT_EQ(parse_auth_trailer(c.trailer, tag), c.expected);
        // The accepted trailer is the one case in which the tag is meant to change.
        if (c.expected != AUTH_OK) {
            EXPECT_EQ(to_hex(tag), to_hex(untouched));
        }
    }
    // Just the 32 bits of the magic are tried. A flipped bit in the tag part still leaves a
    // well-formed trailer, and it is the verification that has to catch it.
    for (std::size_t bit = 0; bit < 32; ++bit) {
        bytes changed = good;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        auth_tag tag{};
        ASSERT_EQ(parse_auth_trailer(changed, tag), AUTH_MALFORMED) << "magic bit " << bit;
    }
}

// ---------------------------------------------------------------------------------------------

TEST(AuthKey, TakesExactlyThirtyTwoPadBytesAndWipesThem) {
    bytes pad = pattern(AUTH_KEY_BYTES, 11);
    // Copied beforehand, since take_auth_key overwrites the pad it is given.
    const bytes original = pad;
    auth_key key;
    ASSERT_EQ(take_auth_key(pad, key), AUTH_OK);
    EXPECT_EQ(to_hex(key.bytes), to_hex(original));
    EXPECT_TRUE(all_zero(pad.data(), pad.size())) << "the pad's copy of the key stays behind";
    for (const std::size_t size : {0u, 31u, 33u}) {
        bytes wrong = pattern(size, 12);
        const bytes before = wrong;
        auth_key other;
        EXPECT_EQ(take_auth_key(wrong, other), AUTH_INVALID_ARGUMENT) << size << " bytes";
        // A refused call must not consume anything: the pad bytes keep their values, and the key
        // stays all zero as it was constructed.
        EXPECT_EQ(wrong, before);
        EXPECT_TRUE(all_zero(other.bytes.data(), other.bytes.size()));
    }
}

TEST(AuthKey, MovedFromAndDestroyedKeysAreWiped) {
    auth_key source = key_from(RFC_KEY);
    auth_key moved(std::move(source));
    EXPECT_EQ(to_hex(moved.bytes), to_hex(RFC_KEY));
    // Reading source after the move is intended: the move has to clear it, so that only one copy
    // of the key remains in memory.
    EXPECT_TRUE(all_zero(source.bytes.data(), source.bytes.size()));
    // Move assignment is separate code from move construction, so it gets its own check, with the
    // key passed on from moved.
    auth_key assigned;
    assigned = std::move(moved);
    EXPECT_EQ(to_hex(assigned.bytes), to_hex(RFC_KEY));
    EXPECT_TRUE(all_zero(moved.bytes.data(), moved.bytes.size()));

    // The storage outlives the key, so what the destructor left there can be looked at.
    alignas(auth_key) unsigned char storage[sizeof(auth_key)];
    // Placement new puts the key into the local buffer, so the destructor is called by hand and
    // there is nothing to delete.
    auto* key = ::new (storage) auth_key(key_from(RFC_KEY));
    key->~auth_key();
    EXPECT_TRUE(all_zero(storage, sizeof storage));
}

TEST(AuthStream, StateIsWipedAfterFinishVerifyAndDestruction) {
    const auth_key key = key_from(RFC_KEY);
    auth_stream stream;
    auth_tag tag{};
    EXPECT_EQ(update_auth_stream(stream, RFC_MESSAGE), AUTH_INVALID_ARGUMENT) << "never started";
    EXPECT_EQ(finish_auth_stream(stream, tag), AUTH_INVALID_ARGUMENT);

    ASSERT_EQ(init_auth_stream(stream, key), AUTH_OK);
    ASSERT_EQ(update_auth_stream(stream, RFC_MESSAGE), AUTH_OK);
    // Shows that the state holds something before the finish; without this the check for zeros
    // afterwards could pass on a state that was never filled.
    ASSERT_FALSE(all_zero(&stream.state, sizeof stream.state));
    ASSERT_EQ(finish_auth_stream(stream, tag), AUTH_OK);
    EXPECT_TRUE(all_zero(&stream.state, sizeof stream.state));
    EXPECT_EQ(update_auth_stream(stream, RFC_MESSAGE), AUTH_INVALID_ARGUMENT) << "after finish";
    EXPECT_EQ(finish_auth_stream(stream, tag), AUTH_INVALID_ARGUMENT) << "finished twice";

    // A finished stream can be used again, but only after a new init.
    ASSERT_EQ(init_auth_stream(stream, key), AUTH_OK);
    ASSERT_EQ(update_auth_stream(stream, to_bytes("forged")), AUTH_OK);
    EXPECT_EQ(verify_auth_stream(stream, tag_from(RFC_TAG)), AUTH_MISMATCH);
    EXPECT_TRUE(all_zero(&stream.state, sizeof stream.state)) << "after a failed verification";
    // A failed verification closes the stream too: the second attempt reports
    // AUTH_INVALID_ARGUMENT and not another mismatch, so a caller cannot try several tags against
    // one stream.
    EXPECT_EQ(verify_auth_stream(stream, tag_from(RFC_TAG)), AUTH_INVALID_ARGUMENT);

    alignas(auth_stream) unsigned char storage[sizeof(auth_stream)];
    auto* dropped = ::new (storage) auth_stream;
    ASSERT_EQ(init_auth_stream(*dropped, key), AUTH_OK);
    ASSERT_EQ(update_auth_stream(*dropped, RFC_MESSAGE), AUTH_OK);
    dropped->~auth_stream();
    // Only the state member is examined, found through its offset; other members of the stream are
    // not required to be zero.
    EXPECT_TRUE(all_zero(storage + offsetof(auth_stream, state), sizeof(auth_stream::state)))
        << "a stream dropped before its finish";
}

// Restarting must forget what was fed before, or a reused stream would mix two messages.
TEST(AuthStream, InitRestartsAStreamFromNothing) {
    const auth_key key = key_from(RFC_KEY);
    auth_stream stream;
    // Another key and nine bytes, less than a block, so the old stream still holds unprocessed
    // input. The second init has to replace the key and drop that partial block, or the RFC tag
    // would not match.
    ASSERT_EQ(init_auth_stream(stream, key_from(pattern(AUTH_KEY_BYTES, 13))), AUTH_OK);
    ASSERT_EQ(update_auth_stream(stream, to_bytes("left over")), AUTH_OK);
    ASSERT_EQ(init_auth_stream(stream, key), AUTH_OK);
    ASSERT_EQ(update_auth_stream(stream, RFC_MESSAGE), AUTH_OK);
    EXPECT_EQ(verify_auth_stream(stream, tag_from(RFC_TAG)), AUTH_OK);
}

}  // namespace
