#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/cleanup.h"

namespace {

// What a fatal signal must undo: saved terminal modes (innermost last) and files to remove.
struct saved_mode {
    int fd;
    termios attributes;
};
constexpr std::size_t MAX_GUARDS = 8;
std::array<saved_mode, MAX_GUARDS> guard_stack;
std::atomic<std::size_t> guard_count{0};

constexpr std::size_t MAX_REMOVALS = 8;
std::array<std::array<char, REMOVAL_PATH_CAPACITY>, MAX_REMOVALS> removal_paths;
std::array<std::atomic<bool>, MAX_REMOVALS> removal_used{};

// The signals this handler takes: every catchable one whose default action ends the process
// (signal(7): "Term" and "Core", the real-time ones included), and the stop from the terminal
// (which hands the terminal back before stopping and takes it again on resuming).
enum class signal_kind { other, ending, fault, stop };

// Faults the kernel raises for an instruction that cannot go on; only the same signal sent by
// another process can be held off.
bool is_fault_signal(int sig) {
    switch (sig) {
        case SIGILL:
        case SIGTRAP:
        case SIGABRT:
        case SIGBUS:
        case SIGFPE:
        case SIGSEGV:
        case SIGSYS:
            return true;
        default:
            return false;
    }
}

signal_kind kind_of(int sig) {
    if (sig == SIGTSTP) return signal_kind::stop;
    if (is_fault_signal(sig)) return signal_kind::fault;
    switch (sig) {
        case SIGHUP:
        case SIGINT:
        case SIGQUIT:
        case SIGUSR1:
        case SIGUSR2:
        case SIGPIPE:
        case SIGALRM:
        case SIGTERM:
        case SIGSTKFLT:
        case SIGXCPU:
        case SIGXFSZ:
        case SIGVTALRM:
        case SIGPROF:
        case SIGIO:
        case SIGPWR:
            return signal_kind::ending;
        default:
            return sig >= SIGRTMIN && sig <= SIGRTMAX ? signal_kind::ending : signal_kind::other;
    }
}

std::atomic<int> deferrals{0};
volatile sig_atomic_t pending_signal = 0;
std::array<struct sigaction, NSIG> previous_actions;
std::array<bool, NSIG> handler_installed{};
std::size_t registrations = 0;

// Every signal the handler takes, added to set.
void add_handled_signals(sigset_t& set) {
    for (int sig = 1; sig < NSIG; ++sig)
        if (kind_of(sig) != signal_kind::other) sigaddset(&set, sig);
}

void undo_on_signal() {
    for (std::size_t i = 0; i < MAX_REMOVALS; ++i)
        if (removal_used[i].load()) unlink(removal_paths[i].data());
    // Innermost first, so the outermost saved mode of each descriptor is the one left.
    for (std::size_t i = guard_count.load(); i-- > 0;)
        tcsetattr(guard_stack[i].fd, TCSANOW, &guard_stack[i].attributes);
}

// Delivers sig with its previous action in force; returns when that action does not end or
// stop the process.
void raise_with_previous_action(int sig) {
    struct sigaction ours {};
    sigaction(sig, &previous_actions[static_cast<std::size_t>(sig)], &ours);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(sig);
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(sig, &ours, nullptr);
}

// Hands the terminal back in its saved modes, stops, and on resuming sets the modes that
// were in force again, so a raw or editing screen goes on as it was.
void on_stop_signal(int sig) {
    const int saved_errno = errno;
    const std::size_t n = guard_count.load();
    std::array<termios, MAX_GUARDS> current{};
    std::array<bool, MAX_GUARDS> known{};
    for (std::size_t i = 0; i < n; ++i)
        known[i] = tcgetattr(guard_stack[i].fd, &current[i]) == 0;
    for (std::size_t i = n; i-- > 0;)
        tcsetattr(guard_stack[i].fd, TCSANOW, &guard_stack[i].attributes);
    raise_with_previous_action(sig);
    for (std::size_t i = 0; i < n; ++i)
        if (known[i]) tcsetattr(guard_stack[i].fd, TCSANOW, &current[i]);
    errno = saved_errno;
}

// A fault signal that another process sent (kill, sigqueue, tgkill) is no fault of ours.
bool sent_by_another_process(const siginfo_t* info) {
    return info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
}

// A fault (or one the kernel sent, which may be one): the terminal is handed back and the
// files removed, then the signal goes to the previous action. An instruction that faulted is
// left to run again under that action, so a debugger or a sanitizer sees the fault itself;
// anything else is raised again.
void pass_fault_on(int sig, const siginfo_t* info) {
    undo_on_signal();
    const bool instruction_fault = info != nullptr && info->si_code > 0 &&
                                   info->si_code != SI_KERNEL &&
                                   (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE);
    if (!instruction_fault) return raise_with_previous_action(sig);
    sigaction(sig, &previous_actions[static_cast<std::size_t>(sig)], nullptr);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    const signal_kind kind = kind_of(sig);
    if (kind == signal_kind::stop) return on_stop_signal(sig);
    if (kind == signal_kind::fault && !sent_by_another_process(info))
        return pass_fault_on(sig, info);
    if (deferrals.load() > 0) {
        if (pending_signal == 0) pending_signal = sig;
        return;
    }
    undo_on_signal();
    raise_with_previous_action(sig);
}

// Blocks the restoring signals for the life of the object, so the tables never change
// under the handler.
class signal_block {
   public:
    signal_block() {
        sigset_t set;
        sigemptyset(&set);
        add_handled_signals(set);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~signal_block() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signal_block(const signal_block&) = delete;
    signal_block& operator=(const signal_block&) = delete;

   private:
    sigset_t old_;
};

void install_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (kind_of(sig) == signal_kind::other) continue;
        const auto i = static_cast<std::size_t>(sig);
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0) continue;
        // A signal the user chose to ignore (nohup) stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction ours {};
        ours.sa_sigaction = on_fatal_signal;
        ours.sa_flags = SA_SIGINFO;
        sigemptyset(&ours.sa_mask);
        add_handled_signals(ours.sa_mask);
        if (sigaction(sig, &ours, &previous_actions[i]) == 0) handler_installed[i] = true;
    }
}

