/*
 * Runs the program as a child of strace, which injects a SIGSTOP at the chosen call, and polls
 * strace's log until the stop shows up or strace ends. finish() and the destructor share reaped_,
 * so strace is waited for only once, whichever of them gets there first. The log and the two
 * output files are read back from the sandbox's root.
 */
#include "stopped_run.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace otp_test {

namespace {

constexpr const char* STOP_MARK = "--- stopped by SIGSTOP ---";

// The pid that leads the log line marking the stop; -1 when there is none yet.
pid_t stopped_pid_in(const std::filesystem::path& log) {
    if (!std::filesystem::exists(log)) return -1;
    std::istringstream lines(read_all(log));
    // With -f and -o strace starts each log line with a pid, and stoi stops at the first
    // non-digit: "4711 --- stopped by SIGSTOP ---" gives 4711.
    for (std::string line; std::getline(lines, line);)
        if (line.find(STOP_MARK) != std::string::npos) return std::stoi(line);
    return -1;
}

}  // namespace

StoppedRun::StoppedRun(Sandbox& box, const std::string& syscalls,
                       const std::filesystem::path& path, int nth,
                       const std::vector<std::string>& args)
    : box_(box), log_(box.root / "trace.log"), out_(box.root / "out"), err_(box.root / "err") {
    // The leak checker cannot run under ptrace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front: "a=1" becomes "a=1:detect_leaks=0". The entry stays
    // in box.env for later runs.
    box.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
    std::vector<std::string> trace = {"-f",
                                      "-qq",
                                      "-o",
                                      log_.string(),
                                      "-P",
                                      path.string(),
                                      "-e",
                                      "trace=" + syscalls,
                                      "-e",
                                      "inject=" + syscalls +
                                          ":signal=SIGSTOP:when=" + std::to_string(nth),
                                      otp_binary()};
    trace.insert(trace.end(), args.begin(), args.end());
    strace_ = box.start_binary("/usr/bin/strace", trace, out_, err_);
    for (;;) {
        stopped_pid_ = stopped_pid_in(log_);
        if (stopped_pid_ > 0) return;
        // Strace ended without a stop in the log just read: stopped_pid_ stays -1 and status_ is
        // kept for finish().
        if (waitpid(strace_, &status_, WNOHANG) == strace_) {
            reaped_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

StoppedRun::~StoppedRun() {
    if (reaped_) return;
    // Killing strace alone would detach the program and leave it stopped.
    if (stopped_pid_ > 0) kill(stopped_pid_, SIGKILL);
    kill(strace_, SIGKILL);
    waitpid(strace_, &status_, 0);
}

run_result StoppedRun::finish() {
    if (!reaped_) {
        if (stopped_pid_ > 0) kill(stopped_pid_, SIGCONT);
        // Strace ends with its program's own exit status or signal, so status_ describes the
        // program.
        waitpid(strace_, &status_, 0);
        reaped_ = true;
    }
    run_result r;
    if (WIFEXITED(status_)) r.exit_code = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) r.term_signal = WTERMSIG(status_);
    r.out = read_all(out_);
    r.err = read_all(err_);
    return r;
}

std::vector<std::string> StoppedRun::traced_calls() const {
    std::vector<std::string> calls;
    std::istringstream lines(read_all(log_));
    // Drops signal lines (---) and exit lines (+++).
    for (std::string line; std::getline(lines, line);)
        if (line.find("---") == std::string::npos && line.find("+++") == std::string::npos)
            calls.push_back(line);
    return calls;
}

}  // namespace otp_test
