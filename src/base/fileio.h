// File descriptor, stream and directory owners; exact reads and writes.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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

// The directory part of a path: what comes before the last "/"; "." when there is none, "/"
// for a name at the root.
std::string directory_of(std::string_view path);

// Reads size bytes (at offset for pread_fully), stopping early only at the end of the file or
// at an error (failed set; count holds what came before it).
struct read_result {
    std::size_t count = 0;
    bool failed = false;
};
read_result read_fully(int fd, std::uint8_t* data, std::size_t size);
read_result pread_fully(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);
// Reads exactly size bytes (false at an early end of file or an error); writes all of them.
bool read_exactly(int fd, std::uint8_t* data, std::size_t size);
bool write_all(int fd, const std::uint8_t* data, std::size_t size);
// True when all size bytes at offset were read.
bool pread_exactly(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);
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
// Waits for an exclusive flock on fd, through interrupting signals; false when it cannot be had.
bool lock_exclusive(int fd);
// Renames from to to, never replacing a file there: 0, or -1 with errno set (EEXIST when to
// exists). Falls back to a checked plain rename where the file system lacks the no-replace flag.
int rename_no_replace(const std::string& from, const std::string& to);
// Where unnamed files cannot be made, a named temporary file is held under flock while it is
// written. Takes that lock on a file just created at path; false when the file is no longer
// the one at path (a sweep of leftovers took it first).
bool lock_new_file(int fd, const char* path);
// Removes the regular files in dir whose names is_temporary accepts, that are the user's own
// with the mode the program gives its temporary files (0600), and that no live process holds
// under flock: what killed runs left, never a file of the user's that happens to match.
void remove_unlocked_files(const char* dir, bool (*is_temporary)(std::string_view name));

// Secrets (pad bytes, keystream, entropy, plaintext) are overwritten before their memory goes,
// in a way the compiler cannot leave out.
void wipe(void* data, std::size_t size);
template <typename Buffer>
void wipe(Buffer& buffer) {
    if (!buffer.empty()) wipe(buffer.data(), buffer.size() * sizeof buffer[0]);
}
// Wipes memory it does not own when the scope ends, whichever way it is left.
class wipe_on_exit {
   public:
    wipe_on_exit(void* data, std::size_t size) : data_(data), size_(size) {}
    ~wipe_on_exit() { wipe(data_, size_); }
    wipe_on_exit(const wipe_on_exit&) = delete;
    wipe_on_exit& operator=(const wipe_on_exit&) = delete;

   private:
    void* data_;
    std::size_t size_;
};
