// The pad checksum's pure parts: the positional XOR fold that names a pad, and its text form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Pad checksum.
// The checksum is 64 lowercase hexadecimal characters; functions hand it back in a
// std::string (the 65-byte buffer with its NUL becomes the string's own storage).
inline constexpr std::size_t CHECKSUM_HEX_LENGTH = 64;
inline constexpr std::size_t CHECKSUM_LANES = 32;

// True for exactly 64 lowercase hexadecimal characters: nothing else may name a pad file.
bool is_valid_pad_checksum(std::string_view text);

// Running state of the positional XOR fold over a stream of pad bytes.
struct checksum_fold_state {
    std::array<std::uint8_t, CHECKSUM_LANES> lanes{};
    std::uint64_t position = 0;  // absolute position of the next byte
};
// Folds the next bytes of the stream; any split of a stream gives the same state.
void fold_checksum_bytes(checksum_fold_state& state, std::span<const std::uint8_t> bytes);

// The checksum's lowercase hexadecimal form of 32 bytes, and back (the text must be a checksum).
std::string checksum_hex(std::span<const std::uint8_t, CHECKSUM_LANES> bytes);
std::array<std::uint8_t, CHECKSUM_LANES> checksum_bytes(std::string_view checksum);
