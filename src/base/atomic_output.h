// Atomic output files: an output that appears whole or not at all, or a stream.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/temporary_file.h"

// An output file that appears whole or not at all: the bytes go to a new unnamed file in the
// output's directory (where the file system cannot make one, a named temporary file held under
// flock, named so it is never taken for a pad), which commit() renames over the output path.
// Temporary files that killed runs left there, and no live run holds, are removed first. Until then
// the output path is untouched; a file not committed is removed when the object ends or a fatal
// signal ends the program. An output path that is a symbolic link is followed: the file it leads to
// is replaced (or created) and the link stays. An existing output that is no regular file (a FIFO,
// a terminal, a device) cannot be replaced and is a stream: the bytes go straight into it, with no
// temporary file. "-", /dev/stdout, /dev/stderr and /dev/fd/N or /proc/self/fd/N are the open
// descriptor itself, written as it is (appending where the shell opened it so).
class background_sink;
class atomic_output_file {
   public:
    // created() is false when the output path is a directory, an existing file not writable
    // by the user or a loop of links, or when the temporary file or the stream cannot be opened.
    // With replace false, commit() fails rather than take the place of a file that appeared.
    explicit atomic_output_file(const std::string& output_path, bool replace = true);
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
    // Writes text again over bytes already written from offset (a header whose value is known
    // only once the rest is written). False for a stream, for a range not yet written and on a
    // failed write, which commit() then refuses.
    bool overwrite(std::uint64_t offset, std::string_view text);
    // Puts the written bytes on disk, so a later step may rely on them.
    bool sync();
    // The same, with meanwhile run on this thread while a thread of the object's own waits for
    // the disk (or, where no thread can be started, after the flush): two waits on the disk
    // overlap. Every write is settled before meanwhile starts.
    bool sync_alongside(const std::function<void()>& meanwhile);
    // Permission bits the output will carry, once it has its name: until then the file is
    // private (0600). Without a call the output gets those of the file it replaces, or those of
    // a newly created file. False when the file cannot take them; a stream keeps its own.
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
    bool replace_ = true;
    bool synced_ = false;  // on disk as it is now, mode included
    bool write_failed_ = false;
    std::uint64_t written_ = 0;  // bytes in the file so far
    std::uint64_t write_back_started_ = 0;
    unique_fd unnamed_;                   // the file being written, where it can be unnamed
    std::optional<temporary_file> file_;  // else a named one
    unique_fd stream_;
    // Ends before the files it writes to are closed.
    std::unique_ptr<background_sink> writer_;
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

// Who chose an output's name: the program, from the input's name (never taking the place of an
// existing file), or the user, who named it.
enum class output_choice { DERIVED, NAMED };
// Whether path may take an output: a derived name must be free; a named one may be a new name,
// a stream (standard output as "-", a FIFO, a terminal, a device) or an existing regular file,
// but neither the input file itself (input, when given) nor a symbolic link to a file. Prints
// the refusal. 0 ok, 1 refused.
int check_output_path(const std::string& path, output_choice choice, const struct stat* input);

// Creates output at path; false after "Error: Cannot create output file %s". 0 ok, 1 failure.
// A derived name is linked in at the end only where nothing has taken the name meanwhile.
int create_output(const std::string& path, std::optional<atomic_output_file>& output,
                  output_choice choice = output_choice::NAMED);

// Output names made from an input's name: at most this long, never cut to fit (a name cut
// short can be the input's own or another file's).
inline constexpr std::size_t DERIVED_OUTPUT_NAME_LIMIT = 511;
// True when name fits; otherwise prints the create error with the cut name.
bool derived_output_name_fits(const std::string& name);

// Where output files go by default: "files" below the working directory when it is a
// directory, else the working directory itself.
const char* get_files_directory();
// name below the files directory, unless it holds a "/"; cut to the buffer.
void get_default_file_path(const char* name, std::span<char> buffer);
