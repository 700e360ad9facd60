// Utilities: preferences, pad lookup, sizes, standard input, drives, line input, editors.
#pragma once

#include <dirent.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Standard input and pipe mode.
int has_stdin_data();
// Text read for encryption: at most its first 4096 bytes are kept (one more than a message
// holds); length counts all of it, up to one byte past MESSAGE_COUNT_LIMIT where reading stops.
struct stdin_text {
    std::string text;
    std::size_t length = 0;
};
// All of standard input but one trailing line feed; nullopt when that leaves nothing.
std::optional<stdin_text> read_stdin_text();
// Encrypts the text with the default pad; argc and argv are not used. 0 ok, 1 failure.
int pipe_mode(int argc, char** argv, const stdin_text& input);
// The checksum named by a default pad path: the first 64 characters of its base name when
// that is at least 68 characters long and contains ".pad"; else nullopt.
std::optional<std::string> checksum_from_pad_path(std::string_view path);

// Terminal modes and temporary files: a guard that restores a descriptor's attributes on
// scope exit and when a signal ends the program (the signal's default action then follows),
// and files such signals remove. On Ctrl-Z the saved attributes are put back before the
// program stops, and the ones in force set again when it goes on.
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

// Creates path exclusively (never an existing file or a link), private to the user, and has
// it removed if one of those signals ends the program. Returns the descriptor, or -1 with
// errno set; slot is handed back to keep_on_fatal_signal once the file is gone.
inline constexpr std::size_t REMOVAL_PATH_CAPACITY = 1024;
int create_removed_on_fatal_signal(const char* path, int& slot);
void keep_on_fatal_signal(int slot);

// While one lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT do not end the program: the first is
// recorded for deferred_signal(), so work that must not stop half-way can end cleanly first.
class signal_deferral {
   public:
    signal_deferral();
    ~signal_deferral();
    signal_deferral(const signal_deferral&) = delete;
    signal_deferral& operator=(const signal_deferral&) = delete;
};
// The first signal recorded during a deferral, 0 when none came.
int deferred_signal();
// Flushes the output and ends the program by sig, as if it had just arrived.
void end_by_signal(int sig);

// Text from outside (header values, file, directory and device names, preferences) as it may
// be printed: control bytes, DEL and C1 controls become \xHH; well-formed UTF-8 stays.
std::string printable_text(std::string_view text);

// Sizes and progress display.
#include <cstdint>
#include <ctime>

std::uint64_t parse_size_string(const char* text);
void show_progress(std::uint64_t done, std::uint64_t total, std::time_t start_time);

// Pad-sized passes: page-aligned buffers, worker counts and progress shared by threads.
#include <functional>
#include <mutex>
#include <vector>

// A page-aligned byte buffer: the kernel's copies to and from page-aligned memory run
// several times faster than into a buffer at a 16-byte offset.
class page_buffer {
   public:
    explicit page_buffer(std::size_t size);
    std::uint8_t* data() { return storage_.data() + offset_; }
    std::size_t size() const { return size_; }

   private:
    std::vector<std::uint8_t> storage_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

// Threads worth running over a pass of `bytes`: at least 16 MiB each, at most one per core
// and never more than 8 (beyond that the memory bus is saturated). At least 1.
unsigned bulk_worker_count(std::uint64_t bytes);
// The size of the pieces a pass of `bytes` is cut into for `workers` threads: a multiple of
// unit, about four pieces per thread so that none waits long for a slow one, at most 16 MiB.
std::uint64_t bulk_piece_size(std::uint64_t bytes, unsigned workers, std::uint64_t unit);
// Runs task(i) for every i below count on up to `workers` threads, this one among them; each
// thread takes the next piece nobody has taken. Threads that cannot be started leave their
// share to the others.
void run_bulk_pieces(std::size_t count, unsigned workers,
                     const std::function<void(std::size_t)>& task);

// Progress of a pass that several threads share: every multiple of `step` the byte count
// reaches is shown once with show_progress, in increasing order, by the thread whose bytes
// reached it. With show false it only counts.
class shared_progress {
   public:
    shared_progress(bool show, std::uint64_t total, std::time_t start, std::uint64_t step);
    void add(std::uint64_t bytes);
    // The closing line: done equal to total, then a newline (only when shown).
    void finish();

