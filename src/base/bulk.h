// Pad-sized passes: page-aligned buffers, worker counts and progress shared by threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

// A page-aligned byte buffer of pages of its own: the kernel's copies to and from
// page-aligned memory run several times faster than into a buffer at a 16-byte offset. The
// pages are mapped for it alone and only on first touch, so a buffer larger than what passes
// through it costs nothing for the rest; they go back to the kernel, which clears them, when
// the buffer goes, so the bytes it held (pad bytes, plaintext) need no wipe of their own and
// are never left for a later allocation of this process. A size that is a whole number of
// HUGE_PAGE_SIZE is laid on huge-page boundaries and asks for huge pages, where the kernel
// takes one fault for 2 MiB instead of 512 (a fault costs microseconds on a virtual machine).
// Throws std::bad_alloc when no memory can be mapped.
inline constexpr std::size_t HUGE_PAGE_SIZE = 2 * 1024 * 1024;
class page_buffer {
   public:
    explicit page_buffer(std::size_t size);
    ~page_buffer();
    page_buffer(page_buffer&& other) noexcept;
    page_buffer& operator=(page_buffer&&) = delete;
    page_buffer(const page_buffer&) = delete;
    page_buffer& operator=(const page_buffer&) = delete;
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

   private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Threads worth running over a pass of `bytes`: at least 16 MiB each, at most one per core
// and never more than 8 (beyond that the memory bus is saturated). At least 1.
unsigned bulk_worker_count(std::uint64_t bytes);
// The size of the pieces a pass of `bytes` is cut into for `workers` threads: a multiple of
// unit, about four pieces per thread so that none waits long for a slow one, at most 16 MiB.
std::uint64_t bulk_piece_size(std::uint64_t bytes, unsigned workers, std::uint64_t unit);
// Runs task(i) for every i below count on up to `workers` threads, this one among them; each
// thread takes the next piece nobody has taken. Threads that cannot be started leave their
// share to the others.
void run_bulk_pieces(std::size_t count, unsigned workers,
                     const std::function<void(std::size_t)>& task);

// Progress of a pass that several threads share: every multiple of `step` the byte count
// reaches is shown once with show_progress, in increasing order, by the thread whose bytes
// reached it. With show false, or a total not above the session's progress threshold, it only
// counts.
class shared_progress {
   public:
    shared_progress(bool show, std::uint64_t total, std::time_t start, std::uint64_t step);
    void add(std::uint64_t bytes);
    // The closing line: done equal to total, then a newline (only when shown).
    void finish();

   private:
    bool show_;
    std::uint64_t total_;
    std::time_t start_;
    std::uint64_t step_;
    std::uint64_t done_ = 0;
    std::uint64_t next_mark_;
    std::mutex mutex_;
};
