// The streaming base64 decoder that armor bodies go through: any text, cut into pieces at
// places the input chooses, must give exactly what decoding the whole text at once gives.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "format/armor.h"
#include "fuzz_check.h"

namespace {

constexpr std::size_t SEED_BYTES = 4;

// Piece lengths from 1 to 97, drawn from the seed; the same input always cuts the same way.
struct cutter {
    std::uint32_t state;
    std::size_t next() {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 16) % 97;
    }
};

std::optional<std::vector<std::uint8_t>> decode_in_pieces(std::string_view text, cutter cuts) {
    base64_stream stream;
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min(cuts.next(), text.size() - at);
        if (!base64_stream_feed(stream, text.substr(at, n), out)) return std::nullopt;
        at += n;
    }
    if (!base64_stream_finish(stream, out)) return std::nullopt;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < SEED_BYTES) return 0;
    std::uint32_t seed = 0;
    std::memcpy(&seed, data, SEED_BYTES);
    const std::string_view text(reinterpret_cast<const char*>(data) + SEED_BYTES,
                                size - SEED_BYTES);
    const auto whole = custom_base64_decode(text);
    const auto pieces = decode_in_pieces(text, cutter{seed});
    FUZZ_CHECK(whole.has_value() == pieces.has_value());
    if (whole) FUZZ_CHECK(*whole == *pieces);
    // Fed one character at a time, as a line reader that stops anywhere would.
    const auto single = decode_in_pieces(text, cutter{0});
    FUZZ_CHECK(whole.has_value() == single.has_value());
    if (whole) FUZZ_CHECK(*whole == *single);
    return 0;
}
