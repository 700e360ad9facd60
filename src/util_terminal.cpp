/*
 * Keeps terminal modes and temporary files from being left behind when SIGINT, SIGTERM or SIGHUP
 * ends the program. Guards and created files are entered in fixed tables, the first entry installs
 * the handlers and the last one removed takes them out. On a signal the handler undoes what the
 * tables list, puts the earlier action back and raises the signal again. Table changes happen with
 * those signals blocked, so the handler sees complete entries.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "util.h"

namespace {

// What a fatal signal must undo: saved terminal modes (innermost last) and files to remove.
struct saved_mode {
    int fd;
    termios attributes;
};
// Fixed storage, since a signal handler must not allocate memory.
constexpr std::size_t MAX_GUARDS = 8;
std::array<saved_mode, MAX_GUARDS> guard_stack;
std::atomic<std::size_t> guard_count{0};

constexpr std::size_t MAX_REMOVALS = 8;
// Paths are copied here because the caller's string may be gone when a signal comes.
std::array<std::array<char, REMOVAL_PATH_CAPACITY>, MAX_REMOVALS> removal_paths;
std::array<std::atomic<bool>, MAX_REMOVALS> removal_used{};

constexpr std::array<int, 3> RESTORING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, RESTORING_SIGNALS.size()> previous_actions;
std::array<bool, RESTORING_SIGNALS.size()> handler_installed{};
// Counts saved modes and files together; the handlers are installed while it is above zero.
std::size_t registrations = 0;

// Uses only calls that are allowed in a signal handler, such as unlink and tcsetattr.
void undo_on_signal() {
    for (std::size_t i = 0; i < MAX_REMOVALS; ++i)
        if (removal_used[i].load()) unlink(removal_paths[i].data());
    // Innermost first, so the outermost saved mode of each descriptor is the one left.
    for (std::size_t i = guard_count.load(); i-- > 0;)
        tcsetattr(guard_stack[i].fd, TCSANOW, &guard_stack[i].attributes);
}

void on_fatal_signal(int sig) {
    undo_on_signal();
    for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i)
        if (RESTORING_SIGNALS[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
    // The signal is blocked while its own handler runs. Unblocking it lets raise deliver it at
    // once to the earlier action, so by default the parent sees a process ended by that signal.
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(sig);
}

// Blocks the restoring signals for the life of the object, so the tables never change
// under the handler.
class signal_block {
   public:
    signal_block() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : RESTORING_SIGNALS) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    // Restores the earlier mask instead of unblocking, so signals the caller had already blocked
    // stay blocked.
    ~signal_block() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signal_block(const signal_block&) = delete;
    signal_block& operator=(const signal_block&) = delete;

   private:
    sigset_t old_;
};

void install_handlers() {
    for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) {
        struct sigaction current {};
        sigaction(RESTORING_SIGNALS[i], nullptr, &current);
        // A signal the user chose to ignore (nohup) stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction ours {};
        ours.sa_handler = on_fatal_signal;
        sigemptyset(&ours.sa_mask);
        // Holds back the other restoring signals while one is handled, so the undoing is not
        // entered twice.
        for (int sig : RESTORING_SIGNALS) sigaddset(&ours.sa_mask, sig);
        sigaction(RESTORING_SIGNALS[i], &ours, &previous_actions[i]);
        handler_installed[i] = true;
    }
}

void remove_handlers() {
    for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) {
        // Skips signals that were left ignored, for which no previous action was stored.
        if (!handler_installed[i]) continue;
        sigaction(RESTORING_SIGNALS[i], &previous_actions[i], nullptr);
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

// Returns false when the table is full; the caller must then not pop, or it would remove another
// guard's entry.
bool push_saved_mode(int fd, const termios& attributes) {
    signal_block block;
    const std::size_t n = guard_count.load();
    if (n == MAX_GUARDS) return false;  // still restored on scope exit, only not on a signal
    add_registration();
    guard_stack[n] = {fd, attributes};
    guard_count.store(n + 1);
    return true;
}

// Removes the newest entry, so guards must end in the reverse order of their creation, as nested
// scopes do.
void pop_saved_mode() {
    signal_block block;
    const std::size_t n = guard_count.load();
    if (n == 0) return;
    guard_count.store(n - 1);
    drop_registration();
}

}  // namespace

terminal_mode_guard::terminal_mode_guard(int fd) : fd_(fd) {
    // On a descriptor that is not a terminal the guard stays inactive, and apply and the
    // destructor do nothing to it.
    if (tcgetattr(fd, &saved_) != 0) return;
    active_ = true;
    registered_ = push_saved_mode(fd, saved_);
}

// The delegated constructor saves the current mode before the new one is applied. If applying
// fails, the guard still holds the saved mode.
terminal_mode_guard::terminal_mode_guard(int fd, const termios& mode) : terminal_mode_guard(fd) {
    apply(mode);
}

terminal_mode_guard::~terminal_mode_guard() {
    if (!active_) return;
    // Restored before the entry is dropped, so a signal between the two steps still finds it.
    tcsetattr(fd_, TCSANOW, &saved_);
    if (registered_) pop_saved_mode();
}

bool terminal_mode_guard::apply(const termios& mode) {
    return active_ && tcsetattr(fd_, TCSANOW, &mode) == 0;
}

// Returns the open descriptor or -1. The signals are blocked from before the creation until the
// path is entered, so none can arrive while the file exists unlisted.
int create_removed_on_fatal_signal(const char* path, int& slot) {
    slot = -1;
    signal_block block;
    // O_EXCL refuses an existing path, so a file that was already there is never listed for
    // removal.
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    fchmod(fd, 0600);  // whatever the umask took away
    // With a path too long for the table, or no free place, the file is still created and slot
    // stays -1.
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

// Takes the file off the list without deleting it. A slot of -1 is accepted and ignored.
void keep_on_fatal_signal(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= MAX_REMOVALS) return;
    signal_block block;
    // A repeated call ends here, so the registration is not dropped twice.
    if (!removal_used[static_cast<std::size_t>(slot)].load()) return;
    removal_used[static_cast<std::size_t>(slot)].store(false);
    drop_registration();
}
