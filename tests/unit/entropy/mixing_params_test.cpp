// Condensing entropy into a ChaCha20 key and nonce, with the random part read from a file.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "entropy/mixing.h"
#include "sandbox.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using otp_test::Sandbox;

// Takes two digits at a time, so an odd digit at the end is dropped and an empty string gives an
// empty vector. std::stoul throws if a pair does not start with a hex digit.
bytes from_hex(const std::string& hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct derived {
    int result;
    bytes key;
    bytes nonce;
};

// Both arrays start as 0xEE so that a caller can tell bytes the call wrote from bytes it left
// alone. They are copied into vectors afterwards, which lets the tests compare them with from_hex
// and print them on a mismatch.
derived derive(const bytes& entropy, const std::string& device) {
    std::array<std::uint8_t, 32> key;
    std::array<std::uint8_t, 12> nonce;
    key.fill(0xEE);
    nonce.fill(0xEE);
    const int result = derive_chacha20_params(entropy, key, nonce, device.c_str());
    return {result, bytes(key.begin(), key.end()), bytes(nonce.begin(), nonce.end())};
}

// Building the string from a range keeps zero bytes, which matters for the 32 zero bytes one case
// uses as random input.
std::string device_file(const Sandbox& box, const std::string& name, const bytes& content) {
    const auto path = box.root / name;
    otp_test::write_all(path, std::string(content.begin(), content.end()));
    return path.string();
}

TEST(ChaCha20Params, FoldsEntropyWithItsIndexAndXorsRandomBytesIntoTheKeyOnly) {
    Sandbox box;
    bytes counting(32);
    // Yields 0xA0 to 0xBF, 32 different values, so a random byte XORed into the wrong key position
    // would show up in the result.
    for (std::size_t i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(0xA0 + i);
    // 70000 is more than 65536, so indices from 65536 on have a non-zero third byte. An index cut
    // to 16 bits, or a fold that skipped i >> 16, would give another key and nonce.
    bytes long_entropy(70000);
    for (std::size_t i = 0; i < long_entropy.size(); ++i)
        long_entropy[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const struct {
        const char* name;
        bytes entropy;
        bytes random;
        const char* key_hex;
        const char* nonce_hex;
    } cases[] = {
        // Zero bytes still fold to something: indices 256..511 add 1, an odd number of times
        // only at positions 28..35.
        {"512 zero bytes", bytes(512, 0), bytes(32, 0),
         "0000000000000000000000000000000000000000000000000000000001010101",
         "010101010000000000000000"},
        {"70000 bytes, past the 16-bit index", long_entropy, counting,
         "e78727c73696f656b6d67696f151b111e08020c050b01070df7f9f3f6c8c2c4c",
         "cd6c0fae28c96a0b70f0f070"},
    };
    for (const auto& c : cases) {
        const derived d = derive(c.entropy, device_file(box, "random", c.random));
        EXPECT_EQ(d.result, 0) << c.name;
        EXPECT_EQ(d.key, from_hex(c.key_hex)) << c.name;
        EXPECT_EQ(d.nonce, from_hex(c.nonce_hex)) << c.name;
    }
}

TEST(ChaCha20Params, RefusesShortEntropyAndAnUnreadableRandomDeviceWritingNothing) {
    Sandbox box;
    const std::string good = device_file(box, "random", bytes(32, 1));
    const std::string short_device = device_file(box, "short", bytes(31, 1));
    const std::string missing = (box.root / "missing").string();
    // The first two rows have a good device, so the entropy size alone must cause result 1; 511 is
    // one byte under the minimum. The last two have just enough entropy, so result 2 must come
    // from the device: a missing file, and one holding 31 of the 32 bytes needed.
    const struct {
        std::size_t entropy_size;
        std::string device;
        int result;
    } cases[] = {{511, good, 1}, {0, good, 1}, {512, missing, 2}, {512, short_device, 2}};
    for (const auto& c : cases) {
        const derived d = derive(bytes(c.entropy_size, 7), c.device);
        EXPECT_EQ(d.result, c.result) << c.entropy_size << " " << c.device;
        // The 0xEE filling must survive in full. For the 31-byte device this also shows that a
        // partial read does not leak into the key.
        EXPECT_EQ(d.key, bytes(32, 0xEE));
        EXPECT_EQ(d.nonce, bytes(12, 0xEE));
    }
}

}  // namespace
