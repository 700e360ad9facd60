// otp run under strace and stopped at one system call on one path, so that a test can change
// the files around it at that exact moment and let it go on: no timing involved.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sandbox.h"

namespace otp_test {

class StoppedRun {
   public:
    // Starts otp with args under strace, tracing the calls named in syscalls (a comma list)
    // that name path (as the program names it: strace compares the text), and stops it by
    // SIGSTOP at the entry of the nth of them. Output goes to files in the sandbox's root;
    // standard input is /dev/null.
    StoppedRun(Sandbox& box, const std::string& syscalls, const std::filesystem::path& path,
               int nth, const std::vector<std::string>& args);
    ~StoppedRun();
    StoppedRun(const StoppedRun&) = delete;
    StoppedRun& operator=(const StoppedRun&) = delete;

    // True once the program stopped there; false when it ended without reaching that call.
    bool stopped() const { return stopped_pid_ > 0; }
    // Lets a stopped program go on, waits for its end and returns what it did.
    run_result finish();
    // The calls strace logged on the path, one line each, for assertions on how often it
    // was touched.
    std::vector<std::string> traced_calls() const;

   private:
    const Sandbox& box_;
    std::filesystem::path log_, out_, err_;
    pid_t strace_ = -1;
    pid_t stopped_pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace otp_test
