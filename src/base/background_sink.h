// Work on a stream of bytes moved off the thread that makes them.
#pragma once

#include <signal.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/bulk.h"

// While one lives, the calling thread holds off SIGINT, SIGTERM, SIGHUP and SIGQUIT; a thread
// started meanwhile is born with them held, so they stay with the thread that cleans up after
// them.
class fatal_signals_held {
   public:
    fatal_signals_held();
    ~fatal_signals_held();
    fatal_signals_held(const fatal_signals_held&) = delete;
    fatal_signals_held& operator=(const fatal_signals_held&) = delete;

   private:
    sigset_t old_;
};

// Hands the pieces one thread gives it to a function on a thread of its own, through two
// buffers in turn, so that the caller makes its next piece while this one is handled. The
// pieces reach the function in order, one at a time.
class background_sink {
   public:
    using sink = std::function<bool(const std::uint8_t*, std::size_t)>;
    // Throws std::system_error when no thread can be started, std::bad_alloc without memory.
    background_sink(sink handle, std::size_t piece_size);
    ~background_sink();
    background_sink(const background_sink&) = delete;
    background_sink& operator=(const background_sink&) = delete;

    // Copies the bytes in, waiting for a free buffer; false once an earlier piece failed.
    bool write(const std::uint8_t* data, std::size_t size);
    // Waits until every byte handed over has been handled; false when any piece failed.
    bool settle();

   private:
    void run();

    std::uint8_t* buffer(std::size_t i) { return pages_.data() + i * piece_size_; }

    sink handle_;
    std::size_t piece_size_;
    page_buffer pages_;  // the two buffers, side by side
    std::array<std::size_t, 2> filled_{};  // bytes waiting in each buffer; 0 when it is free
    std::size_t next_fill_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};
