// Utilities: preferences, pad lookup, sizes, standard input, drives, line input, editors.
#pragma once

#include <termios.h>

#include <optional>
#include <span>
#include <string>

// Standard input and pipe mode.
int has_stdin_data();
std::optional<std::string> read_stdin_text();

// Terminal modes: a guard that restores a descriptor's attributes on scope exit and on
// SIGINT, SIGTERM or SIGHUP.
class terminal_mode_guard {
   public:
    // Saves the attributes of fd; active() is false when fd is not a terminal.
    explicit terminal_mode_guard(int fd);
    // Saves the attributes of fd, then applies mode.
    terminal_mode_guard(int fd, const termios& mode);
    ~terminal_mode_guard();
    terminal_mode_guard(const terminal_mode_guard&) = delete;
    terminal_mode_guard& operator=(const terminal_mode_guard&) = delete;

    bool active() const { return active_; }
    // The attributes in force when the guard was made.
    const termios& saved() const { return saved_; }
    // Applies new attributes; they stay until the guard restores the saved ones.
    bool apply(const termios& mode);

   private:
    int fd_;
    bool active_ = false;
    bool registered_ = false;  // known to the signal handler
    termios saved_{};
};

// Sizes and progress display.
#include <cstdint>
#include <ctime>

std::uint64_t parse_size_string(const char* text);
void show_progress(std::uint64_t done, std::uint64_t total, std::time_t start_time);

// File descriptor ownership: closes on destruction, movable, never copied.
struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    explicit unique_fd(int descriptor) : fd(descriptor) {}
    unique_fd(unique_fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd();
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    // Closes now and reports whether close succeeded (a failed close can mean lost data).
    bool close_checked();
};

// Preferences and the default pad.
int load_preferences();
int save_preferences();
std::optional<std::string> get_default_pad_path();
int set_default_pad_path(const char* path);  // null or empty clears the default
std::optional<std::string> get_preference(const char* key);
int set_preference(const char* key, const char* value);

// Pads drives and the short location text of a pad file.
int detect_otp_thumb_drive(std::span<char> out);
// The same search with the mount roots below root (a fixture tree in tests).
int detect_otp_thumb_drive(const std::string& root, std::span<char> out);
void get_directory_display(const char* pad_path, std::span<char> out);

// Pad lookup by checksum prefix: the full checksum of the one matching pad, or nullopt
// (the reason printed).
std::optional<std::string> find_pad_by_prefix(const char* prefix);
