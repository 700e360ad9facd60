/*
 * Maps page-aligned memory and divides large passes among threads. The byte count sets the number
 * of workers, and both together set the piece size. run_bulk_pieces then deals out piece indices
 * from one atomic counter, while shared_progress adds up bytes from several threads under a mutex.
 */
#include "base/bulk.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/session.h"
#include "base/size.h"

namespace {

constexpr std::uint64_t MIN_BYTES_PER_WORKER = 16ULL * 1024 * 1024;
constexpr unsigned MAX_WORKERS = 8;
constexpr std::uint64_t MAX_PIECE = 16ULL * 1024 * 1024;
constexpr std::uint64_t PIECES_PER_WORKER = 4;

}  // namespace

page_buffer::page_buffer(std::size_t size) : size_(size) {
    const bool huge = size > 0 && size % HUGE_PAGE_SIZE == 0;
    // A mapping is never empty; one page stands in for a size of 0. A huge one is mapped a huge
    // page larger, and what lies outside the aligned size given back.
    const std::size_t mapped = std::max<std::size_t>(size, 1) + (huge ? HUGE_PAGE_SIZE : 0);
    void* pages = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(pages);
    if (!huge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(pages);
    // A mapping that starts 0.5 MiB past a boundary gives back 1.5 MiB in front and 0.5 MiB
    // behind. An aligned one has head 0 and gives back the whole extra huge page behind.
    const std::size_t head = (HUGE_PAGE_SIZE - start % HUGE_PAGE_SIZE) % HUGE_PAGE_SIZE;
    if (head > 0) ::munmap(data_, head);
    if (HUGE_PAGE_SIZE - head > 0) ::munmap(data_ + head + size, HUGE_PAGE_SIZE - head);
    data_ += head;
    // Only advice: without huge pages the buffer works the same, page by page.
    ::madvise(data_, size, MADV_HUGEPAGE);
}

page_buffer::~page_buffer() {
    // A moved-from buffer holds null and unmaps nothing; a buffer of size 0 still has one page to
    // return.
    if (data_ != nullptr) ::munmap(data_, std::max<std::size_t>(size_, 1));
}

page_buffer::page_buffer(page_buffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

unsigned bulk_worker_count(std::uint64_t bytes) {
    // The cores this process may run on, which a CPU set or a container can limit.
    cpu_set_t allowed;
    unsigned cores = std::thread::hardware_concurrency();
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    // hardware_concurrency may report 0 when the count is unknown.
    cores = std::max(1u, cores);
    // Rounds down: 40 MiB allows two workers, and less than 32 MiB stays on one.
    const std::uint64_t by_size = bytes / MIN_BYTES_PER_WORKER;
    return static_cast<unsigned>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>({cores, by_size, MAX_WORKERS})));
}

std::uint64_t bulk_piece_size(std::uint64_t bytes, unsigned workers, std::uint64_t unit) {
    const std::uint64_t pieces = std::max(1u, workers) * PIECES_PER_WORKER;
    // For 100 MiB and 4 workers, 16 pieces of 6.25 MiB are wanted; a unit of 1 MiB raises that to
    // 7 MiB. Zero bytes still give one unit, and unit itself must not be 0.
    const std::uint64_t wanted = std::min(MAX_PIECE, (bytes + pieces - 1) / pieces);
    return std::max<std::uint64_t>(1, (wanted + unit - 1) / unit) * unit;
}

void run_bulk_pieces(std::size_t count, unsigned workers,
                     const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add gives each index to one thread, and a thread stops at its first index past the
        // end. An exception leaving a task on a started thread ends the process.
        for (std::size_t i; (i = next.fetch_add(1)) < count;) task(i);
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works too; no more threads run than there are
    // pieces.
    for (unsigned w = 1; w < workers && w < count; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    // The threads refer to next and task, so they must end before this returns.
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
    // With a step of 10, going from 8 to 31 bytes shows 10, 20 and 30 and leaves the next mark at
    // 40. A step of 0 would never end the loop.
    for (; done_ >= next_mark_; next_mark_ += step_) show_progress(next_mark_, total_, start_);
}

void shared_progress::finish() {
    if (!show_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    show_progress(total_, total_, start_);
    std::fprintf(message_stream(), "\n");
}
