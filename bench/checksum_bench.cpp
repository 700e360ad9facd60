// The pad checksum: the fold kernel in memory, and the whole pass over a cached file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "store/checksum.h"

namespace {

std::vector<std::uint8_t> random_buffer(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::mt19937_64 gen(1);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = gen();
        for (int b = 0; b < 8; ++b) data[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return data;
}

// The fold byte by byte, as written in its definition: the baseline the kernel must beat.
void BM_FoldBytewise(benchmark::State& state) {
    const auto data = random_buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::uint8_t lanes[32] = {};
        for (std::size_t p = 0; p < data.size(); ++p)
            lanes[p % 32] ^= data[p] ^ static_cast<std::uint8_t>(p >> 8) ^
                             static_cast<std::uint8_t>(p >> 16) ^
                             static_cast<std::uint8_t>(p >> 24);
        benchmark::DoNotOptimize(lanes);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FoldBytewise)->Arg(1 << 20);

void BM_FoldChecksumBytes(benchmark::State& state) {
    const auto data = random_buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        checksum_fold_state fold;
        fold_checksum_bytes(fold, data);
        benchmark::DoNotOptimize(fold);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// In cache (the size of one read) and far beyond it (memory speed).
BENCHMARK(BM_FoldChecksumBytes)->Arg(256 << 10)->Arg(256 << 20);

void BM_CalculateChecksumCachedFile(benchmark::State& state) {
    char path[] = "/tmp/otp-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    const auto data = random_buffer(static_cast<std::size_t>(state.range(0)));
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        state.SkipWithError("cannot write the bench file");
        return;
    }
    ::close(fd);
    std::string checksum;
    for (auto _ : state) benchmark::DoNotOptimize(calculate_checksum(path, checksum));
    ::unlink(path);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CalculateChecksumCachedFile)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
