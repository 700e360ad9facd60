// Properties of the keystream function that callers rely on: block boundaries, split calls,
// in-place use and the counter wrap.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/chacha20.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Fills output buffers beforehand, so a byte the function should not have written shows up when it
// no longer holds this value.
constexpr std::uint8_t UNTOUCHED = 0xA5;

// Key bytes run from 0x80 to 0x9F and nonce bytes from 0 to 33 in steps of 3. Being fixed, they
// make a failure repeat exactly.
struct stream_fixture {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 12> nonce{};
    stream_fixture() {
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
        for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(3 * i);
    }
    // Gives the 64 keystream bytes for one counter through chacha20_block, so the tests can work
    // out the expected output without calling chacha20_encrypt.
    std::array<std::uint8_t, 64> block(std::uint32_t counter) const {
        std::array<std::uint8_t, 64> out{};
        chacha20_block(key, counter, nonce, out);
        return out;
    }
};

// Neighbouring bytes differ by 7 modulo 256: byte 0 is 1, byte 36 is 253 and byte 37 wraps to 4.
bytes pattern(std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// The output has room for 16 bytes, so the empty input alone must keep the function from writing.
TEST(ChaCha20Stream, ZeroLengthReturnsZeroAndWritesNothing) {
    const stream_fixture f;
    bytes output(16, UNTOUCHED);
    EXPECT_EQ(chacha20_encrypt(f.key, 5, f.nonce, bytes{}, output), 0);
    EXPECT_EQ(output, bytes(16, UNTOUCHED));
}

TEST(ChaCha20Stream, ByteSixtyFourUsesFirstByteOfNextBlock) {
    const stream_fixture f;
    const bytes input = pattern(65);
    // One byte longer than the input, to catch a write past its end.
    bytes output(66, UNTOUCHED);
    ASSERT_EQ(chacha20_encrypt(f.key, 7, f.nonce, input, output), 0);
    const auto first = f.block(7);
    const auto second = f.block(8);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(output[i], input[i] ^ first[i]) << i;
    EXPECT_EQ(output[64], input[64] ^ second[0]);
    EXPECT_EQ(output[65], UNTOUCHED);
}

TEST(ChaCha20Stream, InPlaceEqualsSeparateBufferAndSecondPassRestores) {
    const stream_fixture f;
    for (std::size_t length : {1u, 63u, 64u, 65u, 200u}) {
        const bytes input = pattern(length);
        bytes separate(length);
        ASSERT_EQ(chacha20_encrypt(f.key, 1, f.nonce, input, separate), 0) << length;
        // Without this check a function that merely copied its input would pass the rest of the
        // test.
        EXPECT_NE(separate, input) << length;
        bytes in_place = input;
        ASSERT_EQ(chacha20_encrypt(f.key, 1, f.nonce, in_place, in_place), 0) << length;
        EXPECT_EQ(in_place, separate) << length;
        // The same key, counter and nonce give the same keystream, and XOR with it twice cancels
        // out.
        ASSERT_EQ(chacha20_encrypt(f.key, 1, f.nonce, in_place, in_place), 0) << length;
        EXPECT_EQ(in_place, input) << length;
    }
}

// A long stream covered in several calls: every piece but the last a multiple of 64 bytes,
// each further piece starting at the counter after the blocks the previous ones used.
TEST(ChaCha20Stream, PiecesWithAdvancedCountersEqualOneCall) {
    const stream_fixture f;
    // Only the last piece may end inside a block, since the next call starts on a fresh one. For
    // {64, 128, 63} the counters are 40, 41 and 43.
    const std::vector<std::vector<std::size_t>> splits = {
        {64, 64}, {128, 1}, {64, 128, 63}, {192, 64, 64, 7}};
    for (const auto& pieces : splits) {
        std::size_t total = 0;
        for (std::size_t p : pieces) total += p;
        const bytes input = pattern(total);
        bytes whole(total);
        ASSERT_EQ(chacha20_encrypt(f.key, 40, f.nonce, input, whole), 0);
        bytes pieced(total);
        std::size_t offset = 0;
        std::uint32_t counter = 40;
        for (std::size_t p : pieces) {
            const std::span<const std::uint8_t> in(input.data() + offset, p);
            ASSERT_EQ(chacha20_encrypt(f.key, counter, f.nonce, in, {pieced.data() + offset, p}),
                      0);
            offset += p;
            // Rounds up to whole blocks: 128 bytes give 191 / 64 = 2, and 63 bytes give 126 / 64 =
            // 1.
            counter += static_cast<std::uint32_t>((p + 63) / 64);
        }
        EXPECT_EQ(pieced, whole) << "first piece " << pieces[0] << ", " << pieces.size()
                                 << " pieces";
    }
}

// Here result is the expected return value and written the number of leading bytes that must be
// encrypted; the bytes after them must stay as they were.
struct wrap_case {
    std::uint32_t counter;
    std::size_t length;
    int result;
    std::size_t written;
};

TEST(ChaCha20Stream, CounterWrapStopsAfterTheLastBlockAndReportsMinusOne) {
    const stream_fixture f;
    // Using block 0xFFFFFFFF gives -1 even when the whole input was handled, as with 64 bytes or 1
    // byte at that counter. From 0xFFFFFFFE, 129 bytes get two blocks, so 128 bytes are written
    // and the last one is left alone.
    const wrap_case cases[] = {
        {0xFFFFFFFF, 64, -1, 64}, {0xFFFFFFFF, 65, -1, 64},   {0xFFFFFFFF, 1, -1, 1},
        {0xFFFFFFFE, 64, 0, 64},  {0xFFFFFFFE, 128, -1, 128}, {0xFFFFFFFE, 129, -1, 128},
    };
    for (const wrap_case& c : cases) {
        const bytes input = pattern(c.length);
        bytes output(c.length, UNTOUCHED);
        EXPECT_EQ(chacha20_encrypt(f.key, c.counter, f.nonce, input, output), c.result)
            << c.counter << "/" << c.length;
        for (std::size_t i = 0; i < c.length; ++i) {
            // The block counter is worked out only for written bytes, so it goes no higher than
            // 0xFFFFFFFF in these cases and does not wrap.
            const std::uint8_t expected =
                i < c.written
                    ? input[i] ^ f.block(c.counter + static_cast<std::uint32_t>(i / 64))[i % 64]
                    : UNTOUCHED;
            ASSERT_EQ(output[i], expected) << c.counter << "/" << c.length << " byte " << i;
        }
    }
}

}  // namespace
