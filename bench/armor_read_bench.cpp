// Reading an armored body as decryption does: taken from a descriptor in large blocks and
// decoded from the buffer as it comes, without the pad or the output.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/armor.h"
#include "format/armor_reader.h"

namespace {

// An armor block of size bytes of ciphertext, in an unnamed file.
int armored_file(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    std::string armor;
    generate_ascii_armor(std::string(64, 'a'), 32, data, armor);
    const int fd = memfd_create("armor_bench", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, armor.data(), armor.size()) != static_cast<ssize_t>(armor.size()))
        return -1;
    return fd;
}

// The body decoded into out: with plain_lines as decryption reads it, the lines the writer
// writes straight from the buffer after each line the rules read; without, line by line.
std::size_t read_body(int fd, bool plain_lines, std::vector<std::uint8_t>& out) {
    ::lseek(fd, 0, SEEK_SET);
    armor_reader reader;
    reader.input.fd = fd;
    base64_stream stream;
    std::size_t size = 0;
    std::string_view text;
    read_armor_headers(reader, text);
    for (body_read step = body_read::TEXT; step == body_read::TEXT;
         step = next_armor_body(reader, text)) {
        std::size_t written = 0;
        base64_stream_feed(stream, text, out.data() + size, written);
        size += written;
        for (std::size_t lines = plain_lines ? 1 : 0; lines > 0; size += written) {
            const std::string_view buffered = buffered_armor_body(reader);
            const std::size_t room = (out.size() - size - 3) / ARMOR_LINE_BYTES;
            lines = base64_stream_feed_lines(stream, buffered, room, out.data() + size, written);
            skip_armor_body(reader, lines * (ARMOR_LINE_WIDTH + 1));
        }
    }
    std::size_t last = 0;
    base64_stream_finish(stream, out.data() + size, last);
    return size + last;
}

void read_armored_file(benchmark::State& state, bool plain_lines) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int fd = armored_file(size);
    if (fd < 0) {
        state.SkipWithError("cannot make the armored file");
        return;
    }
    // Written once before timing, as decryption's buffer of pages of its own is.
    std::vector<std::uint8_t> decoded(size + 64, 1);
    std::size_t got = 0;
    for (auto _ : state) {
        got = read_body(fd, plain_lines, decoded);
        benchmark::DoNotOptimize(decoded.data());
    }
    if (got != size) state.SkipWithError("decoded length differs");
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Every line through the line rules, as a block in any other form (CRLF, quoted) is read.
void BM_ArmoredBodyReadLineByLine(benchmark::State& state) {
    read_armored_file(state, false);
}
BENCHMARK(BM_ArmoredBodyReadLineByLine)->Arg(64 << 10)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// The lines as the writer writes them decoded straight from the input's blocks.
void BM_ArmoredBodyReadPlainLines(benchmark::State& state) {
    read_armored_file(state, true);
}
BENCHMARK(BM_ArmoredBodyReadPlainLines)->Arg(64 << 10)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
