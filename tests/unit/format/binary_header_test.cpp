#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "format/binary_header.h"
#include "pad_fixture.h"

namespace {

// The 58 bytes written down field by field, independent of the codec.
std::string reference_header(std::uint64_t offset, std::uint32_t mode, std::uint64_t size) {
    std::string bytes("OTP", 3);
    bytes.push_back('\0');
    bytes += otp_test::little_endian(1, 2);
    for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<char>(0xa0 + i));
    bytes += otp_test::little_endian(offset, 8);
    bytes += otp_test::little_endian(mode, 4);
    bytes += otp_test::little_endian(size, 8);
    return bytes;
}

// Guards the stored format: a field moved, resized or written big-endian changes the bytes of
// files already on disk; decoding must read back exactly what encoding wrote.
TEST(BinaryHeader, EncodesEachFieldLittleEndianInItsPlaceAndDecodesItBack) {
    binary_header h;
    h.magic = BINARY_MAGIC;
    h.version = BINARY_FORMAT_VERSION;
    for (int i = 0; i < 32; ++i) h.checksum[i] = static_cast<std::uint8_t>(0xa0 + i);
    h.pad_offset = 0x0102030405060708ULL;
    h.file_mode = 0100644;
    h.file_size = 0xfedcba9876543210ULL;
    const auto bytes = encode_header(h);
    const std::string expected = reference_header(h.pad_offset, h.file_mode, h.file_size);
    ASSERT_EQ(expected.size(), BINARY_HEADER_SIZE);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    const binary_header back = decode_header(bytes);
    EXPECT_EQ(back.magic, h.magic);
    EXPECT_EQ(back.version, 1);
    EXPECT_EQ(back.checksum, h.checksum);
    EXPECT_EQ(back.pad_offset, h.pad_offset);
    EXPECT_EQ(back.file_mode, h.file_mode);
    EXPECT_EQ(back.file_size, h.file_size);
}

}  // namespace
