// The vector keystream code against the portable one, byte for byte and result for result.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/chacha20.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t UNTOUCHED = 0xA5;
constexpr std::size_t SLACK = 70;  // bytes past the input that must stay untouched

bytes random_bytes(std::size_t n, std::mt19937& gen) {
    bytes b(n);
    for (auto& byte : b) byte = static_cast<std::uint8_t>(gen());
    return b;
}

class VectorKeystream : public testing::TestWithParam<chacha20_impl> {
   protected:
    void SetUp() override {
        if (!chacha20_impl_supported(GetParam())) GTEST_SKIP() << "not run by this CPU";
    }
};

TEST_P(VectorKeystream, MatchesThePortableCodeOnAwkwardLengthsAndCounters) {
    std::mt19937 gen(20);
    // Lengths around the block and the 4-, 8- and 16-block batches (a whole batch, a batch and
    // a few blocks, a batch and a partial block); counters whose batches straddle the wrap, and
    // the last counter itself.
    const std::size_t lengths[] = {0,    1,     63,    64,    65,    255,   256,  257,
                                   511,  512,   513,   575,   960,   1000,  1023, 1024,
                                   1025, 1087,  1088,  1536,  2047,  2048,  2111, 4096,
                                   4159, 16384, 16447, 65536, 65537, 100003};
    const std::uint32_t counters[] = {0,          1,          7,          15,         0x7FFFFFFF,
                                      0xFFFFFFE8, 0xFFFFFFF0, 0xFFFFFFF1, 0xFFFFFFF7, 0xFFFFFFF9,
                                      0xFFFFFFFC, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFC00};
    for (std::size_t length : lengths) {
        for (std::uint32_t counter : counters) {
            const auto key = random_bytes(CHACHA20_KEY_SIZE, gen);
            const auto nonce = random_bytes(CHACHA20_NONCE_SIZE, gen);
            const bytes input = random_bytes(length, gen);
            const chacha20_key k(key.data(), CHACHA20_KEY_SIZE);
            const chacha20_nonce n(nonce.data(), CHACHA20_NONCE_SIZE);
            bytes expected(length + SLACK, UNTOUCHED), actual(length + SLACK, UNTOUCHED);
            const int expected_result =
                chacha20_encrypt_with(chacha20_impl::portable, k, counter, n, input, expected);
            const int result = chacha20_encrypt_with(GetParam(), k, counter, n, input, actual);
            EXPECT_EQ(result, expected_result) << length << " " << counter;
            EXPECT_EQ(actual, expected) << length << " " << counter;
            // In place, from a buffer that starts off the vector alignment: after a wrap the
            // rest keeps its input bytes.
            bytes portable_in_place = input;
            chacha20_encrypt_with(chacha20_impl::portable, k, counter, n, portable_in_place,
                                  portable_in_place);
            bytes shifted(length + 1);
            std::copy(input.begin(), input.end(), shifted.begin() + 1);
            const std::span<std::uint8_t> in_place(shifted.data() + 1, length);
            EXPECT_EQ(chacha20_encrypt_with(GetParam(), k, counter, n, in_place, in_place),
                      expected_result);
            EXPECT_EQ(bytes(in_place.begin(), in_place.end()), portable_in_place)
                << length << " " << counter;
        }
    }
}

TEST_P(VectorKeystream, LongStreamSplitIntoChunksMatchesOnePortableCall) {
    // The way pads are mixed: 64 KiB chunks, each starting at the previous counter plus 1024.
    std::mt19937 gen(21);
    const auto key = random_bytes(CHACHA20_KEY_SIZE, gen);
    const auto nonce = random_bytes(CHACHA20_NONCE_SIZE, gen);
    const chacha20_key k(key.data(), CHACHA20_KEY_SIZE);
    const chacha20_nonce n(nonce.data(), CHACHA20_NONCE_SIZE);
    const bytes input = random_bytes(5 * 65536 + 333, gen);
    bytes expected(input.size());
    ASSERT_EQ(chacha20_encrypt_with(chacha20_impl::portable, k, 0, n, input, expected), 0);
    bytes actual(input.size());
    std::uint32_t counter = 0;
    for (std::size_t at = 0; at < input.size(); at += 65536, counter += 1024) {
        const std::size_t size = std::min<std::size_t>(65536, input.size() - at);
        ASSERT_EQ(
            chacha20_encrypt_with(GetParam(), k, counter, n, std::span(input.data() + at, size),
                                  std::span(actual.data() + at, size)),
            0);
    }
    EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Implementations, VectorKeystream,
                         testing::Values(chacha20_impl::vector4, chacha20_impl::vector8,
                                         chacha20_impl::vector16),
                         [](const testing::TestParamInfo<chacha20_impl>& info) {
                             return std::string(info.param == chacha20_impl::vector4 ? "FourBlocks"
                                                : info.param == chacha20_impl::vector8
                                                    ? "EightBlocks"
                                                    : "SixteenBlocks");
                         });

}  // namespace
