/*
 * Hashes ciphertext with libsodium's generic hash and turns the result into hex text and back. A
 * stream goes through begin, update and finish in that order, with its open flag turning away
 * calls outside it. Small pieces are hashed on the calling thread until a large one starts a
 * background_sink, which from then on feeds the same hash state.
 */
#include "format/fingerprint.h"

#include <exception>

#include "base/background_sink.h"

namespace {

// Pieces from this size on are worth a thread of their own; below it they are hashed at once.
constexpr std::size_t BACKGROUND_HASH_PIECE = 128 * 1024;
constexpr std::size_t HASHER_BUFFER = 1024 * 1024;

bool sodium_available() {
    // sodium_init gives 1 when the library was already initialised, so only a negative result is
    // failure; the static keeps the first answer for the whole run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void hash_now(fingerprint_stream& stream, const std::uint8_t* data, std::size_t size) {
    crypto_generichash_update(&stream.state, data, size);
}

}  // namespace

// Defined here, where background_sink is a complete type, as the unique_ptr member needs that to
// delete it.
fingerprint_stream::fingerprint_stream() = default;
fingerprint_stream::~fingerprint_stream() = default;

bool begin_fingerprint(fingerprint_stream& stream) {
    stream.hasher.reset();  // a stream begun again forgets what it was fed
    stream.open = sodium_available() &&
                  crypto_generichash_init(&stream.state, nullptr, 0, FINGERPRINT_BYTES) == 0;
    return stream.open;
}

void update_fingerprint(fingerprint_stream& stream, std::span<const std::uint8_t> ciphertext) {
    if (!stream.open || ciphertext.empty()) return;
    if (!stream.hasher && ciphertext.size() >= BACKGROUND_HASH_PIECE) {
        try {
            // The callback holds a reference to the stream, so the stream must neither move nor
            // die while the hasher exists.
            stream.hasher = std::make_unique<background_sink>(
                [&stream](const std::uint8_t* data, std::size_t size) {
                    hash_now(stream, data, size);
                    return true;
                },
                HASHER_BUFFER);
        } catch (const std::exception&) {
            // Without a thread (or the memory for its buffers) the pieces are hashed here.
        }
    }
    // Once a hasher exists, small pieces go through it too: hashing a 4 KiB piece here could
    // overtake a queued 200 KiB one and change the fingerprint.
    if (stream.hasher)
        stream.hasher->write(ciphertext.data(), ciphertext.size());
    else
        hash_now(stream, ciphertext.data(), ciphertext.size());
}

std::optional<message_fingerprint> finish_fingerprint(fingerprint_stream& stream) {
    if (!stream.open) return std::nullopt;
    // Cleared before any result is known, so a second finish gives nullopt even if this one fails.
    stream.open = false;
    if (stream.hasher) {
        // The queued pieces must reach the state before it is finalised below.
        stream.hasher->settle();
        stream.hasher.reset();
    }
    message_fingerprint fingerprint{};
    if (crypto_generichash_final(&stream.state, fingerprint.data(), fingerprint.size()) != 0)
        return std::nullopt;
    return fingerprint;
}

std::optional<message_fingerprint> fingerprint_of(std::span<const std::uint8_t> ciphertext) {
    fingerprint_stream stream;
    if (!begin_fingerprint(stream)) return std::nullopt;
    update_fingerprint(stream, ciphertext);
    return finish_fingerprint(stream);
}

std::string fingerprint_hex(const message_fingerprint& fingerprint) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(FINGERPRINT_HEX_LENGTH);
    for (const std::uint8_t byte : fingerprint) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0f]);
    }
    return text;
}

std::optional<message_fingerprint> parse_fingerprint_hex(std::string_view text) {
    if (text.size() != FINGERPRINT_HEX_LENGTH) return std::nullopt;
    message_fingerprint fingerprint{};
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // High digit first: "a7" gives 10 << 4 | 7, which is 0xa7.
        fingerprint[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return fingerprint;
}
