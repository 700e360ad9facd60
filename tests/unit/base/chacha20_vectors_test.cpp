// The published RFC 8439 test vectors, reproduced byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/chacha20.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using words = std::array<std::uint32_t, 16>;

// Separators are dropped first, so a pair of digits may be written with or without them: "00:4a"
// and "004a" both give the bytes 0x00 and 0x4a.
bytes from_hex(std::string_view hex) {
    bytes out;
    std::string digits;
    for (char ch : hex)
        if (ch != ' ' && ch != ':' && ch != '\n') digits += ch;
    // The bound i + 1 keeps each pair complete; a lone digit at the end is ignored.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The bytes 00, 01, 02 up to 1f, the key that several of the vectors share.
bytes sequential_key() {
    bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

// The length of b is not checked here, so it must hold at least CHACHA20_KEY_SIZE bytes.
chacha20_key as_key(const bytes& b) {
    return chacha20_key(b.data(), CHACHA20_KEY_SIZE);
}
// As with as_key, b must hold at least CHACHA20_NONCE_SIZE bytes.
chacha20_nonce as_nonce(const bytes& b) {
    return chacha20_nonce(b.data(), CHACHA20_NONCE_SIZE);
}

TEST(ChaCha20Vectors, QuarterRoundOnFourWords) {
    words s{};
    s[0] = 0x11111111;
    s[1] = 0x01020304;
    s[2] = 0x9b8d6f43;
    s[3] = 0x01234567;
    chacha20_quarter_round(s, 0, 1, 2, 3);
    // The twelve words not listed are zero, so comparing the whole state also shows that the round
    // left them alone.
    const words expected = {0xea2a92f4, 0xcb1cf8ce, 0x4581472e, 0x5881c4bb};
    EXPECT_EQ(s, expected);
}

TEST(ChaCha20Vectors, QuarterRoundOnDiagonalTouchesOnlyItsWords) {
    words s = {0x879531e0, 0xc5ecf37d, 0x516461b1, 0xc9a62f8a, 0x44c20ef3, 0x3390af7f,
               0xd9fc690b, 0x2a5f714c, 0x53372767, 0xb00a5631, 0x974c541a, 0x359e9963,
               0x5c971061, 0x3d631689, 0x2098d9d6, 0x91dbd320};
    // Words 2, 7, 8 and 13 lie on a diagonal of the 4 by 4 state. Only these four differ between s
    // and expected.
    chacha20_quarter_round(s, 2, 7, 8, 13);
    const words expected = {0x879531e0, 0xc5ecf37d, 0xbdb886dc, 0xc9a62f8a, 0x44c20ef3, 0x3390af7f,
                            0xd9fc690b, 0xcfacafd2, 0xe46bea80, 0xb00a5631, 0x974c541a, 0x359e9963,
                            0x5c971061, 0xccc07c79, 0x2098d9d6, 0x91dbd320};
    EXPECT_EQ(s, expected);
}

TEST(ChaCha20Vectors, InitialStateLaysOutConstantsKeyCounterNonce) {
    const bytes key = sequential_key();
    const bytes nonce = from_hex("00:00:00:09:00:00:00:4a:00:00:00:00");
    words s{};
    chacha20_init_state(s, as_key(key), 1, as_nonce(nonce));
    // Words 0 to 3 are the constants, 4 to 11 the key, 12 the counter and 13 to 15 the nonce. Key
    // and nonce are read little-endian: key bytes 00 01 02 03 become 0x03020100, and nonce bytes
    // 00 00 00 09 become 0x09000000. The counter goes in as a plain number.
    const words expected = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504,
                            0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                            0x00000001, 0x09000000, 0x4a000000, 0x00000000};
    EXPECT_EQ(s, expected);
}

TEST(ChaCha20Vectors, SerializeWritesEachWordLittleEndianInOrder) {
    words s{};
    // Each word gets its own index as its lowest byte. The index stops at 15, so it never carries
    // into the 0x03 above it, and a swapped word or byte order shows up below.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0x01020300u + static_cast<std::uint32_t>(i);
    std::array<std::uint8_t, 64> out{};
    chacha20_serialize_state(s, out);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The lowest byte comes first: word 5 is 0x01020305 and is written as 05 03 02 01.
        EXPECT_EQ(out[4 * i], i) << i;
        EXPECT_EQ(out[4 * i + 1], 0x03) << i;
        EXPECT_EQ(out[4 * i + 2], 0x02) << i;
        EXPECT_EQ(out[4 * i + 3], 0x01) << i;
    }
}

// The hex strings go through from_hex, so they may hold spaces; block_hex must give exactly 64
// bytes to match the output. The name is printed when a case fails.
struct block_case {
    const char* name;
    bytes key;
    std::uint32_t counter;
    const char* nonce_hex;
    const char* block_hex;
};

