#include "format/checksum_fold.h"

#include <algorithm>
#include <cstring>

namespace {

// Position terms are constant over an aligned block of this size, and each lane meets
// them an even number of times (8), so complete blocks fold as plain XOR.
constexpr std::uint64_t FOLD_BLOCK = 256;

std::uint8_t position_term(std::uint64_t p) {
    return static_cast<std::uint8_t>((p >> 8) ^ (p >> 16) ^ (p >> 24));
}

void fold_bytewise(checksum_fold_state& state, const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++state.position)
        state.lanes[state.position % CHECKSUM_LANES] ^= data[i] ^ position_term(state.position);
}

// 32 bytes: one byte for each lane, in lane order.
using fold_vector = std::uint64_t __attribute__((vector_size(CHECKSUM_LANES)));
constexpr std::size_t VECTORS_PER_BLOCK = FOLD_BLOCK / sizeof(fold_vector);

// XOR of complete aligned blocks into one lane vector; eight independent accumulators keep
// the loads in flight, and the AVX2 clone halves the instructions where the CPU has it.
[[gnu::target_clones("avx2", "default")]] void xor_blocks(const std::uint8_t* data,
                                                          std::size_t blocks, std::uint8_t* lanes) {
    fold_vector acc[VECTORS_PER_BLOCK] = {};
    for (std::size_t b = 0; b < blocks; ++b, data += FOLD_BLOCK) {
        for (std::size_t i = 0; i < VECTORS_PER_BLOCK; ++i) {
            fold_vector v;
            std::memcpy(&v, data + i * sizeof v, sizeof v);
            acc[i] ^= v;
        }
    }
    fold_vector total;
    std::memcpy(&total, lanes, sizeof total);
    for (const fold_vector& a : acc) total ^= a;
    std::memcpy(lanes, &total, sizeof total);
}

void fold_blocks(checksum_fold_state& state, const std::uint8_t* data, std::size_t blocks) {
    xor_blocks(data, blocks, state.lanes.data());
    state.position += blocks * FOLD_BLOCK;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        hex.push_back(DIGITS[bytes[i] >> 4]);
        hex.push_back(DIGITS[bytes[i] & 0x0f]);
    }
    return hex;
}

}  // namespace

bool is_valid_pad_checksum(std::string_view text) {
    return text.size() == CHECKSUM_HEX_LENGTH && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void fold_checksum_bytes(checksum_fold_state& state, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    const std::size_t misalign = state.position % FOLD_BLOCK;
    if (misalign != 0) {
        const std::size_t head = std::min<std::size_t>(left, FOLD_BLOCK - misalign);
        fold_bytewise(state, data, head);
        data += head;
        left -= head;
    }
    const std::size_t blocks = left / FOLD_BLOCK;
    fold_blocks(state, data, blocks);
    data += blocks * FOLD_BLOCK;
    fold_bytewise(state, data, left - blocks * FOLD_BLOCK);
}

std::string checksum_hex(std::span<const std::uint8_t, CHECKSUM_LANES> bytes) {
    return to_hex(bytes.data(), bytes.size());
}

namespace {

int hex_digit_value(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

}  // namespace

std::array<std::uint8_t, CHECKSUM_LANES> checksum_bytes(std::string_view checksum) {
    std::array<std::uint8_t, CHECKSUM_LANES> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(hex_digit_value(checksum[2 * i]) << 4 |
                                             hex_digit_value(checksum[2 * i + 1]));
    return bytes;
}
