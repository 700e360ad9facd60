// Message fingerprints: a 16-byte BLAKE2b of the ciphertext, the same however it is fed, so the
// records of a sender and a reader that fed it differently agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/fingerprint.h"

namespace {

std::vector<std::uint8_t> sample_message(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
    return bytes;
}

// Known answers from another BLAKE2b (16-byte digest, no key).
TEST(Fingerprint, IsTheSixteenByteGenericHashOfTheCiphertext) {
    const std::string abc = "abc";
    const auto small = fingerprint_of(
        std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
    ASSERT_TRUE(small);
    EXPECT_EQ(fingerprint_hex(*small), "cf4ab791c62b8d2b2109c90275287816");
    const auto large = fingerprint_of(sample_message(3 * 1024 * 1024 + 5));
    ASSERT_TRUE(large);
    EXPECT_EQ(fingerprint_hex(*large), "b84d733c88ed6de254799b35509cece3");
}

// Small pieces are hashed at once, large ones on a thread of their own: a message fed in any
// mix of the two has the fingerprint of the whole.
TEST(Fingerprint, AnySplitIntoSmallAndLargePiecesGivesTheFingerprintOfTheWhole) {
    const std::vector<std::uint8_t> message = sample_message(3 * 1024 * 1024 + 5);
    const std::vector<std::vector<std::size_t>> splits = {
        {1024 * 1024, 1024 * 1024, 1024 * 1024, 5},  // whole pieces, as file encryption feeds
        {7, 300000, 1, 2500000},                      // small before large, and a large one cut
        {64, 64, 64},                                 // small ones only, the rest in one piece
    };
    for (const auto& split : splits) {
        fingerprint_stream stream;
        ASSERT_TRUE(begin_fingerprint(stream));
        std::size_t at = 0;
        for (const std::size_t piece : split) {
            update_fingerprint(stream, std::span(message).subspan(at, piece));
            at += piece;
        }
        update_fingerprint(stream, std::span(message).subspan(at));
        const auto fingerprint = finish_fingerprint(stream);
        ASSERT_TRUE(fingerprint);
        EXPECT_EQ(fingerprint_hex(*fingerprint), "b84d733c88ed6de254799b35509cece3") << split[1];
        EXPECT_FALSE(finish_fingerprint(stream));  // finished once
    }
}

// A stream begun again, halfway through a large message, forgets what it was fed.
TEST(Fingerprint, BeginningAgainStartsFromNothing) {
    const std::vector<std::uint8_t> message = sample_message(3 * 1024 * 1024 + 5);
    fingerprint_stream stream;
    ASSERT_TRUE(begin_fingerprint(stream));
    update_fingerprint(stream, std::span(message).first(2 * 1024 * 1024));
    ASSERT_TRUE(begin_fingerprint(stream));
    update_fingerprint(stream, message);
    const auto fingerprint = finish_fingerprint(stream);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint_hex(*fingerprint), "b84d733c88ed6de254799b35509cece3");
}

TEST(Fingerprint, HexTextGoesBackToTheSameBytesAndNothingElseParses) {
    const auto fingerprint = fingerprint_of(sample_message(10));
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(parse_fingerprint_hex(fingerprint_hex(*fingerprint)), fingerprint);
    for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'),
                                  std::string(31, 'a') + "g", std::string()})
        EXPECT_FALSE(parse_fingerprint_hex(bad)) << bad;
}

}  // namespace