TEST(ChaCha20Vectors, BlockFunctionReproducesPublishedBlocks) {
    // The two zero-key cases differ only in the counter, so they show that the counter alone
    // changes the block.
    const block_case cases[] = {
        {"sequential key, counter 1", sequential_key(), 1, "000000090000004a00000000",
         "10 f1 e7 e4 d1 3b 59 15 50 0f dd 1f a3 20 71 c4 c7 d1 f4 c7 33 c0 68 03 04 22 aa 9a"
         " c3 d4 6c 4e d2 82 64 46 07 9f aa 09 14 c2 d7 05 d9 8b 02 a2 b5 12 9c d1 de 16 4e b9"
         " cb d0 83 e8 a2 50 3c 4e"},
        {"zero key, counter 0", bytes(32, 0), 0, "000000000000000000000000",
         "76 b8 e0 ad a0 f1 3d 90 40 5d 6a e5 53 86 bd 28 bd d2 19 b8 a0 8d ed 1a a8 36 ef cc"
         " 8b 77 0d c7 da 41 59 7c 51 57 48 8d 77 24 e0 3f b8 d8 4a 37 6a 43 b8 f4 15 18 a1 1c"
         " c3 87 b6 69 b2 ee 65 86"},
        {"zero key, counter 1", bytes(32, 0), 1, "000000000000000000000000",
         "9f 07 e7 be 55 51 38 7a 98 ba 97 7c 73 2d 08 0d cb 0f 29 a0 48 e3 65 69 12 c6 53 3e"
         " 32 ee 7a ed 29 b7 21 76 9c e6 4e 43 d5 71 33 b0 74 d8 39 d5 31 ed 1f 28 51 0a fb 45"
         " ac e1 0a 1f 4b 79 4d 6f"},
    };
    for (const block_case& c : cases) {
        const bytes nonce = from_hex(c.nonce_hex);
        std::array<std::uint8_t, 64> out{};
        // None of these counters is near the wrap, so the result must be 0.
        EXPECT_EQ(chacha20_block(as_key(c.key), c.counter, as_nonce(nonce), out), 0) << c.name;
        EXPECT_EQ(bytes(out.begin(), out.end()), from_hex(c.block_hex)) << c.name;
    }
}

TEST(ChaCha20Vectors, EncryptReproducesSunscreenCiphertext) {
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    // Checks the typed text first, so a slip in it is reported here and not as a wrong ciphertext.
    // The 114 bytes make one whole block and a partial one of 50, using counters 1 and 2.
    ASSERT_EQ(plaintext.size(), 114u);
    const bytes key = sequential_key();
    const bytes nonce = from_hex("000000000000004a00000000");
    const bytes expected = from_hex(
        "6e 2e 35 9a 25 68 f9 80 41 ba 07 28 dd 0d 69 81 e9 7e 7a ec 1d 43 60 c2 0a 27 af cc"
        " fd 9f ae 0b f9 1b 65 c5 52 47 33 ab 8f 59 3d ab cd 62 b3 57 16 39 d6 24 e6 51 52 ab"
        " 8f 53 0c 35 9f 08 61 d8 07 ca 0d bf 50 0d 6a 61 56 a3 8e 08 8a 22 b6 5e 52 bc 51 4d"
        " 16 cc f8 06 81 8c e9 1a b7 79 37 36 5a f9 0b bf 74 a3 5b e6 b4 0b 8e ed f2 78 5e 42"
        " 87 4d");
    const bytes input(plaintext.begin(), plaintext.end());
    bytes output(input.size(), 0);
    // This call leaves the choice of implementation to chacha20_encrypt; the loop below names each
    // one.
    EXPECT_EQ(chacha20_encrypt(as_key(key), 1, as_nonce(nonce), input, output), 0);
    EXPECT_EQ(output, expected);
    // Every implementation this CPU runs: the vector ones take the whole block and leave the
    // partial one to the portable code.
    for (chacha20_impl impl : {chacha20_impl::portable, chacha20_impl::vector4,
                               chacha20_impl::vector8, chacha20_impl::vector16}) {
        // An implementation this CPU cannot run is passed over, so the loop may test fewer than
        // four.
        if (!chacha20_impl_supported(impl)) continue;
        bytes out(input.size(), 0);
        EXPECT_EQ(chacha20_encrypt_with(impl, as_key(key), 1, as_nonce(nonce), input, out), 0);
        // The enum value is printed to tell which implementation failed.
        EXPECT_EQ(out, expected) << static_cast<int>(impl);
    }
}

}  // namespace
