/*
 * Implements the ChaCha20 stream cipher with a 32-bit block counter. chacha20_encrypt asks
 * chacha20_block for 64 bytes of keystream at a time and XORs them with the input, so the same
 * call with the same arguments also decrypts. Each block sets up a fresh state from key, counter
 * and nonce, mixes it, and serializes it. Nothing is remembered between calls: the caller must
 * never use the same key and nonce for two messages whose counter ranges overlap, as both would
 * get the same keystream.
 */
#include "chacha20.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>

namespace {

constexpr std::array<std::uint32_t, 4> SIGMA = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
// A double round is one pass over the columns and one over the diagonals, so 10 of them make the
// cipher's 20 rounds.
constexpr int DOUBLE_ROUNDS = 10;

// Byte by byte, so buffers need no alignment and the host's byte order does not matter.
std::uint32_t bytes_to_u32_le(const std::uint8_t* p) {
    // Each byte is widened to 32 bits before its shift, which keeps the top byte out of a signed
    // int's sign bit. Bytes 01 02 03 04 give 0x04030201.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void u32_to_bytes_le(std::uint32_t w, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

void double_round(chacha20_state s) {
    // Seen as a 4 by 4 grid, the first four calls mix the columns and the last four the diagonals;
    // the diagonals must work on the columns' results.
    chacha20_quarter_round(s, 0, 4, 8, 12);
    chacha20_quarter_round(s, 1, 5, 9, 13);
    chacha20_quarter_round(s, 2, 6, 10, 14);
    chacha20_quarter_round(s, 3, 7, 11, 15);
    chacha20_quarter_round(s, 0, 5, 10, 15);
    chacha20_quarter_round(s, 1, 6, 11, 12);
    chacha20_quarter_round(s, 2, 7, 8, 13);
    chacha20_quarter_round(s, 3, 4, 9, 14);
}

}  // namespace

void chacha20_quarter_round(chacha20_state s, int a, int b, int c, int d) {
    std::uint32_t& wa = s[static_cast<std::size_t>(a)];
    std::uint32_t& wb = s[static_cast<std::size_t>(b)];
    std::uint32_t& wc = s[static_cast<std::size_t>(c)];
    std::uint32_t& wd = s[static_cast<std::size_t>(d)];
    wa += wb;
    wd = std::rotl(wd ^ wa, 16);
    wc += wd;
    wb = std::rotl(wb ^ wc, 12);
    wa += wb;
    wd = std::rotl(wd ^ wa, 8);
    wc += wd;
    wb = std::rotl(wb ^ wc, 7);
}

void chacha20_init_state(chacha20_state state, chacha20_key key, std::uint32_t counter,
                         chacha20_nonce nonce) {
    for (std::size_t i = 0; i < SIGMA.size(); ++i) state[i] = SIGMA[i];
    // The key fills words 4 to 11, between the constants in 0 to 3 and the counter in 12; the
    // nonce takes 13 to 15.
    for (std::size_t i = 0; i < 8; ++i) state[4 + i] = bytes_to_u32_le(key.data() + 4 * i);
    state[12] = counter;
    for (std::size_t i = 0; i < 3; ++i) state[13 + i] = bytes_to_u32_le(nonce.data() + 4 * i);
}

void chacha20_serialize_state(std::span<const std::uint32_t, CHACHA20_STATE_WORDS> state,
                              std::span<std::uint8_t, CHACHA20_BLOCK_SIZE> out) {
    for (std::size_t i = 0; i < CHACHA20_STATE_WORDS; ++i) u32_to_bytes_le(state[i], &out[4 * i]);
}

int chacha20_block(chacha20_key key, std::uint32_t counter, chacha20_nonce nonce,
                   std::span<std::uint8_t, CHACHA20_BLOCK_SIZE> out) {
    std::array<std::uint32_t, CHACHA20_STATE_WORDS> working;
    chacha20_init_state(working, key, counter, nonce);
    std::array<std::uint32_t, CHACHA20_STATE_WORDS> initial = working;
    for (int round = 0; round < DOUBLE_ROUNDS; ++round) double_round(working);
    // The rounds alone can be run backwards; adding the starting state is what keeps the key from
    // being computed from a known block. The sums wrap at 2^32 by design.
    for (std::size_t i = 0; i < CHACHA20_STATE_WORDS; ++i) working[i] += initial[i];
    chacha20_serialize_state(working, out);
    // Both hold the key; leave none of it behind on the stack.
    explicit_bzero(working.data(), sizeof working);
    explicit_bzero(initial.data(), sizeof initial);
    return 0;
}

int chacha20_encrypt(chacha20_key key, std::uint32_t counter, chacha20_nonce nonce,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    std::array<std::uint8_t, CHACHA20_BLOCK_SIZE> block;
    std::size_t position = 0;
    int result = 0;
    while (position < input.size()) {
        result = chacha20_block(key, counter, nonce, block);
        if (result != 0) break;
        // The last block may be used in part: 100 bytes take 64 and then 36, and the other 28
        // keystream bytes are dropped. A later call therefore cannot continue in mid-block. output
        // must be at least as long as input; this is not checked here.
        const std::size_t n = std::min(input.size() - position, CHACHA20_BLOCK_SIZE);
        // Read then write each byte in increasing order, so input and output may coincide.
        for (std::size_t i = 0; i < n; ++i) output[position + i] = input[position + i] ^ block[i];
        position += n;
        // Past the last counter value the keystream would start again from block 0, so the work
        // stops with -1. Output already written stays there.
        if (++counter == 0) {
            result = -1;
            break;
        }
    }
    // Keystream left in memory would uncover the last block's plaintext from its ciphertext, so it
    // is wiped on failure as well.
    explicit_bzero(block.data(), sizeof block);
    return result;
}
