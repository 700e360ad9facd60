// Message fingerprints: a short hash of a message's ciphertext, which tells two messages on the
// same pad bytes apart without keeping either.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t FINGERPRINT_BYTES = 16;
inline constexpr std::size_t FINGERPRINT_HEX_LENGTH = 2 * FINGERPRINT_BYTES;

using message_fingerprint = std::array<std::uint8_t, FINGERPRINT_BYTES>;

class background_sink;

// The generic hash of a ciphertext fed in pieces; any split gives the same fingerprint. From
// the first large piece on, the hashing runs on a thread of its own beside the work that makes
// the pieces, and finishing waits for it; the stream stays where it was begun meanwhile.
struct fingerprint_stream {
    fingerprint_stream();
    ~fingerprint_stream();
    fingerprint_stream(const fingerprint_stream&) = delete;
    fingerprint_stream& operator=(const fingerprint_stream&) = delete;

    crypto_generichash_state state{};
    bool open = false;
    std::unique_ptr<background_sink> hasher;  // the thread, once a large piece came
};
// False when libsodium cannot be initialised.
bool begin_fingerprint(fingerprint_stream& stream);
void update_fingerprint(fingerprint_stream& stream, std::span<const std::uint8_t> ciphertext);
// The fingerprint of everything fed; nullopt for a stream never begun or already finished.
std::optional<message_fingerprint> finish_fingerprint(fingerprint_stream& stream);
// One-shot form of the same.
std::optional<message_fingerprint> fingerprint_of(std::span<const std::uint8_t> ciphertext);

// Lowercase hexadecimal text, and back (nullopt unless exactly 32 lowercase hex digits).
std::string fingerprint_hex(const message_fingerprint& fingerprint);
std::optional<message_fingerprint> parse_fingerprint_hex(std::string_view text);
