/*
 * Gives each test a temporary directory tree with its own home, commands and environment, and
 * starts programs in it. Every child goes through exec_child, which sets up its mounts, changes
 * directory and only then executes the binary. The run functions collect output through pipes
 * until a deadline, the start functions write it to files and return at once with the pid, and
 * PtySession talks to a program on a pseudo-terminal. Drives and environment changes are read when
 * a child starts, so they must be set before that.
 */
#include "sandbox.h"

#include "private_home.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace otp_test {

namespace {

using clock_type = std::chrono::steady_clock;

// The pointers lead into strings, which must stay alive and unchanged until execve has read them.
// The null at the end is how execve finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// _exit skips the exit handlers and stream buffers copied from the test process. The codes 125,
// 126 and 127 tell a failed mount, a failed chdir and a failed execve apart.
[[noreturn]] void fail_in_child(const char* what, const char* path) {
    dprintf(STDERR_FILENO, "test sandbox: %s %s: %s\n", what, path, std::strerror(errno));
    _exit(125);
}

// In the child before exec: the sandbox's user home over the real user's, and the mount roots
// the program searches for a pads drive hold only the sandbox's own drives, so no drive of the
// host changes the pads directory.
void isolate_mount_roots(const fs::path& user_home,
                         const std::vector<std::pair<fs::path, fs::path>>& drives) {
    if (!cover_home_in_child(user_home))
        fail_in_child("cannot cover the real user's home with", user_home.c_str());
    // cover_home_in_child has already given the child its own mount namespace, so the mounts below
    // are not seen by the test process. Without the right to mount, the roots stay as they are and
    // drives is empty unless a test filled it directly.
    if (!Sandbox::has_private_mounts()) return;
    for (const char* root : {"/media", "/run/media", "/mnt"}) {
        struct stat st {};
        if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // The empty file systems must come before the drives: mounted afterwards, they would hide
        // a drive placed under one of these roots.
        if (mount("tmpfs", root, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
            fail_in_child("cannot mount an empty file system over", root);
    }
    for (const auto& [mount_point, dir] : drives) {
        std::error_code ec;
        // Under a covered root the directory is made on the child's tmpfs and goes away with it.
        // An error here is not looked at, because the mount that follows then fails and reports
        // it.
        fs::create_directories(mount_point, ec);
        if (mount(dir.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail_in_child("cannot mount a drive at", mount_point.c_str());
    }
}

[[noreturn]] void exec_child(const Sandbox& box, const std::string& binary,
                             const std::vector<std::string>& args, std::vector<std::string> env,
                             const fs::path& cwd) {
    isolate_mount_roots(box.user_home, box.drives);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // execve takes pointers to non-const characters, so the arguments are copied first.
    std::vector<std::string> argv_strings{args};
    auto argv = c_strings(argv_strings);
    auto envp = c_strings(env);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Sets one field only, so a test can tell an ordinary exit from death by a signal.
void decode_status(int status, run_result& r) {
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.term_signal = WTERMSIG(status);
    }
}

// Feeds stdin and drains stdout and stderr together so no pipe fills up and blocks.
void pump_pipes(int in_fd, std::string_view input, int out_fd, int err_fd, run_result& r,
                clock_type::time_point deadline, pid_t pid) {
    std::size_t written = 0;
    // With nothing to feed, the pipe is closed at once so that the child sees the end of its input
    // instead of waiting.
    if (in_fd >= 0 && input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        // Built anew each round from the descriptors still open. revents starts at 0, so after an
        // interrupted poll the loop below finds nothing to do and the next round tries again.
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) {
            // The loop ends without waiting for more output; the caller's waitpid then collects
            // the killed child, whose result carries SIGKILL as its signal.
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A child may close its input without reading it all. The write then fails with
                // EPIPE, which ends the feeding but not the reading. This needs SIGPIPE ignored,
                // as run_binary arranges.
                if (w < 0 || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == out_fd ? r.out : r.err;
            // A read of 0 comes once every holder of the write end has closed it, so a background
            // process that keeps the child's output open holds this loop up to the deadline.
            if (got > 0) {
                sink.append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    // After a timeout or a failed poll some ends are still open. This function owns all three, and
    // the caller must not close them again.
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) close(fd);
}

}  // namespace

std::string otp_binary() {
    return OTP_BINARY;
}
std::string tool_binary(const std::string& name) {
    return std::string(OTP_TOOLS_DIR) + "/" + name;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& p, std::string_view content, unsigned mode) {
    fs::create_directories(p.parent_path());
    {
        // The inner block closes the stream before chmod, so the content is written out first.
        // Setting the mode last lets a file be made read-only, and gives it exactly this mode
        // whatever the umask.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + p.string());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    chmod(p.c_str(), mode);
}

Sandbox::Sandbox() {
    // Comes first, so that a failure throws before any directory has been made.
    require_private_home();
    std::string tmpl = (fs::temp_directory_path() / "otp-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    home = root / "home";
    bin = root / "bin";
    work = root / "work";
    for (const auto& d : {home, bin, work}) fs::create_directories(d);
    user_home = home;
    // The directory must exist before it can be bound over the real user's home. user_home starts
    // out as the same directory; children are covered with user_home as it stands when they start.
    cover_ = std::make_unique<HomeCover>(home);
}

Sandbox::~Sandbox() {
    // The cover is taken off before the tree under it is deleted. Errors from here on go into ec,
    // since a destructor must not throw.
    cover_.reset();
    std::error_code ec;
    // Pads are read-only; make everything writable again so the tree can go.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links: one pointing out of the tree must not change its target.
        if (it->is_symlink()) continue;
        // A directory gets its mode before the iterator moves on and descends into it, so one
        // without read permission can still be entered.
        chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
    }
    fs::remove_all(root, ec);
}

bool Sandbox::has_private_mounts() {
    return geteuid() == 0 && private_namespace_made();
}

// Where the program looks for its user's home: the covered path when there is one, otherwise the
// sandbox's own home through HOME.
fs::path Sandbox::program_home() const {
    return covered_user_home().empty() ? home : covered_user_home();
}

fs::path Sandbox::add_drive(const fs::path& mount_point) {
    if (!has_private_mounts()) throw std::runtime_error("drives need private mounts");
    // The count so far names the directory: the first drive is drives/0, the second drives/1. A
    // test fills the returned directory, and children started later see it at mount_point.
    const fs::path dir = root / "drives" / std::to_string(drives.size());
    fs::create_directories(dir);
    drives.emplace_back(mount_point, dir);
    return dir;
}

std::string Sandbox::path_value() const {
    // bin comes first, so a script added there is found before a system command of the same name.
    return bin.string() + ":/usr/local/bin:/usr/bin:/bin";
}

std::vector<std::string> Sandbox::environment() const {
    // Starts from fixed values instead of the test process's environment, so the machine's
    // settings do not leak in. Only the sanitizer options are carried over.
    std::map<std::string, std::string> vars{{"HOME", home.string()}, {"PATH", path_value()},
                                            {"TERM", "xterm"},       {"LANG", "C.UTF-8"},
                                            {"OTP", otp_binary()},   {"TMPDIR", "/tmp"}};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) vars[keep] = v;
    // The test's own entries come last and win: a value replaces the default, and an entry without
    // a value removes the variable altogether.
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

void Sandbox::write_file(const fs::path& p, std::string_view content, unsigned mode) const {
    write_all(resolve(p), content, mode);
}

std::string Sandbox::read_file(const fs::path& p) const {
    return read_all(resolve(p));
}

void Sandbox::add_script(const std::string& name, std::string_view body) const {
    write_all(bin / name, body, 0755);
}

void Sandbox::use_only_tools(const std::vector<std::string>& system_commands) {
    // Wrappers rather than links, so nothing done to bin reaches the system's files.
    for (const std::string& tool : system_commands)
        for (const char* dir : {"/usr/bin", "/bin"})
            if (fs::exists(fs::path(dir) / tool) && !fs::exists(bin / tool)) {
                add_script(tool, "#!/bin/sh\nexec " + std::string(dir) + "/" + tool + " \"$@\"\n");
            }
    // From here on a child that searches PATH finds only what is in bin.
    env["PATH"] = bin.string();
}

run_result Sandbox::run(const std::vector<std::string>& args,
                        std::optional<std::string_view> stdin_data,
                        std::chrono::seconds timeout) const {
    return run_binary(otp_binary(), args, stdin_data, timeout);
}

run_result Sandbox::run_binary(const std::string& binary, const std::vector<std::string>& args,
                               std::optional<std::string_view> stdin_data,
                               std::chrono::seconds timeout) const {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the executed program; the copies made by
    // dup2 do not carry the flag. Otherwise the child would hold the write end of its own input
    // and never see it end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{fs::path(binary).filename().string()};
    // The program sees itself called otp, whatever its file is named.
    if (binary == otp_binary()) argv[0] = "otp";
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = environment();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (stdin_data) {
            dup2(in[0], STDIN_FILENO);
        } else {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
        }
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // An ignored signal stays ignored across execve, and the test process ignores SIGPIPE
        // after its first run, so the child must restore the default.
        signal(SIGPIPE, SIG_DFL);
        exec_child(*this, binary, argv, env, work);
    }
    // The parent must drop its copies of the child's ends, or the reads on out and err would never
    // report the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    run_result r;
    signal(SIGPIPE, SIG_IGN);
    int in_fd = in[1];
    // Without stdin_data the child reads /dev/null and the input pipe has no use. An empty text
    // differs: the child gets a pipe that ends at once.
    if (!stdin_data) {
        close(in_fd);
        in_fd = -1;
    }
    pump_pipes(in_fd, stdin_data.value_or(std::string_view{}), out[0], err[0], r,
               clock_type::now() + timeout, pid);
    int status = 0;
    waitpid(pid, &status, 0);
    decode_status(status, r);
    return r;
}

pid_t Sandbox::start(const std::vector<std::string>& args, const fs::path& out_file,
                     const fs::path& err_file) const {
    return start_in(work, args, out_file, err_file);
}

pid_t Sandbox::start_in(const fs::path& dir, const std::vector<std::string>& args,
                        const fs::path& out_file, const fs::path& err_file) const {
    return start_process(otp_binary(), "otp", dir, args, out_file, err_file);
}

pid_t Sandbox::start_binary(const std::string& binary, const std::vector<std::string>& args,
                            const fs::path& out_file, const fs::path& err_file) const {
    return start_process(binary, fs::path(binary).filename().string(), work, args, out_file,
                         err_file);
}

// Returns as soon as the child is forked, so the child may still be setting up its mounts. The
// caller owns the pid and has to wait for it, and finds the output in the two files.
pid_t Sandbox::start_process(const std::string& binary, const std::string& name,
                             const fs::path& dir, const std::vector<std::string>& args,
                             const fs::path& out_file, const fs::path& err_file) const {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = environment();
    // Opened (and emptied) before the fork: a process killed before it runs must not leave
    // an earlier run's output looking like its own.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(resolve(out_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(resolve(err_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open output files");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        exec_child(*this, binary, argv, env, resolve(dir));
    }
    // The child has its own copies, so the parent's can go at once.
    for (int fd : {in, out, err}) close(fd);
    return pid;
}

// The shell runs in work with the sandbox's environment and an empty input, so commands are looked
// up through the sandbox's PATH.
run_result Sandbox::sh(const std::string& command_line, std::chrono::seconds timeout) const {
    return run_binary("/bin/sh", {"-c", command_line}, std::nullopt, timeout);
}

PtySession::PtySession(const Sandbox& box, const std::vector<std::string>& args, int cols,
                       int rows) {
    start(box, otp_binary(), args, cols, rows);
}

PtySession::PtySession(const Sandbox& box, const std::string& binary,
                       const std::vector<std::string>& args, int cols, int rows) {
    start(box, binary, args, cols, rows);
}

void PtySession::start(const Sandbox& box, const std::string& binary,
                       const std::vector<std::string>& args, int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    std::vector<std::string> argv{binary == otp_binary() ? "otp"
                                                         : fs::path(binary).filename().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = box.environment();
    // The child gets the terminal as its input, output and error, so everything it prints arrives
    // mixed in one stream at master_. The size is set before the program starts, so its first
    // drawing already uses it.
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) exec_child(box, binary, argv, env, box.work);
    // Non-blocking, so that a full terminal makes write return EAGAIN and send can read output in
    // between.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    // Once wait_exit has collected the child, its pid may belong to another process, so it must
    // not be signalled again.
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtySession::send(std::string_view keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        ssize_t w = write(master_, keys.data() + done, keys.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            // The terminal takes no more for now. Reading the program's output lets it get on and
            // read its keys; otherwise each side could wait for the other.
            pump(std::chrono::milliseconds(10));
        }
    }
}

void PtySession::send_eof() {
    // This is Ctrl-D. A terminal in line mode turns it into end of input at the start of a line,
    // while a program in raw mode reads it as a key.
    send("\x04");
}

// Reads what arrives within the timeout: 1 data read, 0 nothing yet, -1 terminal closed.
int PtySession::pump(std::chrono::milliseconds timeout) {
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready == 0) return 0;
    if (ready < 0) return errno == EINTR ? 0 : -1;
    char buf[65536];
    ssize_t got = read(master_, buf, sizeof buf);
    if (got > 0) {
        buffer_.append(buf, static_cast<std::size_t>(got));
        return 1;
    }
    // When the program's side has closed, the read on Linux fails with EIO, which counts as closed
    // just like a read of 0.
    return got < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : -1;
}

// Searches from the end of the last match, so texts must be expected in the order they appear.
// With "Name: Name: " in the buffer, the first expect("Name: ") moves position_ to 6 and the
// second to 12. A failed call leaves position_ alone, and a text split over two reads is still
// found, since the whole buffer is kept.
bool PtySession::expect(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = clock_type::now() + timeout;
    for (;;) {
        auto found = buffer_.find(text, position_);
        if (found != std::string::npos) {
            position_ = found + text.size();
            return true;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) return false;
        if (pump(std::min(left, std::chrono::milliseconds(50))) < 0 &&
            buffer_.find(text, position_) == std::string::npos)
            return false;
    }
}

int PtySession::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = clock_type::now() + timeout;
    while (!exited_) {
        // Output is read while waiting, since a program blocked on a full terminal would never
        // reach its exit.
        pump(std::chrono::milliseconds(20));
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = status;
            // Collects what the program printed just before it ended, so that a later expect can
            // still find it.
            while (pump(std::chrono::milliseconds(20)) == 1) {
            }
            break;
        }
        if (clock_type::now() >= deadline) return -1;
    }
    // Returns -1 for death by a signal as well as for a timeout; term_signal tells them apart. A
    // second call returns the stored result without waiting.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Gives 0 until wait_exit has seen the program end, and also after an ordinary exit.
int PtySession::term_signal() const {
    return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

}  // namespace otp_test
