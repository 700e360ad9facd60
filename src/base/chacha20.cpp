#include "base/chacha20.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/fileio.h"

namespace {

constexpr std::array<std::uint32_t, 4> SIGMA = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr int DOUBLE_ROUNDS = 10;

// Byte by byte, so buffers need no alignment and the host's byte order does not matter.
std::uint32_t bytes_to_u32_le(const std::uint8_t* p) {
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
    for (std::size_t i = 0; i < 8; ++i) state[4 + i] = bytes_to_u32_le(key.data() + 4 * i);
    state[12] = counter;
    for (std::size_t i = 0; i < 3; ++i) state[13 + i] = bytes_to_u32_le(nonce.data() + 4 * i);
}

void chacha20_serialize_state(std::span<const std::uint32_t, CHACHA20_STATE_WORDS> state,
                              std::span<std::uint8_t, CHACHA20_BLOCK_SIZE> out) {
    for (std::size_t i = 0; i < CHACHA20_STATE_WORDS; ++i) u32_to_bytes_le(state[i], &out[4 * i]);
}

namespace {

using state_words = std::array<std::uint32_t, CHACHA20_STATE_WORDS>;

// The keystream block of the initial state; working is scratch that the caller wipes.
void block_of_state(const state_words& initial, state_words& working,
                    std::span<std::uint8_t, CHACHA20_BLOCK_SIZE> out) {
    working = initial;
    for (int round = 0; round < DOUBLE_ROUNDS; ++round) double_round(working);
    for (std::size_t i = 0; i < CHACHA20_STATE_WORDS; ++i) working[i] += initial[i];
    chacha20_serialize_state(working, out);
}

}  // namespace

int chacha20_block(chacha20_key key, std::uint32_t counter, chacha20_nonce nonce,
                   std::span<std::uint8_t, CHACHA20_BLOCK_SIZE> out) {
    state_words initial, working;
    chacha20_init_state(initial, key, counter, nonce);
    block_of_state(initial, working, out);
    // Both hold the key; leave none of it behind on the stack.
    wipe(working);
    wipe(initial);
    return 0;
}

namespace {

// One block at a time, exactly as the cipher is defined: the reference for the others. What
// held key or keystream is wiped once, when the call ends.
int encrypt_portable(chacha20_key key, std::uint32_t counter, chacha20_nonce nonce,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    std::array<std::uint8_t, CHACHA20_BLOCK_SIZE> block;
    state_words initial, working;
    chacha20_init_state(initial, key, counter, nonce);
    std::size_t position = 0;
    int result = 0;
    while (position < input.size()) {
        initial[12] = counter;
        block_of_state(initial, working, block);
        const std::size_t n = std::min(input.size() - position, CHACHA20_BLOCK_SIZE);
        // Read then write each byte in increasing order, so input and output may coincide.
        for (std::size_t i = 0; i < n; ++i) output[position + i] = input[position + i] ^ block[i];
        position += n;
        if (++counter == 0) {
            result = -1;
            break;
        }
    }
    wipe(block);
    wipe(working);
    wipe(initial);
    return result;
}

}  // namespace
// ---------------------------------------------------------------------------------------------
// Several blocks at once: lane j of every vector belongs to block counter + j.

namespace {

using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using u8x32 = std::uint8_t __attribute__((vector_size(32)));
using u32x16 = std::uint32_t __attribute__((vector_size(64)));

// Plain shifts: the baseline instruction set has no byte shuffle.
template <int N>
[[gnu::always_inline]] inline void rotate_left(u32x4& x) {
    x = (x << N) | (x >> (32 - N));
}

// Rotations by whole bytes are one byte shuffle where the CPU has it.
template <int N>
[[gnu::always_inline]] inline void rotate_left(u32x8& x) {
    if constexpr (N == 16) {
        const u8x32 b = reinterpret_cast<u8x32>(x);
        x = reinterpret_cast<u32x8>(
            __builtin_shufflevector(b, b, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 18,
                                    19, 16, 17, 22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29));
    } else if constexpr (N == 8) {
        const u8x32 b = reinterpret_cast<u8x32>(x);
        x = reinterpret_cast<u32x8>(
            __builtin_shufflevector(b, b, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 19,
                                    16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31, 28, 29, 30));
    } else {
        x = (x << N) | (x >> (32 - N));
    }
}

// Adds 0, 1, 2, ...: the block of each lane, counted from the first.
[[gnu::always_inline]] inline void add_lane_numbers(u32x4& x) {
    x += u32x4{0, 1, 2, 3};
}
[[gnu::always_inline]] inline void add_lane_numbers(u32x8& x) {
    x += u32x8{0, 1, 2, 3, 4, 5, 6, 7};
}
[[gnu::always_inline]] inline void add_lane_numbers(u32x16& x) {
    x += u32x16{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
}

// AVX-512 rotates words in one instruction (vprold), shifts are its pattern.
template <int N>
[[gnu::always_inline]] inline void rotate_left(u32x16& x) {
    x = (x << N) | (x >> (32 - N));
}

template <typename V>
[[gnu::always_inline]] inline void vector_quarter_round(V& a, V& b, V& c, V& d) {
    a += b;
    d ^= a;
    rotate_left<16>(d);
    c += d;
    b ^= c;
    rotate_left<12>(b);
    a += b;
    d ^= a;
    rotate_left<8>(d);
    c += d;
    b ^= c;
    rotate_left<7>(b);
}

// Words g to g + 3 of blocks 0 to 3, from the four vectors holding those words.
[[gnu::always_inline]] inline void store_words(const u32x4* x, std::size_t g, std::uint8_t* out) {
    const u32x4 t0 = __builtin_shufflevector(x[g], x[g + 1], 0, 4, 1, 5);
    const u32x4 t1 = __builtin_shufflevector(x[g], x[g + 1], 2, 6, 3, 7);
    const u32x4 t2 = __builtin_shufflevector(x[g + 2], x[g + 3], 0, 4, 1, 5);
    const u32x4 t3 = __builtin_shufflevector(x[g + 2], x[g + 3], 2, 6, 3, 7);
    const u32x4 rows[4] = {
        __builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
        __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
    for (std::size_t j = 0; j < 4; ++j)
        std::memcpy(out + j * CHACHA20_BLOCK_SIZE + g * 4, &rows[j], sizeof rows[j]);
}

// The same for blocks 0 to 7: each 128-bit half is transposed as above, the high halves
// belong to blocks 4 to 7.
[[gnu::always_inline]] inline void store_words(const u32x8* x, std::size_t g, std::uint8_t* out) {
    const u32x8 t0 = __builtin_shufflevector(x[g], x[g + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    const u32x8 t1 = __builtin_shufflevector(x[g], x[g + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    const u32x8 t2 = __builtin_shufflevector(x[g + 2], x[g + 3], 0, 8, 1, 9, 4, 12, 5, 13);
    const u32x8 t3 = __builtin_shufflevector(x[g + 2], x[g + 3], 2, 10, 3, 11, 6, 14, 7, 15);
    const u32x8 rows[4] = {__builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13),
                           __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15),
                           __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                           __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15)};
    for (std::size_t j = 0; j < 4; ++j) {
        const auto* halves = reinterpret_cast<const std::uint8_t*>(&rows[j]);
        std::memcpy(out + j * CHACHA20_BLOCK_SIZE + g * 4, halves, 16);
        std::memcpy(out + (j + 4) * CHACHA20_BLOCK_SIZE + g * 4, halves + 16, 16);
    }
}

// The initial state in every lane, lane j with block counter + j.
template <typename V>
[[gnu::always_inline]] inline void lane_states(const std::uint32_t* initial, std::uint32_t counter,
                                               V (&start)[CHACHA20_STATE_WORDS]) {
    for (std::size_t i = 0; i < CHACHA20_STATE_WORDS; ++i)
        start[i] = V{} + (i == 12 ? counter : initial[i]);
    add_lane_numbers(start[12]);
}

// The 16 words of the keystream blocks of the lane states, word i in x[i].
template <typename V>
[[gnu::always_inline]] inline void keystream_words(const V (&start)[CHACHA20_STATE_WORDS],
                                                   V (&x)[CHACHA20_STATE_WORDS]) {
    for (std::size_t i = 0; i < CHACHA20_STATE_WORDS; ++i) x[i] = start[i];
        // Unrolled, the rounds of one batch interleave: about 5% more keystream per second.
#pragma GCC unroll 10
    for (int round = 0; round < DOUBLE_ROUNDS; ++round) {
        vector_quarter_round(x[0], x[4], x[8], x[12]);
        vector_quarter_round(x[1], x[5], x[9], x[13]);
        vector_quarter_round(x[2], x[6], x[10], x[14]);
        vector_quarter_round(x[3], x[7], x[11], x[15]);
        vector_quarter_round(x[0], x[5], x[10], x[15]);
        vector_quarter_round(x[1], x[6], x[11], x[12]);
        vector_quarter_round(x[2], x[7], x[8], x[13]);
        vector_quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (std::size_t i = 0; i < CHACHA20_STATE_WORDS; ++i) x[i] += start[i];
}

// Keystream blocks counter to counter + lanes - 1 of the initial state, serialised in order.
template <typename V>
[[gnu::always_inline]] inline void keystream_blocks(const std::uint32_t* initial,
                                                    std::uint32_t counter, std::uint8_t* out) {
    V start[CHACHA20_STATE_WORDS] = {}, x[CHACHA20_STATE_WORDS];
    lane_states(initial, counter, start);
    keystream_words(start, x);
    for (std::size_t g = 0; g < CHACHA20_STATE_WORDS; g += 4) store_words(x, g, out);
}

// XORs `blocks` whole keystream blocks into the data; out may be in.
template <typename V>
[[gnu::always_inline]] inline void xor_keystream_blocks(const std::uint32_t* initial,
                                                        std::uint32_t counter,
                                                        const std::uint8_t* in, std::uint8_t* out,
                                                        std::size_t blocks) {
    constexpr std::size_t LANES = sizeof(V) / sizeof(std::uint32_t);
    constexpr std::size_t BATCH = LANES * CHACHA20_BLOCK_SIZE;
    alignas(32) std::uint8_t stream[BATCH];
    for (std::size_t done = 0; done < blocks; done += LANES) {
        keystream_blocks<V>(initial, counter + static_cast<std::uint32_t>(done), stream);
        const std::size_t bytes = std::min(blocks - done, LANES) * CHACHA20_BLOCK_SIZE;
        const std::size_t at = done * CHACHA20_BLOCK_SIZE;
        for (std::size_t i = 0; i < bytes; i += sizeof(V)) {
            V data, key;
            std::memcpy(&data, in + at + i, sizeof data);
            std::memcpy(&key, stream + i, sizeof key);
            data ^= key;
            std::memcpy(out + at + i, &data, sizeof data);
        }
    }
    wipe(stream, sizeof stream);
}

// Not inlined, so that its frame is the one wipe_vector_frame overwrites.
[[gnu::noinline]] void xor_keystream_vector4(const std::uint32_t* initial, std::uint32_t counter,
                                             const std::uint8_t* in, std::uint8_t* out,
                                             std::size_t blocks) {
    xor_keystream_blocks<u32x4>(initial, counter, in, out, blocks);
}

[[gnu::target("avx2")]] void xor_keystream_vector8(const std::uint32_t* initial,
                                                   std::uint32_t counter, const std::uint8_t* in,
                                                   std::uint8_t* out, std::size_t blocks) {
    xor_keystream_blocks<u32x8>(initial, counter, in, out, blocks);
}

}  // namespace
// ---------------------------------------------------------------------------------------------
// Sixteen blocks at once in 512-bit registers, XORed straight from the registers into the data.

namespace {

// Words g to g + 3 of every block: 128-bit lane l of rows[r] holds them for block 4l + r.
[[gnu::always_inline, gnu::target("avx512f")]] inline void transpose_words(const u32x16* x,
                                                                           std::size_t g,
                                                                           u32x16 (&rows)[4]) {
    const u32x16 ab_low = __builtin_shufflevector(x[g], x[g + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24,
                                                  9, 25, 12, 28, 13, 29);
    const u32x16 ab_high = __builtin_shufflevector(x[g], x[g + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10,
                                                   26, 11, 27, 14, 30, 15, 31);
    const u32x16 cd_low = __builtin_shufflevector(x[g + 2], x[g + 3], 0, 16, 1, 17, 4, 20, 5, 21, 8,
                                                  24, 9, 25, 12, 28, 13, 29);
    const u32x16 cd_high = __builtin_shufflevector(x[g + 2], x[g + 3], 2, 18, 3, 19, 6, 22, 7, 23,
                                                   10, 26, 11, 27, 14, 30, 15, 31);
    rows[0] = __builtin_shufflevector(ab_low, cd_low, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12,
                                      13, 28, 29);
    rows[1] = __builtin_shufflevector(ab_low, cd_low, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27,
                                      14, 15, 30, 31);
    rows[2] = __builtin_shufflevector(ab_high, cd_high, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25,
                                      12, 13, 28, 29);
    rows[3] = __builtin_shufflevector(ab_high, cd_high, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27,
                                      14, 15, 30, 31);
}

// Lanes 0 and 1 of a, then lanes 0 and 1 of b (the high pair: lanes 2 and 3 of each).
[[gnu::always_inline, gnu::target("avx512f")]] inline u32x16 low_lane_pairs(u32x16 a, u32x16 b) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
}
[[gnu::always_inline, gnu::target("avx512f")]] inline u32x16 high_lane_pairs(u32x16 a, u32x16 b) {
    return __builtin_shufflevector(a, b, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30,
                                   31);
}
// Lanes 0 and 2 of a, then of b (the odd ones: lanes 1 and 3).
[[gnu::always_inline, gnu::target("avx512f")]] inline u32x16 even_lanes(u32x16 a, u32x16 b) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
}
[[gnu::always_inline, gnu::target("avx512f")]] inline u32x16 odd_lanes(u32x16 a, u32x16 b) {
    return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30,
                                   31);
}

// XORs one keystream block, its 16 words in order, into block `block` of the data.
[[gnu::always_inline, gnu::target("avx512f")]] inline void xor_block(const u32x16& words,
                                                                     std::size_t block,
                                                                     const std::uint8_t* in,
                                                                     std::uint8_t* out) {
    const std::size_t at = block * CHACHA20_BLOCK_SIZE;
    u32x16 data;
    std::memcpy(&data, in + at, sizeof data);
    data ^= words;
    std::memcpy(out + at, &data, sizeof data);
}

// The first `count` blocks of the batch in x XORed into the data, in block order.
[[gnu::always_inline, gnu::target("avx512f")]] inline void xor_batch(const u32x16* x,
                                                                     const std::uint8_t* in,
                                                                     std::uint8_t* out,
                                                                     std::size_t count) {
    u32x16 rows[4][4];
    for (std::size_t g = 0; g < 4; ++g) transpose_words(x, 4 * g, rows[g]);
    for (std::size_t r = 0; r < 4; ++r) {
        // Lane l of rows[g][r] is words 4g to 4g + 3 of block 4l + r: gather each block's lanes.
        const u32x16 w01_low = low_lane_pairs(rows[0][r], rows[1][r]);
        const u32x16 w01_high = high_lane_pairs(rows[0][r], rows[1][r]);
        const u32x16 w23_low = low_lane_pairs(rows[2][r], rows[3][r]);
        const u32x16 w23_high = high_lane_pairs(rows[2][r], rows[3][r]);
        const u32x16 blocks[4] = {even_lanes(w01_low, w23_low), odd_lanes(w01_low, w23_low),
                                  even_lanes(w01_high, w23_high), odd_lanes(w01_high, w23_high)};
        for (std::size_t l = 0; l < 4; ++l)
            if (4 * l + r < count) xor_block(blocks[l], 4 * l + r, in, out);
    }
}

[[gnu::target("avx512f")]] void xor_keystream_vector16(const std::uint32_t* initial,
                                                       std::uint32_t counter,
                                                       const std::uint8_t* in, std::uint8_t* out,
                                                       std::size_t blocks) {
    constexpr std::size_t LANES = 16;
    u32x16 start[CHACHA20_STATE_WORDS] = {}, x[CHACHA20_STATE_WORDS];
    lane_states(initial, counter, start);
    std::size_t done = 0;
    // Whole batches with a constant count, so that no block needs a check.
    for (; blocks - done >= LANES; done += LANES) {
        keystream_words(start, x);
        xor_batch(x, in + done * CHACHA20_BLOCK_SIZE, out + done * CHACHA20_BLOCK_SIZE, LANES);
        start[12] += LANES;
    }
    if (done < blocks) {
        keystream_words(start, x);
        xor_batch(x, in + done * CHACHA20_BLOCK_SIZE, out + done * CHACHA20_BLOCK_SIZE,
                  blocks - done);
    }
}

}  // namespace

namespace {

// More than the stack frame of any of the vector functions above (16 lanes take about 3 KiB).
constexpr std::size_t VECTOR_FRAME_BYTES = 4096;

// Overwrites the stack that a vector function just left. Its lane states (which hold the key)
// and keystream live in registers and in whatever stack slots the compiler spills them to, so
// no named buffer covers them; this runs at the same depth, once per call, after the loop.
[[gnu::noinline]] void wipe_vector_frame() {
    std::uint8_t frame[VECTOR_FRAME_BYTES];
    wipe(frame, sizeof frame);
}

// Whole blocks through the vector code, a final partial block through the portable one.
// Stops after the block of counter 0xFFFFFFFF, as the portable loop does.
int encrypt_vector(chacha20_impl impl, chacha20_key key, std::uint32_t counter,
                   chacha20_nonce nonce, std::span<const std::uint8_t> input,
                   std::span<std::uint8_t> output) {
    const std::uint64_t needed = (input.size() + CHACHA20_BLOCK_SIZE - 1) / CHACHA20_BLOCK_SIZE;
    const std::uint64_t available = (std::uint64_t{1} << 32) - counter;
    const std::uint64_t blocks = std::min(needed, available);
    const std::size_t bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(input.size(), blocks * CHACHA20_BLOCK_SIZE));
    const std::size_t whole = bytes / CHACHA20_BLOCK_SIZE;
    std::array<std::uint32_t, CHACHA20_STATE_WORDS> initial;
    chacha20_init_state(initial, key, 0, nonce);
    if (impl == chacha20_impl::vector16)
        xor_keystream_vector16(initial.data(), counter, input.data(), output.data(), whole);
    else if (impl == chacha20_impl::vector8)
        xor_keystream_vector8(initial.data(), counter, input.data(), output.data(), whole);
    else
        xor_keystream_vector4(initial.data(), counter, input.data(), output.data(), whole);
    wipe_vector_frame();
    wipe(initial);
    const std::size_t done = whole * CHACHA20_BLOCK_SIZE;
    if (bytes > done)
        encrypt_portable(key, counter + static_cast<std::uint32_t>(whole), nonce,
                         input.subspan(done, bytes - done), output.subspan(done));
    return needed >= available ? -1 : 0;
}

}  // namespace

bool chacha20_impl_supported(chacha20_impl impl) {
    // The vector code lays words out in memory as the host orders them.
    if (impl == chacha20_impl::portable) return true;
    if constexpr (std::endian::native != std::endian::little) return false;
    if (impl == chacha20_impl::vector8) return __builtin_cpu_supports("avx2");
    if (impl == chacha20_impl::vector16) return __builtin_cpu_supports("avx512f");
    return true;
}

int chacha20_encrypt_with(chacha20_impl impl, chacha20_key key, std::uint32_t counter,
                          chacha20_nonce nonce, std::span<const std::uint8_t> input,
                          std::span<std::uint8_t> output) {
    if (impl == chacha20_impl::portable || !chacha20_impl_supported(impl))
        return encrypt_portable(key, counter, nonce, input, output);
    return encrypt_vector(impl, key, counter, nonce, input, output);
}

int chacha20_encrypt(chacha20_key key, std::uint32_t counter, chacha20_nonce nonce,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    static const chacha20_impl fastest =
        chacha20_impl_supported(chacha20_impl::vector16)  ? chacha20_impl::vector16
        : chacha20_impl_supported(chacha20_impl::vector8) ? chacha20_impl::vector8
                                                          : chacha20_impl::vector4;
    return chacha20_encrypt_with(fastest, key, counter, nonce, input, output);
}
