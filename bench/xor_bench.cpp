// The XOR of data with pad bytes: in cache (a text message) and beyond it (a large file).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "format/armor.h"

namespace {

void BM_UniversalXor(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data(size, 0x11), pad(size, 0x7e), out(size);
    for (auto _ : state) {
        universal_xor_operation(data.data(), size, pad.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UniversalXor)->Arg(4 << 10)->Arg(256 << 10)->Arg(64 << 20);

}  // namespace
