// ChaCha20 stream cipher (RFC 8439): 256-bit key, 96-bit nonce, 32-bit block counter.
// Portable reference code: no state between calls, no allocation, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t CHACHA20_KEY_SIZE = 32;
inline constexpr std::size_t CHACHA20_NONCE_SIZE = 12;
inline constexpr std::size_t CHACHA20_BLOCK_SIZE = 64;
inline constexpr std::size_t CHACHA20_STATE_WORDS = 16;

using chacha20_key = std::span<const std::uint8_t, CHACHA20_KEY_SIZE>;
using chacha20_nonce = std::span<const std::uint8_t, CHACHA20_NONCE_SIZE>;
using chacha20_state = std::span<std::uint32_t, CHACHA20_STATE_WORDS>;

// The quarter round on state words a, b, c, d, in place.
void chacha20_quarter_round(chacha20_state state, int a, int b, int c, int d);

// Constants, key, counter and nonce laid out as the 16-word initial state.
void chacha20_init_state(chacha20_state state, chacha20_key key, std::uint32_t counter,
                         chacha20_nonce nonce);

// The 16 words as 64 little-endian bytes.
void chacha20_serialize_state(std::span<const std::uint32_t, CHACHA20_STATE_WORDS> state,
                              std::span<std::uint8_t, CHACHA20_BLOCK_SIZE> out);

// One 64-byte keystream block for the counter. Always 0.
int chacha20_block(chacha20_key key, std::uint32_t counter, chacha20_nonce nonce,
                   std::span<std::uint8_t, CHACHA20_BLOCK_SIZE> out);

// output[i] = input[i] XOR keystream[i] for the input's length, the keystream starting at the
// beginning of block `counter`. output must hold at least input.size() bytes and may be the
// same buffer as input. 0 on success; -1 when the block counter wrapped to zero: the block
// that used counter 0xFFFFFFFF is written, the bytes after it are left untouched.
int chacha20_encrypt(chacha20_key key, std::uint32_t counter, chacha20_nonce nonce,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// Keystream implementations. The portable one is the definition; the vector ones compute
// 4 (baseline SSE2), 8 (AVX2) or 16 (AVX-512F) blocks at once and must give the same bytes
// and results.
enum class chacha20_impl { portable, vector4, vector8, vector16 };
// Whether this machine runs the implementation.
bool chacha20_impl_supported(chacha20_impl impl);
// chacha20_encrypt through the given implementation (the portable one when unsupported).
// chacha20_encrypt itself takes the fastest supported one.
int chacha20_encrypt_with(chacha20_impl impl, chacha20_key key, std::uint32_t counter,
                          chacha20_nonce nonce, std::span<const std::uint8_t> input,
                          std::span<std::uint8_t> output);
