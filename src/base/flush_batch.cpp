/*
 * Collects files to be made durable, flushes them in parallel, then settles the outcomes one by
 * one in the order they were added. A replacement takes its final name only after its own flush
 * succeeded and the required steps before it were done. Callbacks run on the thread that calls
 * finish, after the flushing threads have been joined.
 */
#include "base/flush_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/background_sink.h"

namespace {

int flush_one(int fd, bool data_only) {
    const int result = data_only ? ::fdatasync(fd) : ::fsync(fd);
    // Falls back to EIO so that a failure can never be reported as 0, which means success.
    return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

}  // namespace

flush_batch::flush_batch() = default;
flush_batch::~flush_batch() = default;

void flush_batch::add_in_place(int fd, bool data_only, bool required, failure_handler failed,
                               std::function<void()> after) {
    step s;
    s.fd = fd;
    s.data_only = data_only;
    s.required = required;
    s.failed = std::move(failed);
    s.after = std::move(after);
    steps_.push_back(std::move(s));
}

void flush_batch::add_replacement(std::unique_ptr<temporary_file> temp, std::string path,
                                  bool required, failure_handler failed) {
    step s;
    // Read before temp is moved into the step, which then keeps the file alive until the batch is
    // cleared.
    s.fd = temp->descriptor();
    s.required = required;
    s.failed = std::move(failed);
    s.temp = std::move(temp);
    s.path = std::move(path);
    steps_.push_back(std::move(s));
}

int flush_batch::finish() {
    // All of it on its way first, so no flush finds another's blocks still unwritten.
    for (const step& s : steps_) ::sync_file_range(s.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    std::vector<std::thread> flushers;
    {
        const fatal_signals_held held;
        // Starts at 1 because the calling thread flushes step 0 itself, so a single step needs no
        // thread.
        for (std::size_t i = 1; i < steps_.size(); ++i) {
            try {
                flushers.emplace_back(
                    [&s = steps_[i]] { s.flush_error = flush_one(s.fd, s.data_only); });
            } catch (const std::system_error&) {
                // Without a thread the step is flushed here, slower but with the same result.
                steps_[i].flush_error = flush_one(steps_[i].fd, steps_[i].data_only);
            }
        }
    }
    if (!steps_.empty()) steps_[0].flush_error = flush_one(steps_[0].fd, steps_[0].data_only);
    for (std::thread& flusher : flushers) flusher.join();

    int result = 0;
    for (step& s : steps_) {
        int error = s.flush_error;
        if (error == 0 && s.temp && !s.temp->rename_to(s.path)) error = errno != 0 ? errno : EIO;
        // A failure handler returning true turns the error into a completed step, so its after
        // callback still runs.
        const bool done = error == 0 || (s.failed && s.failed(error));
        if (done && s.after) s.after();
        if (!done && s.required) {
            result = 1;
            break;  // what follows depends on this step: the replacements left go with the batch
        }
    }
    steps_.clear();
    return result;
}