   private:
    bool show_;
    std::uint64_t total_;
    std::time_t start_;
    std::uint64_t step_;
    std::uint64_t done_ = 0;
    std::uint64_t next_mark_;
    std::mutex mutex_;
};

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

// Stream and directory ownership: closed on destruction.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;
struct dir_closer {
    void operator()(DIR* dir) const { closedir(dir); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

// Core dumps off, soft and hard limit both, for the whole process: a crash must not write pad
// bytes or plaintext into a core file. 0 ok, 1 when the limit cannot be set.
int disable_core_dumps();

// Reads exactly size bytes (false at an early end of file or an error); writes all of them.
bool read_exactly(int fd, std::uint8_t* data, std::size_t size);
bool write_all(int fd, const std::uint8_t* data, std::size_t size);
// Opens path with flags, never waiting on a FIFO or taking a device: anything but a regular
// file is closed again with not_regular set. An invalid descriptor on failure (errno set).
unique_fd open_regular_file(const char* path, int flags, bool& not_regular);

// Files written unnamed and named once complete, so that nothing is left behind whatever ends
// the process. An unnamed file (O_TMPFILE) in dir, private to the user and open for reading and
// writing; invalid (errno set) where the file system or a missing /proc does not allow one.
unique_fd create_unnamed_file(const char* dir);
// A path that reaches the file open at fd, an unnamed one too.
std::string unnamed_file_path(int fd);
// Gives the unnamed file open at fd the name path, never replacing a file there; -1 with errno.
int link_unnamed_file(int fd, const std::string& path);
// Where unnamed files cannot be made, a named temporary file is held under flock while it is
// written. Takes that lock on a file just created at path; false when the file is no longer
// the one at path (a sweep of leftovers took it first).
bool lock_new_file(int fd, const char* path);
// Removes the regular files in dir whose names is_temporary accepts and that no live process
// holds under flock: what killed runs left.
void remove_unlocked_files(const char* dir, bool (*is_temporary)(std::string_view name));

// Preferences and the default pad.
int load_preferences();
// Takes the preferences from the text of a preferences file, read as load_preferences reads
// the file; the default pad is cleared first.
void load_preferences_from_text(std::string_view text);
int save_preferences();
std::optional<std::string> get_default_pad_path();
int set_default_pad_path(const char* path);  // null or empty clears the default
std::optional<std::string> get_preference(const char* key);
int set_preference(const char* key, const char* value);
// True when "authentication=yes" is set: messages get a tag, and messages without one are refused.
bool authentication_required();

// Pads drives and the short location text of a pad file.
int detect_otp_thumb_drive(std::span<char> out);
// The same search with the mount roots below root (a fixture tree in tests).
int detect_otp_thumb_drive(const std::string& root, std::span<char> out);
void get_directory_display(const char* pad_path, std::span<char> out);

// Pad lookup by checksum prefix: the full checksum of the one matching pad, or nullopt
// (the reason printed).
std::optional<std::string> find_pad_by_prefix(const char* prefix);

// Reads one reply line from standard input (or in), line end removed, keeping its first
// capacity characters; the rest of a longer line is read and dropped, so that it cannot answer
// the next prompt. nullopt at the end of input before any character.
std::optional<std::string> read_reply(std::size_t capacity);
std::optional<std::string> read_reply(std::FILE* in, std::size_t capacity);

// Line input with an editable default: the key handling is kept apart from the terminal I/O.
// Copies text into buffer, cut to the buffer's size less one, always terminated.
void copy_text_cut(std::span<char> buffer, std::string_view text);
inline constexpr std::size_t DIRECTORY_PREFIX_CAPACITY = 1024;  // 1023 characters and the NUL
inline constexpr std::size_t LINE_EDIT_CAPACITY = 512;          // 511 characters and the NUL
inline constexpr std::size_t KEY_SEQUENCE_LIMIT = 16;           // longest escape sequence kept

struct line_edit_state {
    std::string prefix;  // directory part of the default, shown before the name and kept
    std::string text;    // the editable name, at most LINE_EDIT_CAPACITY - 1 characters
    std::size_t cursor = 0;
};

// Splits a default into its directory prefix and an editable name with the cursor at its end.
line_edit_state start_line_edit(std::string_view default_name);
// True when the bytes read so far form one whole key sequence.
bool line_edit_key_complete(std::string_view bytes);
// True for the bytes that end the line.
bool line_edit_key_ends_line(unsigned char byte);
// Applies one whole key sequence to the state; returns what to send to the terminal.
std::string apply_line_edit_key(line_edit_state& state, std::string_view key);
// The name the edited state stands for: the whole default when the name was emptied.
std::string finish_line_edit(const line_edit_state& state, std::string_view default_name);
// Asks for a file name offering the default for editing; 1 when input ended first.
int get_filename_with_default(const char* message, const char* default_name,
                              std::span<char> output);

// External text editor and file manager.
inline constexpr char TEMP_DIRECTORY[] = "/tmp";
inline constexpr std::size_t WORKING_DIR_CAPACITY = 512;     // 511 characters and the NUL
inline constexpr std::size_t COMPOSED_PATH_CAPACITY = 1024;  // 1023 characters and the NUL

// 16 random hexadecimal characters for a file name no other run can guess; empty on failure.
std::string unguessable_part();

// A file in a directory, named stem + an unguessable part + suffix, created exclusively,
// private to the user and held under flock while its descriptor is open; removed when the
// object ends or a fatal signal ends the program.
class temporary_file {
   public:
    temporary_file(const char* directory, const char* stem, const char* suffix);
    ~temporary_file();
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    bool created() const { return created_; }
    const std::string& path() const { return path_; }
    // Writes all of text through the creating descriptor; false on a short write.
    bool write_all(std::string_view text);
    // Closes the creating descriptor; the file stays until the object ends.
    void close_descriptor();
    // The creating descriptor, -1 once closed.
    int descriptor() const { return fd_; }
    // Renames the file to target; from then on the object no longer removes it.
    bool rename_to(const std::string& target);

   private:
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
    bool created_ = false;
};

// An output file that appears whole or not at all: the bytes go to a new unnamed file in the
// output's directory (where the file system cannot make one, a named temporary file held under
// flock, named so it is never taken for a pad), which commit() renames over the output path.
// Temporary files that killed runs left there, and no live run holds, are removed first. Until then
// the output path is untouched; a file not committed is removed when the object ends or a fatal
// signal ends the program. An output path that is a symbolic link is followed: the file it leads to
// is replaced (or created) and the link stays. An existing output that is no regular file (a FIFO,
// a terminal, a device) cannot be replaced and is a stream: the bytes go straight into it, with no
// temporary file.
class background_writer;
class atomic_output_file {
   public:
    // created() is false when the output path is a directory, an existing file not writable
    // by the user or a loop of links, or when the temporary file or the stream cannot be opened.
    explicit atomic_output_file(const std::string& output_path);
    ~atomic_output_file();
    atomic_output_file(const atomic_output_file&) = delete;
    atomic_output_file& operator=(const atomic_output_file&) = delete;

    bool created() const { return stream_ || unnamed_ || (file_.has_value() && file_->created()); }
    // True when the bytes reach the reader as they are written, with no way to take them back.
    bool is_stream() const { return static_cast<bool>(stream_); }
    const std::string& output_path() const { return output_path_; }
    // Where the unfinished bytes can be read: the named temporary file, or the /proc path of
    // an unnamed one. Empty when nothing was created, or for a stream.
    std::string temp_path() const {
        if (unnamed_) return unnamed_file_path(unnamed_.get());
        return file_.has_value() && file_->created() ? file_->path() : std::string();
    }
    // False on a short write (a full disk, a file size limit); commit() then refuses. Once the
    // file holds a megabyte, the bytes are written by a thread of the object's own while the
    // caller goes on, so a failure may be reported by the next call or by sync().
    bool write_all(std::span<const std::uint8_t> bytes);
    bool write_all(std::string_view text);
    // Puts the written bytes on disk, so a later step may rely on them.
    bool sync();
    // Permission bits the output will carry. Without a call the output gets those of the
    // file it replaces, or those of a newly created file. A stream keeps its own: false.
    bool set_mode(unsigned mode);
    // Syncs, applies the mode and renames over the output path; false leaves nothing behind.
    // A stream is closed; false when some bytes did not reach it.
    bool commit();

   private:
    void open_stream();
    int descriptor() const;
    bool write_file(const std::uint8_t* data, std::size_t size);
    bool write_to_file(const std::uint8_t* data, std::size_t size);
    bool writes_settled();
    bool link_into_place();
    void discard();

    std::string output_path_;
    std::string target_path_;  // where the rename goes: the end of the links at output_path_
    unsigned mode_ = 0;
    bool mode_chosen_ = false;
    bool write_failed_ = false;
    std::uint64_t written_ = 0;  // bytes in the file so far
    std::uint64_t write_back_started_ = 0;
    unique_fd unnamed_;                   // the file being written, where it can be unnamed
    std::optional<temporary_file> file_;  // else a named one
    unique_fd stream_;
    // Ends before the files it writes to are closed.
    std::unique_ptr<background_writer> writer_;
};

// Write-back of a file written front to back, so that its closing fsync finds little left
// to do: the disk takes each completed piece of WRITE_BACK_PIECE bytes while the next is
// written, and no more than two pieces wait in memory. Advisory: where the file system cannot,
// nothing happens, and the fsync still reports every failure.
inline constexpr std::uint64_t WRITE_BACK_PIECE = 16ULL * 1024 * 1024;
// Starts the disk writing bytes [offset, offset + length) of fd; does not wait.
void start_write_back(int fd, std::uint64_t offset, std::uint64_t length);
// Waits until bytes [offset, offset + length) of fd have reached the disk; false when the disk
// failed them. That failure is then reported here only, no longer by a later fsync.
bool wait_write_back(int fd, std::uint64_t offset, std::uint64_t length);
// For a file whose first `written` bytes are written, of which the first `started` are under
// way: starts every further whole piece and waits on the one before it, moving `started` on.
// False when a piece waited on failed.
bool advance_write_back(int fd, std::uint64_t& started, std::uint64_t written);

// Flushes a directory's entries (after a rename into it); some file systems refuse, harmlessly.
void sync_directory(const char* directory);
// The same for the directory that holds path.
void sync_parent_directory(const std::string& path);
// Where a chain of symbolic links starting at path ends (path itself when it is no link), so a
// file can be replaced without replacing the links to it; the end need not exist. nullopt, with
// errno set, for a chain that loops or cannot be read.
std::optional<std::string> resolve_symlinks(const std::string& path);

const char* get_files_directory();
void get_default_file_path(const char* name, std::span<char> buffer);
std::optional<std::string> get_preferred_editor();
int launch_text_editor(const char* initial_text, std::span<char> buffer);
int launch_text_editor(const char* initial_text, std::span<char> buffer, const char* temp_dir);
std::optional<std::string> get_preferred_file_manager();
int launch_file_manager(const char* directory, std::span<char> path_buffer);
int launch_file_manager(const char* directory, std::span<char> path_buffer, const char* temp_dir);
