// Test sandbox: a temporary directory tree with its own HOME, PATH and working directory,
// and helpers to run the built binaries in it through pipes or a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace otp_test {

namespace fs = std::filesystem;

struct run_result {
    int exit_code = -1;   // exit status, or -1 when ended by a signal
    int term_signal = 0;  // the signal that ended the process, 0 if it exited
    std::string out;
    std::string err;
};

// Path of the built otp program.
std::string otp_binary();
// Path of a built diagnostic program by name.
std::string tool_binary(const std::string& name);

class HomeCover;

// A fresh directory tree removed on destruction:
//   root/home  HOME     root/bin  first on PATH (fake tools)     root/work  working directory
// Pads live in root/work/pads, the program's default pads directory. HOME is also the real
// user's home that the programs find in the password database (see private_home.h), in this
// process and in every run, unless user_home names another directory for the runs.
class Sandbox {
   public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    fs::path root, home, bin, work;
    // What the runs find as the home of the real user's password entry.
    fs::path user_home;
    // The directory the program names as the real user's home in its messages: where the
    // password entry's home is (covered by user_home), or HOME where the entry has none.
    fs::path program_home() const;
    // Extra or overriding environment variables for every run (value nullopt unsets).
    std::map<std::string, std::optional<std::string>> env;
    // PATH given to the program: bin first, then the system directories.
    std::string path_value() const;

    fs::path pads_dir() const { return work / "pads"; }

    // Whether the runs can have mount roots of their own: as root, every binary runs in a
    // private mount namespace with empty file systems over /media, /run/media and /mnt, so
    // no drive of the host is taken for a pads drive. Otherwise they see the host's mounts.
    static bool has_private_mounts();
    // Makes a directory of the sandbox appear at mount_point (an absolute path below /media
    // or /mnt, such as "/mnt/OTP_TEST") in every later run; returns that directory. Needs
    // has_private_mounts().
    fs::path add_drive(const fs::path& mount_point);
    // The drives added so far: where the program sees each, and the directory behind it.
    std::vector<std::pair<fs::path, fs::path>> drives;

    // Runs the program with the arguments (argv[0] is set to "otp"), feeding stdin_data
    // through a pipe; with no stdin_data, standard input is /dev/null.
    run_result run(const std::vector<std::string>& args,
                   std::optional<std::string_view> stdin_data = std::string_view{},
                   std::chrono::seconds timeout = std::chrono::seconds(120)) const;
    // Runs any binary with the sandbox environment.
    run_result run_binary(const std::string& binary, const std::vector<std::string>& args,
                          std::optional<std::string_view> stdin_data = std::string_view{},
                          std::chrono::seconds timeout = std::chrono::seconds(120)) const;
    // Starts the program without waiting for it: standard input /dev/null, standard output
    // and error into files (relative paths from the working directory, truncated). The
    // caller signals and reaps the process.
    pid_t start(const std::vector<std::string>& args, const fs::path& out_file,
                const fs::path& err_file) const;
    // The same in another working directory (relative to the working directory); the output
    // files stay relative to the working directory.
    pid_t start_in(const fs::path& dir, const std::vector<std::string>& args,
                   const fs::path& out_file, const fs::path& err_file) const;
    // The same for any binary, in the working directory.
    pid_t start_binary(const std::string& binary, const std::vector<std::string>& args,
                       const fs::path& out_file, const fs::path& err_file) const;
    // Runs a shell command line in the working directory; $OTP names the otp binary.
    run_result sh(const std::string& command_line,
                  std::chrono::seconds timeout = std::chrono::seconds(120)) const;

    // The environment as "NAME=value" strings, for exec.
    std::vector<std::string> environment() const;

    // File helpers; relative paths are taken from the working directory.
    fs::path resolve(const fs::path& p) const { return p.is_absolute() ? p : work / p; }
    void write_file(const fs::path& p, std::string_view content, unsigned mode = 0644) const;
    std::string read_file(const fs::path& p) const;
    // An executable script in bin (for fake editors, file managers, ...).
    void add_script(const std::string& name, std::string_view body) const;
    // Makes bin the whole PATH, holding wrappers for the named system commands beside the
    // fake tools, so no real editor or file manager can be found.
    void use_only_tools(const std::vector<std::string>& system_commands);

   private:
    std::unique_ptr<HomeCover> cover_;
    pid_t start_process(const std::string& binary, const std::string& name, const fs::path& dir,
                        const std::vector<std::string>& args, const fs::path& out_file,
                        const fs::path& err_file) const;
};

// Whole-file helpers usable outside a sandbox.
std::string read_all(const fs::path& p);
void write_all(const fs::path& p, std::string_view content, unsigned mode = 0644);

// A program running on a pseudo-terminal: send keys, wait for exact output.
class PtySession {
   public:
    PtySession(const Sandbox& box, const std::vector<std::string>& args, int cols = 80,
               int rows = 24);
    PtySession(const Sandbox& box, const std::string& binary, const std::vector<std::string>& args,
               int cols = 80, int rows = 24);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    void send(std::string_view keys);
    // Sends end of input (Ctrl-D at the start of a line in canonical mode).
    void send_eof();
    // Waits until the output after the last match contains text; returns false on time-out
    // or when the program ended first. The read position moves past the match.
    bool expect(std::string_view text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything the program printed so far, and what followed the last match.
    const std::string& output() const { return buffer_; }
    std::string unread() const { return buffer_.substr(position_); }
    // Waits for the program to end; returns its exit status (-1 on signal or time-out).
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // After wait_exit: the signal that ended the program, 0 when it exited.
    int term_signal() const;
    int master_fd() const { return master_; }
    pid_t pid() const { return pid_; }

   private:
    void start(const Sandbox& box, const std::string& binary, const std::vector<std::string>& args,
               int cols, int rows);
    int pump(std::chrono::milliseconds timeout);
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string buffer_;
    std::size_t position_ = 0;
};

}  // namespace otp_test
