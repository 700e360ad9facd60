// Reading an armored body as decryption does: lines taken from a descriptor in large blocks
// and decoded from the buffer as they come, without the pad or the output.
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

void BM_ArmoredBodyReadAndDecoded(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int fd = armored_file(size);
    if (fd < 0) {
        state.SkipWithError("cannot make the armored file");
        return;
    }
    std::vector<std::uint8_t> decoded;
    decoded.reserve(size + 64);
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        armor_reader reader;
        reader.input.fd = fd;
        base64_stream stream;
        decoded.clear();
        std::string_view text;
        read_armor_headers(reader, text);
        for (body_read step = body_read::TEXT; step == body_read::TEXT;
             step = next_armor_body(reader, text))
            base64_stream_feed(stream, text, decoded);
        base64_stream_finish(stream, decoded);
        benchmark::DoNotOptimize(decoded.data());
    }
    if (decoded.size() != size) state.SkipWithError("decoded length differs");
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArmoredBodyReadAndDecoded)
    ->Arg(64 << 10)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
