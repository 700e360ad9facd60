// The binary encrypted file's header: 58 bytes, little-endian, in this order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::array<std::uint8_t, 4> BINARY_MAGIC = {'O', 'T', 'P', 0};
inline constexpr std::uint16_t BINARY_FORMAT_VERSION = 1;
inline constexpr std::size_t BINARY_HEADER_SIZE = 58;
inline constexpr std::size_t BINARY_CHECKSUM_SIZE = 32;  // the checksum's 32 bytes, not its hex

struct binary_header {
    std::array<std::uint8_t, 4> magic{};
    std::uint16_t version = 0;
    std::array<std::uint8_t, BINARY_CHECKSUM_SIZE> checksum{};
    std::uint64_t pad_offset = 0;
    std::uint32_t file_mode = 0;
    std::uint64_t file_size = 0;
};

// The header's bytes; decode_header(encode_header(h)) gives h back, and encode_header of a
// decoded header gives the same 58 bytes: every byte belongs to one field.
std::array<std::uint8_t, BINARY_HEADER_SIZE> encode_header(const binary_header& h);
binary_header decode_header(const std::array<std::uint8_t, BINARY_HEADER_SIZE>& bytes);
