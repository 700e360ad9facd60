#include "format/fingerprint.h"

namespace {

bool sodium_available() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool begin_fingerprint(fingerprint_stream& stream) {
    stream.open = sodium_available() &&
                  crypto_generichash_init(&stream.state, nullptr, 0, FINGERPRINT_BYTES) == 0;
    return stream.open;
}

void update_fingerprint(fingerprint_stream& stream, std::span<const std::uint8_t> ciphertext) {
    if (!stream.open || ciphertext.empty()) return;
    crypto_generichash_update(&stream.state, ciphertext.data(), ciphertext.size());
}

std::optional<message_fingerprint> finish_fingerprint(fingerprint_stream& stream) {
    if (!stream.open) return std::nullopt;
    stream.open = false;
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
        fingerprint[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return fingerprint;
}
