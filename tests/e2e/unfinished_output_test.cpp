// Outputs of file encryption and decryption while they are written: nothing that a SIGKILL
// could leave behind, leftovers of killed runs swept, and the named fallback where unnamed
// files cannot be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::directory_entries;
using otp_test::pad_content;
using otp_test::PtySession;
using otp_test::read_all;
using otp_test::SandboxPad;

constexpr std::size_t INPUT_SIZE = 8 * 1024 * 1024;  // 8 writes of ciphertext or plaintext
constexpr std::size_t PAD_SIZE = 3 * INPUT_SIZE;

// The file status letter of a process ('t' when stopped under a tracer), 0 once it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// The first child of pid once it runs program (or then_program, which program may exec at once,
// before a look finds it running program); -1 when pid ends first.
pid_t child_running(pid_t pid, const std::string& program, const std::string& then_program) {
    const std::string children =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    for (;;) {
        std::ifstream list(children);
        long child = -1;
        if (list >> child) {
            std::error_code ec;
            const fs::path exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
            if (!ec && (exe == program || exe == then_program)) return static_cast<pid_t>(child);
        }
        const char state = process_state(pid);
        if (state == 0 || state == 'Z') return -1;
        std::this_thread::yield();
    }
}

// Waits until strace's log tells that its tracee stopped; false when strace ends first.
bool wait_stopped(pid_t strace, const fs::path& log) {
    for (;;) {
        if (fs::exists(log) &&
            read_all(log).find("--- stopped by SIGSTOP ---") != std::string::npos)
            return true;
        const char state = process_state(strace);
        if (state == 0 || state == 'Z') return false;
        std::this_thread::yield();
    }
}

// The /proc path of a file that pid holds open in dir without a name there.
std::optional<fs::path> unnamed_file_of(pid_t pid, const fs::path& dir) {
    const std::string prefix = fs::canonical(dir).string() + "/#";
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with(prefix) && target.ends_with(" (deleted)")) return fd.path();
    }
    return std::nullopt;
}

// What pid holds open, for a failure's message.
std::string open_files(pid_t pid) {
    std::string out;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        out.append(1, ' ').append(fs::read_symlink(fd.path(), ec).string());
    return out;
}

// otp with args under strace, stopped by SIGSTOP at the entry of the nth call of syscall;
// runner (when given) starts otp. Off the terminal, so that no prompt holds up a run that
// never stops.
struct stopped_otp {
    PtySession trace;
    pid_t pid = -1;

    stopped_otp(otp_test::Sandbox& box, const std::string& syscall, int nth,
                const std::vector<std::string>& args, const std::string& runner = "")
        : trace(
              with_leak_check_off(box), "/bin/sh",
              {"-c", "exec " + strace_command(box.root / "trace.log", syscall, nth, args, runner) +
                         " </dev/null >/dev/null 2>&1"}) {
        const std::string otp = fs::canonical(otp_test::otp_binary());
        const std::string program = runner.empty() ? otp : fs::canonical(runner).string();
        // Guards against a wait without end: the runner may be otp already at the first look.
        const pid_t started = child_running(trace.pid(), program, otp);
        // The runner execs otp in the same process.
        if (started > 0 && (runner.empty() || wait_for_exec(started))) pid = started;
        if (pid > 0 && !wait_stopped(trace.pid(), box.root / "trace.log")) pid = -1;
    }

    static otp_test::Sandbox& with_leak_check_off(otp_test::Sandbox& box) {
        // The leak checker cannot run under ptrace.
        const char* asan = std::getenv("ASAN_OPTIONS");
        box.env["ASAN_OPTIONS"] =
            std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
        return box;
    }
    // Every argument is a plain word, so no quoting is needed.
    static std::string strace_command(const fs::path& log, const std::string& syscall, int nth,
                                      const std::vector<std::string>& args,
                                      const std::string& runner) {
        std::vector<std::string> all = {
            "/usr/bin/strace",
            "-f",
            "-qq",
            "-o",
            log.string(),
            "-e",
            "trace=" + syscall,
            "-e",
            "inject=" + syscall + ":signal=SIGSTOP:when=" + std::to_string(nth)};
        if (!runner.empty()) all.push_back(runner);
        all.push_back(otp_test::otp_binary());
        all.insert(all.end(), args.begin(), args.end());
        std::string command;
        for (const std::string& word : all) command.append(command.empty() ? "" : " ").append(word);
        return command;
    }
    static bool wait_for_exec(pid_t pid) {
        const fs::path otp = fs::canonical(otp_test::otp_binary());
        for (;;) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == otp) return true;
            if (ec) return false;
            std::this_thread::yield();
        }
    }
    void kill_and_reap() {
        if (pid > 0) ::kill(pid, SIGKILL);
        trace.wait_exit();
    }
};

