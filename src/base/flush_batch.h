// Files written for one change, flushed together so the disk is waited for once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/temporary_file.h"

// The files of one change (records rewritten in place, replacements written beside the files
// they replace), gathered while they are written and flushed together: every write is on its
// way to the disk before the first flush waits, so one journal commit can take them all
// instead of one each. Then, in the order they were added, each replacement is renamed over
// its file. A required step that fails stops there: nothing added after it is put in place
// (its replacement is removed) and finish() reports the failure.
class flush_batch {
   public:
    // Called with the errno of a failed flush or rename; true when it mended the step itself
    // (say, by writing the record in place), which then counts as done.
    using failure_handler = std::function<bool(int error)>;

    flush_batch();
    ~flush_batch();
    flush_batch(const flush_batch&) = delete;
    flush_batch& operator=(const flush_batch&) = delete;

    // fd was written in place; its data (and with data_only false its times) is flushed, then
    // after() runs.
    void add_in_place(int fd, bool data_only, bool required, failure_handler failed,
                      std::function<void()> after = {});
    // temp holds a whole new version of path; it is flushed, then renamed over path.
    void add_replacement(std::unique_ptr<temporary_file> temp, std::string path, bool required,
                         failure_handler failed);
    bool empty() const { return steps_.empty(); }

    // Flushes every file (on threads of their own, all at once), then puts them in place in
    // order. 0, or 1 once a required step failed and its handler did not mend it. The batch is
    // empty afterwards.
    int finish();

   private:
    struct step {
        int fd = -1;
        bool data_only = false;
        bool required = true;
        failure_handler failed;
        std::function<void()> after;
        std::unique_ptr<temporary_file> temp;
        std::string path;
        int flush_error = 0;
    };
    std::vector<step> steps_;
};
