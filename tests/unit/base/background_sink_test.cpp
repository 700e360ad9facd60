// Work handed to a thread of its own: every byte reaches it once, in order, and a failure stops
// the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/background_sink.h"

namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    return bytes;
}

// Writes larger than a piece are cut; smaller ones go one by one; either way the function
// sees the bytes in order and never more than a piece at a time.
TEST(BackgroundSink, HandsEveryByteOverInOrderInPiecesNoLargerThanThePieceSize) {
    constexpr std::size_t PIECE = 4096;
    const std::vector<std::uint8_t> bytes = counting_bytes(5 * PIECE + 123);
    for (const std::size_t write_size : {std::size_t{1}, std::size_t{1000}, PIECE, 3 * PIECE + 7}) {
        std::vector<std::uint8_t> seen;
        std::size_t largest = 0;
        {
            background_sink sink(
                [&](const std::uint8_t* data, std::size_t size) {
                    seen.insert(seen.end(), data, data + size);
                    largest = std::max(largest, size);
                    return true;
                },
                PIECE);
            for (std::size_t at = 0; at < bytes.size(); at += write_size)
                ASSERT_TRUE(sink.write(bytes.data() + at, std::min(write_size, bytes.size() - at)));
            EXPECT_TRUE(sink.settle());
            EXPECT_EQ(seen, bytes) << write_size;  // settled: everything is there already
        }
        EXPECT_LE(largest, PIECE);
    }
}

TEST(BackgroundSink, AFailedPieceMakesLaterWritesAndTheSettleFail) {
    int calls = 0;
    background_sink sink(
        [&](const std::uint8_t*, std::size_t) {
            ++calls;
            return false;
        },
        16);
    const std::vector<std::uint8_t> bytes = counting_bytes(16);
    EXPECT_TRUE(sink.write(bytes.data(), bytes.size()));  // taken; it fails on the thread
    EXPECT_FALSE(sink.settle());
    EXPECT_FALSE(sink.write(bytes.data(), bytes.size()));
    EXPECT_FALSE(sink.settle());
    EXPECT_EQ(calls, 1);
}

// Ended without a settle, the sink still finishes what it was given before it goes.
TEST(BackgroundSink, EndingItWaitsForThePiecesHandedOver) {
    std::size_t handled = 0;
    {
        background_sink sink(
            [&](const std::uint8_t*, std::size_t size) {
                handled += size;
                return true;
            },
            64);
        const std::vector<std::uint8_t> bytes = counting_bytes(100);
        ASSERT_TRUE(sink.write(bytes.data(), bytes.size()));
    }
    EXPECT_EQ(handled, 100u);
}

}  // namespace