// The names in after that before lacks; each must be a hidden temporary name.
std::vector<std::string> added_names(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after) {
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    for (const std::string& name : added)
        EXPECT_TRUE(std::regex_match(name, std::regex("\\.otp-[0-9a-f]{16}\\.tmp"))) << name;
    return added;
}

struct killed_case {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    const char* syscall;  // the call at whose entry the process stops
    int nth;
};

// An 8 MiB input, its binary and armored encryptions, and a pad with room for one more.
SandboxPad& prepare(SandboxPad& p) {
    p.box.write_file("in.bin", pad_content(INPUT_SIZE, 99));
    EXPECT_EQ(p.box.run({"-f", "in.bin", p.prefix(), "-o", "in.otp"}).exit_code, 0);
    p.box.write_file("small.txt", "a short secret\n");
    EXPECT_EQ(p.box.run({"-f", "small.txt", p.prefix(), "-a", "-o", "small.otp.asc"}).exit_code, 0);
    return p;
}

// Guards against plaintext or ciphertext left on disk by a SIGKILL: the old code wrote through
// a named hidden .otp-*.tmp that stayed behind, complete or half written.
TEST(UnfinishedOutput, KilledEncryptionOrDecryptionLeavesNoFile) {
    const killed_case cases[] = {
        {"encryption mid-write", {"-f", "in.bin", "", "-o", "out.otp"}, "out.otp", "write", 6},
        {"encryption written, not yet synced",
         {"-f", "in.bin", "", "-o", "out.otp"},
         "out.otp",
         "fsync",
         1},
        {"binary decryption mid-write", {"-d", "in.otp", "-o", "out.bin"}, "out.bin", "write", 6},
        {"binary decryption written", {"-d", "in.otp", "-o", "out.bin"}, "out.bin", "fsync", 1},
        {"armored decryption written",
         {"-d", "small.otp.asc", "-o", "out.txt"},
         "out.txt",
         "fsync",
         1},
    };
    for (const killed_case& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxPad p(PAD_SIZE);
        prepare(p);
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a.empty()) a = p.prefix();
        const std::vector<std::string> before = directory_entries(p.box.work);
        stopped_otp run(p.box, c.syscall, c.nth, args);
        ASSERT_GT(run.pid, 0) << "otp never stopped";
        const std::optional<fs::path> unnamed = unnamed_file_of(run.pid, p.box.work);
        EXPECT_TRUE(unnamed) << "the output being written has a name: " << open_files(run.pid);
        if (unnamed && std::string(c.syscall) == "write") {
            const auto size = fs::file_size(*unnamed);
            EXPECT_GT(size, 0u);
            EXPECT_LT(size, INPUT_SIZE);
        }
        EXPECT_EQ(directory_entries(p.box.work), before);
        run.kill_and_reap();
        EXPECT_EQ(directory_entries(p.box.work), before);
        EXPECT_FALSE(fs::exists(p.box.work / c.output));
    }
}