void remove_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        const auto i = static_cast<std::size_t>(sig);
        if (!handler_installed[i]) continue;
        sigaction(sig, &previous_actions[i], nullptr);
        handler_installed[i] = false;
    }
}

// Both run with the signals blocked.
void add_registration() {
    if (registrations++ == 0) install_handlers();
}
void drop_registration() {
    if (--registrations == 0) remove_handlers();
}

bool push_saved_mode(int fd, const termios& attributes) {
    signal_block block;
    const std::size_t n = guard_count.load();
    if (n == MAX_GUARDS) return false;  // still restored on scope exit, only not on a signal
    add_registration();
    guard_stack[n] = {fd, attributes};
    guard_count.store(n + 1);
    return true;
}

void pop_saved_mode() {
    signal_block block;
    const std::size_t n = guard_count.load();
    if (n == 0) return;
    guard_count.store(n - 1);
    drop_registration();
}

}  // namespace

terminal_mode_guard::terminal_mode_guard(int fd) : fd_(fd) {
    if (tcgetattr(fd, &saved_) != 0) return;
    active_ = true;
    registered_ = push_saved_mode(fd, saved_);
}

terminal_mode_guard::terminal_mode_guard(int fd, const termios& mode) : terminal_mode_guard(fd) {
    apply(mode);
}

terminal_mode_guard::~terminal_mode_guard() {
    if (!active_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    if (registered_) pop_saved_mode();
}

bool terminal_mode_guard::apply(const termios& mode) {
    return active_ && tcsetattr(fd_, TCSANOW, &mode) == 0;
}

termios key_by_key_mode(termios mode, cc_t min_keys) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = min_keys;
    mode.c_cc[VTIME] = 0;
    return mode;
}

int create_removed_on_fatal_signal(const char* path, int& slot) {
    slot = -1;
    signal_block block;
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    fchmod(fd, 0600);  // whatever the umask took away
    if (std::strlen(path) >= REMOVAL_PATH_CAPACITY) return fd;
    for (std::size_t i = 0; i < MAX_REMOVALS; ++i) {
        if (removal_used[i].load()) continue;
        std::strcpy(removal_paths[i].data(), path);
        removal_used[i].store(true);
        add_registration();
        slot = static_cast<int>(i);
        break;
    }
    return fd;
}

signal_deferral::signal_deferral() {
    signal_block block;
    deferrals.fetch_add(1);
    add_registration();
}

signal_deferral::~signal_deferral() {
    signal_block block;
    deferrals.fetch_sub(1);
    drop_registration();
}

int deferred_signal() {
    return pending_signal;
}

void end_by_signal(int sig) {
    std::fflush(nullptr);
    deferrals.store(0);
    raise(sig);
}

void keep_on_fatal_signal(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= MAX_REMOVALS) return;
    signal_block block;
    if (!removal_used[static_cast<std::size_t>(slot)].load()) return;
    removal_used[static_cast<std::size_t>(slot)].store(false);
    drop_registration();
}
