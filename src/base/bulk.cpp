#include "base/bulk.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/session.h"
#include "base/size.h"

namespace {

constexpr std::size_t PAGE_ALIGNMENT = 4096;
constexpr std::uint64_t MIN_BYTES_PER_WORKER = 16ULL * 1024 * 1024;
constexpr unsigned MAX_WORKERS = 8;
constexpr std::uint64_t MAX_PIECE = 16ULL * 1024 * 1024;
constexpr std::uint64_t PIECES_PER_WORKER = 4;

}  // namespace

page_buffer::page_buffer(std::size_t size) : storage_(size + PAGE_ALIGNMENT), size_(size) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    offset_ = (PAGE_ALIGNMENT - address % PAGE_ALIGNMENT) % PAGE_ALIGNMENT;
}

unsigned bulk_worker_count(std::uint64_t bytes) {
    // The cores this process may run on, which a CPU set or a container can limit.
    cpu_set_t allowed;
    unsigned cores = std::thread::hardware_concurrency();
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    cores = std::max(1u, cores);
    const std::uint64_t by_size = bytes / MIN_BYTES_PER_WORKER;
    return static_cast<unsigned>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>({cores, by_size, MAX_WORKERS})));
}

std::uint64_t bulk_piece_size(std::uint64_t bytes, unsigned workers, std::uint64_t unit) {
    const std::uint64_t pieces = std::max(1u, workers) * PIECES_PER_WORKER;
    const std::uint64_t wanted = std::min(MAX_PIECE, (bytes + pieces - 1) / pieces);
    return std::max<std::uint64_t>(1, (wanted + unit - 1) / unit) * unit;
}

void run_bulk_pieces(std::size_t count, unsigned workers,
                     const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) task(i);
    };
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers && w < count; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
}

shared_progress::shared_progress(bool show, std::uint64_t total, std::time_t start,
                                 std::uint64_t step)
    : show_(show && total > progress_threshold()),
      total_(total),
      start_(start),
      step_(step),
      next_mark_(step) {}

void shared_progress::add(std::uint64_t bytes) {
    if (!show_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ += bytes;
    for (; done_ >= next_mark_; next_mark_ += step_) show_progress(next_mark_, total_, start_);
}

void shared_progress::finish() {
    if (!show_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    show_progress(total_, total_, start_);
    std::fprintf(message_stream(), "\n");
}