// Killed between linking the complete file in under a hidden name and renaming it over the
// output: the hidden name is a leftover, which the next run in that directory removes.
TEST(UnfinishedOutput, KilledWhileLinkingInLeavesALeftoverTheNextRunRemoves) {
    SandboxPad p(PAD_SIZE);
    prepare(p);
    const std::vector<std::string> before = directory_entries(p.box.work);
    stopped_otp run(p.box, "linkat", 1, {"-d", "in.otp", "-o", "out.bin"});
    ASSERT_GT(run.pid, 0);
    run.kill_and_reap();
    EXPECT_EQ(added_names(before, directory_entries(p.box.work)).size(), 1u);
    const auto r = p.box.run({"-d", "small.otp.asc", "-o", "out.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> expected = before;
    expected.push_back("out.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directory_entries(p.box.work), expected);
}

// Where unnamed files cannot be made the output is written under a hidden name no pad lookup
// takes, held under flock. Guards against the old code's unlocked temporary file, which a later
// run could not tell from a leftover; killed, it stays until the next run removes it.
TEST(UnfinishedOutput, WithoutUnnamedFilesTheNamedOutputIsHeldAndSweptOnceKilled) {
    SandboxPad p(PAD_SIZE);
    prepare(p);
    const std::vector<std::string> before = directory_entries(p.box.work);
    stopped_otp run(p.box, "write", 6, {"-d", "in.otp", "-o", "out.bin"},
                    OTP_WITHOUT_UNNAMED_FILES);
    ASSERT_GT(run.pid, 0) << "otp never stopped";
    EXPECT_FALSE(unnamed_file_of(run.pid, p.box.work));
    const std::vector<std::string> added = added_names(before, directory_entries(p.box.work));
    ASSERT_EQ(added.size(), 1u);
    const fs::path temp = p.box.work / added[0];
    EXPECT_EQ(otp_test::mode_of(temp), 0600u);
    {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "nobody holds the file being written";
        EXPECT_EQ(errno, EWOULDBLOCK);
        ::close(fd);
    }
    run.kill_and_reap();
    EXPECT_TRUE(fs::exists(temp));
    const auto r = p.box.run_binary(OTP_WITHOUT_UNNAMED_FILES,
                                    {otp_test::otp_binary(), "-d", "in.otp", "-o", "out.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_all(p.box.work / "out.bin"), pad_content(INPUT_SIZE, 99));
    std::vector<std::string> expected = before;
    expected.push_back("out.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directory_entries(p.box.work), expected);
}

// Writes a file named like the program's temporary outputs, and optionally holds it under flock
// (as a live run does) for the life of the object.
struct planted_file {
    int fd = -1;
    planted_file(const fs::path& path, bool held) {
        otp_test::write_all(path, "left over", 0600);
        if (!held) return;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
    ~planted_file() {
        if (fd >= 0) ::close(fd);
    }
};

// Guards against leftovers of killed runs piling up: the old code never removed them. One
// that a live run holds stays, and so do files the program did not name, and files named like
// its own that are not (another mode, another owner): the old code removed those too.
TEST(UnfinishedOutput, StaleTemporaryOutputsAreRemovedButNotOneInUse) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        const char* runner;
    } runs[] = {
        {"encryption", {"-f", "in.bin", "", "-o", "out/x.otp"}, "x.otp", ""},
        {"decryption", {"-d", "in.otp", "-o", "out/x.bin"}, "x.bin", ""},
        {"armored decryption", {"-d", "small.otp.asc", "-o", "out/x.txt"}, "x.txt", ""},
        {"encryption without unnamed files",
         {"-f", "in.bin", "", "-o", "out/x.otp"},
         "x.otp",
         OTP_WITHOUT_UNNAMED_FILES},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        SandboxPad p(PAD_SIZE);
        prepare(p);
        const fs::path out = p.box.work / "out";
        fs::create_directories(out);
        const std::vector<std::string> kept = {
            ".otp-0123456789abcdeg.tmp", ".otp-1111111111111111.tmp", ".otp-2222222222222222.tmp",
            ".otp-fedcba9876543210.tmp", ".otp-notes.tmp",            "notes.txt"};
        planted_file stale_a(out / ".otp-0123456789abcdef.tmp", false);
        planted_file stale_b(out / ".otp-00000000deadbeef.tmp", false);
        planted_file held(out / kept[3], true);
        planted_file not_ours_a(out / kept[0], false);
        planted_file not_ours_b(out / kept[4], false);
        planted_file not_ours_c(out / kept[5], false);
        // Named as the program names them, but a user's file (a mode it never gives) and
        // someone else's.
        planted_file users_mode(out / kept[1], false);
        fs::permissions(out / kept[1], fs::perms(0644));
        planted_file other_owner(out / kept[2], false);
        ASSERT_EQ(::chown((out / kept[2]).c_str(), 4242, 4242), 0);
        std::vector<std::string> args = run.args;
        for (std::string& a : args)
            if (a.empty()) a = p.prefix();
        const auto r =
            std::string(run.runner).empty() ? p.box.run(args) : p.box.run_binary(run.runner, [&] {
                std::vector<std::string> all = {otp_test::otp_binary()};
                all.insert(all.end(), args.begin(), args.end());
                return all;
            }());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        std::vector<std::string> expected = kept;
        expected.push_back(run.output);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(directory_entries(out), expected);
    }
}

}  // namespace
