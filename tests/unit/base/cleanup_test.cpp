/*
 * Checks on pseudo-terminals that a terminal_mode_guard gives back the mode it found, both when
 * its scope ends and when a signal ends the program. For the signal cases a forked child holds the
 * guards while the parent sends the signal and reads the mode through its own descriptor of the
 * same terminal. Two pipes keep them in step: the child reports once the mode is changed, then
 * waits for a byte that the parent sends only if the signal is ignored. The other tests stay in
 * one process and cover nesting, non-terminals and the signal handlers.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/cleanup.h"

namespace {

constexpr tcflag_t EDITING_FLAGS = ICANON | ECHO;

termios raw_from(termios t) {
    t.c_lflag &= ~EDITING_FLAGS;
    return t;
}

// A failed read is reported but does not stop the test, and the caller then gets a zeroed termios.
termios attributes_of(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

// The parent keeps both ends open until the test ends, so the mode can still be read after the
// child is gone.
struct pty_pair {
    int master = -1, slave = -1;
    pty_pair() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~pty_pair() {
        close(master);
        close(slave);
    }
};

// Waits at most 10 seconds, so a stuck child fails the test instead of hanging it; a timeout or an
// error gives false.
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

// Whether process pid has sig ignored and no handler for it, as /proc/<pid>/status shows.
bool still_ignores(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // Signal n is bit n - 1 of the mask: SIGHUP is 1 and so has bit 0.
    const unsigned long long bit = 1ull << (sig - 1);
    // These starting values make the answer false if the file or one of its lines cannot be read.
    bool ignored = false, caught = true;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16) & bit;
        if (line.starts_with("SigCgt:")) caught = std::stoull(line.substr(7), nullptr, 16) & bit;
    }
    return ignored && !caught;
}

struct signal_case {
    const char* name;
    int sig;
    bool ignore_first;  // the child ignores sig before making its guard
    bool nested;        // an inner guard is active too when the signal comes
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class TerminalGuardSignal : public testing::TestWithParam<signal_case> {};

// The child takes the terminal out of editing mode and waits; the parent sends the signal.
// With the signal ignored, the child lives on until told to end its guard and exit 7.
[[noreturn]] void child_body(const signal_case& c, int slave, int ready_w, int go_r) {
    // Has to come before the guard is made, which must find the signal already ignored.
    if (c.ignore_first) signal(c.sig, SIG_IGN);
    {
        terminal_mode_guard outer(slave);
        termios no_echo = outer.saved();
        no_echo.c_lflag &= ~ECHO;
        outer.apply(no_echo);
        // The optional keeps the inner guard alive past the if. Declared after outer, it is
        // destroyed first, so the modes are undone in reverse order.
        std::optional<terminal_mode_guard> inner;
        if (c.nested) inner.emplace(slave, raw_from(no_echo));
        else outer.apply(raw_from(no_echo));
        // Sent only after the mode has changed, so the parent does not look too early.
        if (write(ready_w, "r", 1) != 1) _exit(3);
        char byte;
        // The child blocks here until a signal ends it or the parent's byte lets it leave the
        // block.
        if (read(go_r, &byte, 1) != 1) _exit(4);
    }
    // Since _exit runs no destructors, it stands after the block that ends the guards. It also
    // keeps the child from running the test program's exit handlers.
    _exit(7);
}

TEST_P(TerminalGuardSignal, SignalRestoresEditingModeAndStillEndsTheProgram) {
    const signal_case& c = GetParam();
    pty_pair pty;
    const tcflag_t before = attributes_of(pty.slave).c_lflag & EDITING_FLAGS;
    // If the flags were not set at the start, finding them set at the end would prove nothing.
    ASSERT_EQ(before, EDITING_FLAGS);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child_body(c, pty.slave, ready[1], go[0]);
    close(ready[1]);
    close(go[0]);
    ASSERT_TRUE(wait_readable(ready[0]));
    EXPECT_EQ(attributes_of(pty.slave).c_lflag & EDITING_FLAGS, 0u);
    // An ignored signal is dropped when sent, so the mode can be checked at once after it; a
    // guard that had put its own handler over the ignored one fails here already.
    if (c.ignore_first) {
        EXPECT_TRUE(still_ignores(pid, c.sig));
    }
    ASSERT_EQ(kill(pid, c.sig), 0);
    if (c.ignore_first) {
        EXPECT_EQ(attributes_of(pty.slave).c_lflag & EDITING_FLAGS, 0u);
        EXPECT_EQ(write(go[1], "g", 1), 1);
    }
    int status = 0;
    // The mode is read again only after the child has ended, when any restoring is over.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.ignore_first) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 7);
    } else {
        // The child must die of the signal itself; restoring the mode and then calling exit would
        // fail here.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.sig);
    }
    EXPECT_EQ(attributes_of(pty.slave).c_lflag & EDITING_FLAGS, EDITING_FLAGS);
    close(ready[0]);
    close(go[1]);
}

// The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalGuardSignal,
    testing::Values(signal_case{"Term", SIGTERM, false, false},
                    signal_case{"Int", SIGINT, false, false},
                    signal_case{"Hup", SIGHUP, false, false},
                    signal_case{"TermWithNestedGuard", SIGTERM, false, true},
                    signal_case{"IgnoredHupLeavesModeToTheGuard", SIGHUP, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalGuard, NestedGuardsRestoreInTurnOnScopeExit) {
    pty_pair pty;
    const termios original = attributes_of(pty.slave);
    {
        termios no_echo = original;
        no_echo.c_lflag &= ~ECHO;
        terminal_mode_guard outer(pty.slave, no_echo);
        ASSERT_TRUE(outer.active());
        {
            terminal_mode_guard inner(pty.slave, raw_from(no_echo));
            EXPECT_EQ(attributes_of(pty.slave).c_lflag & EDITING_FLAGS, 0u);
        }
        // The inner guard puts back what it found, with echo already off, and not the original
        // mode.
        EXPECT_EQ(attributes_of(pty.slave).c_lflag & EDITING_FLAGS, ICANON);
    }
    EXPECT_EQ(attributes_of(pty.slave).c_lflag, original.c_lflag);
}

TEST(TerminalGuard, NonTerminalIsLeftAloneAndSignalsKeepTheirHandling) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction before {};
    // With a null new action, sigaction only reads the current handling.
    sigaction(SIGTERM, nullptr, &before);
    {
        terminal_mode_guard guard(fds[0]);
        EXPECT_FALSE(guard.active());
        EXPECT_FALSE(guard.apply(termios{}));
        struct sigaction during {};
        sigaction(SIGTERM, nullptr, &during);
        EXPECT_EQ(during.sa_handler, before.sa_handler);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(TerminalGuard, HandlersAreRemovedWhenTheLastGuardEnds) {
    pty_pair pty;
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    {
        terminal_mode_guard guard(pty.slave);
        struct sigaction during {};
        sigaction(SIGINT, nullptr, &during);
        // While a guard is active its own handler is in place; without this check the last one
        // would also pass if none was ever installed.
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
