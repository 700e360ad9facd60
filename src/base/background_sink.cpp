/*
 * Carries bytes from a writing thread to a worker through two buffers that both sides visit in the
 * same alternating order. They share filled_, closing_ and failed_ under one mutex and announce
 * changes on one condition variable. A nonzero filled_ entry gives that buffer to the worker and
 * zero gives it back, so the bytes are copied and handled outside the lock.
 */
#include "base/background_sink.h"

#include <algorithm>
#include <cstring>

fatal_signals_held::fatal_signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
}

fatal_signals_held::~fatal_signals_held() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

background_sink::background_sink(sink handle, std::size_t piece_size)
    : handle_(std::move(handle)), piece_size_(piece_size), pages_(2 * piece_size) {
    const fatal_signals_held held;
    // Started last, once every member it uses is initialised.
    thread_ = std::thread(&background_sink::run, this);
}

background_sink::~background_sink() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool background_sink::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return filled_[next_fill_] == 0; });
        if (failed_) return false;
        // The worker leaves an empty buffer alone, so the copy needs no lock. next_fill_ is read
        // here unlocked, so only one thread at a time may write.
        lock.unlock();
        const std::size_t part = std::min(size, piece_size_);
        std::memcpy(buffer(next_fill_), data, part);
        lock.lock();
        filled_[next_fill_] = part;
        next_fill_ ^= 1;
        changed_.notify_all();
        data += part;
        size -= part;
    }
    return true;
}

bool background_sink::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return filled_[0] == 0 && filled_[1] == 0; });
    return !failed_;
}

void background_sink::run() {
    for (std::size_t next = 0;; next ^= 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return filled_[next] > 0 || closing_; });
        const std::size_t size = filled_[next];
        // Empty means closing; as buffers fill alternately, no later piece is waiting in the
        // other.
        if (size == 0) return;
        // After a failure the rest is dropped: the caller learns of it and stops.
        const bool skip = failed_;
        lock.unlock();
        const bool handled = skip || handle_(buffer(next), size);
        lock.lock();
        failed_ = failed_ || !handled;
        filled_[next] = 0;
        changed_.notify_all();
    }
}
