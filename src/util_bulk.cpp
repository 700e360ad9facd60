/*
 * Supports work on large inputs split over threads. The constructor of page_buffer finds the
 * offset to a page boundary inside a larger allocation, bulk_worker_count turns an input size into
 * a thread count, and shared_progress lets several threads report bytes under one mutex.
 */
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "util.h"

namespace {

constexpr std::size_t PAGE_ALIGNMENT = 4096;
constexpr std::uint64_t MIN_BYTES_PER_WORKER = 16ULL * 1024 * 1024;
constexpr unsigned MAX_WORKERS = 8;

}  // namespace

page_buffer::page_buffer(std::size_t size) : storage_(size + PAGE_ALIGNMENT), size_(size) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    // The outer modulo turns 4096 into 0 for an aligned address; one 16 bytes past a boundary
    // gives 4080.
    offset_ = (PAGE_ALIGNMENT - address % PAGE_ALIGNMENT) % PAGE_ALIGNMENT;
}

unsigned bulk_worker_count(std::uint64_t bytes) {
    // The cores this process may run on, which a CPU set or a container can limit.
    cpu_set_t allowed;
    unsigned cores = std::thread::hardware_concurrency();
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    cores = std::max(1u, cores);
    // 40 MiB gives 2 workers on 4 cores; below 16 MiB the quotient 0 is raised to 1.
    const std::uint64_t by_size = bytes / MIN_BYTES_PER_WORKER;
    return static_cast<unsigned>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>({cores, by_size, MAX_WORKERS})));
}

shared_progress::shared_progress(bool show, std::uint64_t total, std::time_t start,
                                 std::uint64_t step)
    : show_(show), total_(total), start_(start), step_(step), next_mark_(step) {}

void shared_progress::add(std::uint64_t bytes) {
    if (!show_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ += bytes;
    // The step must be above zero, or this loop would not end.
    for (; done_ >= next_mark_; next_mark_ += step_) show_progress(next_mark_, total_, start_);
}

void shared_progress::finish() {
    if (!show_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    show_progress(total_, total_, start_);
    std::printf("\n");
}
