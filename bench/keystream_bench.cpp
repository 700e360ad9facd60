// ChaCha20 keystream XOR through each implementation, on 16 KiB (OpenSSL's figure) and on
// the 64 KiB chunks pads are mixed in.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/chacha20.h"

namespace {

// Times ChaCha20 over a buffer encrypted in place, either through an implementation fixed at
// registration or through the entry point that takes no such choice. Both bodies build key, nonce
// and data before the timed loop, so setup stays out of the measurement, and throughput is the
// buffer size times the iterations.
void BM_ChaCha20(benchmark::State& state, chacha20_impl impl) {
    // The registrations below are unconditional, so a CPU lacking the needed instructions gets
    // here too; returning before the loop reports the case as skipped instead of running it.
    if (!chacha20_impl_supported(impl)) {
        state.SkipWithError("not run by this CPU");
        return;
    }
    std::array<std::uint8_t, CHACHA20_KEY_SIZE> key{};
    std::array<std::uint8_t, CHACHA20_NONCE_SIZE> nonce{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 1);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
    std::uint32_t counter = 0;
    for (auto _ : state) {
        chacha20_encrypt_with(impl, key, counter, nonce, data, data);
        // Advances by the blocks just used, so the next pass continues the keystream: 16 KiB in
        // 64-byte blocks adds 256, 64 KiB adds 1024.
        counter += static_cast<std::uint32_t>(data.size() / CHACHA20_BLOCK_SIZE);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// What chacha20_encrypt itself runs: the fastest implementation this CPU supports.
void BM_ChaCha20Encrypt(benchmark::State& state) {
    std::array<std::uint8_t, CHACHA20_KEY_SIZE> key{};
    std::array<std::uint8_t, CHACHA20_NONCE_SIZE> nonce{};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        chacha20_encrypt(key, 0, nonce, data, data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChaCha20Encrypt)->Arg(16 << 10);

BENCHMARK_CAPTURE(BM_ChaCha20, portable, chacha20_impl::portable)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK_CAPTURE(BM_ChaCha20, vector4, chacha20_impl::vector4)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK_CAPTURE(BM_ChaCha20, vector8, chacha20_impl::vector8)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK_CAPTURE(BM_ChaCha20, vector16, chacha20_impl::vector16)->Arg(16 << 10)->Arg(64 << 10);

}  // namespace
