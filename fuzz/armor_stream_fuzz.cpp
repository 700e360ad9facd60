// The streaming base64 decoder that armor bodies go through: any text, cut into pieces at
// places the input chooses, must give exactly what decoding the whole text at once gives; and
// its lines as the writer writes them, decoded a line at a time from the text, the same.
#include <cctype>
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

bool is_plain_line(std::string_view line) {
    if (line.size() != ARMOR_LINE_WIDTH + 1 || line.back() != '\n') return false;
    for (const char c : line.substr(0, ARMOR_LINE_WIDTH))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
    return true;
}

// The text as body lines: the plain lines at its start through the line decoder, what follows
// fed as it stands, must decode as those lines' characters and what follows joined do, and the
// decoder takes exactly the plain lines.
void check_plain_lines(std::string_view text, base64_lines_impl impl) {
    std::size_t plain = 0;
    std::string joined;
    for (; is_plain_line(text.substr(plain * (ARMOR_LINE_WIDTH + 1), ARMOR_LINE_WIDTH + 1)); ++plain)
        joined.append(text.substr(plain * (ARMOR_LINE_WIDTH + 1), ARMOR_LINE_WIDTH));
    const std::string_view rest = text.substr(plain * (ARMOR_LINE_WIDTH + 1));
    joined.append(rest);
    base64_stream stream;
    std::vector<std::uint8_t> out((plain + 1) * ARMOR_LINE_BYTES + 3);
    std::size_t written = 0;
    FUZZ_CHECK(base64_stream_feed_lines_with(impl, stream, text, plain + 1, out.data(), written) ==
               plain);
    out.resize(written);
    const bool valid = base64_stream_feed(stream, rest, out) && base64_stream_finish(stream, out);
    const auto whole = custom_base64_decode(joined);
    FUZZ_CHECK(whole.has_value() == valid);
    if (whole) FUZZ_CHECK(*whole == out);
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
    for (const auto impl :
         {base64_lines_impl::portable, base64_lines_impl::ssse3, base64_lines_impl::avx2})
        if (base64_lines_impl_supported(impl)) check_plain_lines(text, impl);
    return 0;
}
