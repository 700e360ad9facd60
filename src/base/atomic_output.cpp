#include "base/atomic_output.h"

// Output files that appear whole or not at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/background_sink.h"
#include "base/bulk.h"
#include "base/line_edit.h"
#include "base/printable.h"
#include "base/fileio.h"
#include "base/session.h"

namespace {

// Dot-prefixed and without ".pad", so neither a pad listing nor a prefix lookup takes it.
constexpr const char* OUTPUT_TEMP_STEM = ".otp-";
constexpr const char* OUTPUT_TEMP_SUFFIX = ".tmp";
constexpr unsigned PERMISSION_BITS = 0777;
constexpr unsigned PRIVATE_MODE = 0600;  // a temporary file's, as temporary_file makes them
constexpr int SYMLINK_HOPS_LIMIT = 40;  // the kernel's own limit when it follows a chain
constexpr int LINK_NAME_ATTEMPTS = 100;
// Up to this much of a file is written by the caller itself: a small file is not worth a thread.
constexpr std::uint64_t BACKGROUND_WRITE_THRESHOLD = 1024 * 1024;
constexpr std::size_t BACKGROUND_PIECE = 1024 * 1024;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

unsigned new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~static_cast<unsigned>(mask);
}

// Only the names this program gives, so a user's own ".otp-notes.tmp" is never swept.
bool is_output_temp_name(std::string_view name) {
    return is_temporary_file_name(name, OUTPUT_TEMP_STEM, OUTPUT_TEMP_SUFFIX);
}

}  // namespace

void start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

bool wait_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
    constexpr unsigned ALL_OF_IT =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    const int result =
        ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), ALL_OF_IT);
    // Where the call does not exist or does not apply, the closing fsync does the waiting.
    return result == 0 || errno == ENOSYS || errno == EINVAL || errno == ESPIPE;
}

bool advance_write_back(int fd, std::uint64_t& started, std::uint64_t written) {
    for (; written - started >= WRITE_BACK_PIECE; started += WRITE_BACK_PIECE) {
        start_write_back(fd, started, WRITE_BACK_PIECE);
        if (started >= WRITE_BACK_PIECE &&
            !wait_write_back(fd, started - WRITE_BACK_PIECE, WRITE_BACK_PIECE))
            return false;
    }
    return true;
}

void sync_directory(const char* directory) {
    unique_fd fd(::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

void sync_parent_directory(const std::string& path) {
    sync_directory(directory_of(path).c_str());
}

std::optional<std::string> resolve_symlinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop <= SYMLINK_HOPS_LIMIT; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        const std::string next(target, static_cast<std::size_t>(length));
        current = next.front() == '/' ? next : directory_of(current) + "/" + next;
    }
    errno = ELOOP;
    return std::nullopt;
}

namespace {

// The descriptor a name stands for: "-" and /dev/stdout for standard output, /dev/stderr,
// /dev/fd/N and /proc/self/fd/N; -1 for any other name.
int descriptor_named_by(const std::string& path) {
    if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!std::string_view(path).starts_with(prefix) || path.size() == prefix.size()) continue;
        const std::string digits = path.substr(prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(digits);
    }
    return -1;
}

}  // namespace

atomic_output_file::atomic_output_file(const std::string& output_path, bool replace)
    : output_path_(output_path),
      target_path_(output_path),
      mode_(new_file_mode()),
      replace_(replace) {
    // Opened anew, a descriptor's file would be written from its start, whatever the shell's
    // ">>" asked for: its own open file is written instead.
    if (const int named = descriptor_named_by(output_path); named >= 0) {
        stream_ = unique_fd(::fcntl(named, F_DUPFD_CLOEXEC, 0));
        return;
    }
    struct stat st {};
    if (::stat(output_path.c_str(), &st) == 0) {
        // Refused as creating or truncating it in place would be refused.
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            open_stream();
            return;
        }
        if (::access(output_path.c_str(), W_OK) != 0) return;
        // Replacing a file keeps its permissions, as truncating it would.
        mode_ = st.st_mode & PERMISSION_BITS;
    }
    const std::optional<std::string> target = resolve_symlinks(output_path);
    if (!target) return;
    target_path_ = *target;
    const std::string directory = directory_of(target_path_);
    remove_unlocked_files(directory.c_str(), is_output_temp_name);
    unnamed_ = create_unnamed_file(directory.c_str());
    // Locked too: once linked in, its passing name must not look like a leftover.
    if (unnamed_ && lock_exclusive(unnamed_.get())) return;
    unnamed_ = unique_fd{};
    file_.emplace(directory.c_str(), OUTPUT_TEMP_STEM, OUTPUT_TEMP_SUFFIX);
}

int atomic_output_file::descriptor() const {
    if (unnamed_) return unnamed_.get();
    return file_.has_value() && file_->created() ? file_->descriptor() : -1;
}

// A fresh hidden name for the complete file, then a rename over the output, so an existing
// output is replaced at once. No signal may end the program with the hidden name in place.
bool atomic_output_file::link_into_place() {
    const std::string directory = directory_of(target_path_);
    fatal_signals_held held;
    for (int attempt = 0; attempt < LINK_NAME_ATTEMPTS; ++attempt) {
        const std::string unique = unguessable_part();
        if (unique.empty()) return false;
        const std::string hidden = directory + "/" + OUTPUT_TEMP_STEM + unique + OUTPUT_TEMP_SUFFIX;
        if (link_unnamed_file(unnamed_.get(), hidden) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // A second link under the name fails where anything has taken it meanwhile.
        const bool placed = replace_ ? ::rename(hidden.c_str(), target_path_.c_str()) == 0
                                     : ::link(hidden.c_str(), target_path_.c_str()) == 0;
        ::unlink(hidden.c_str());
        return placed;
    }
    return false;
}

// Opened as it is, never created or truncated: a device or a FIFO's reader takes the bytes.
void atomic_output_file::open_stream() {
    stream_ = unique_fd(::open(output_path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
}

bool atomic_output_file::write_all(std::span<const std::uint8_t> bytes) {
    return write_all(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool atomic_output_file::write_all(std::string_view text) {
    bool written = false;
    if (stream_) {
        // The stream may be this program's own standard output: lines printed so far go first.
        std::fflush(stdout);
        written = ::write_all(stream_.get(), reinterpret_cast<const std::uint8_t*>(text.data()),
                              text.size());
    } else {
        written = created() &&
                  write_to_file(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    if (!written) write_failed_ = true;
    return written;
}

bool atomic_output_file::write_to_file(const std::uint8_t* data, std::size_t size) {
    synced_ = false;
    if (!writer_ && written_ >= BACKGROUND_WRITE_THRESHOLD) {
        try {
            writer_ = std::make_unique<background_sink>(
                [this](const std::uint8_t* d, std::size_t n) { return write_file(d, n); },
                BACKGROUND_PIECE);
        } catch (const std::exception&) {
            // Without a thread (or the memory for its buffers) the caller writes on by itself.
        }
    }
    return writer_ ? writer_->write(data, size) : write_file(data, size);
}

// Every byte handed to the writing thread is in the file; the thread is gone.
bool atomic_output_file::writes_settled() {
    if (!writer_) return true;
    const bool written = writer_->settle();
    writer_.reset();
    if (!written) write_failed_ = true;
    return written;
}

// In parts of at most a write-back piece, so the disk starts on each piece as soon as it is
// complete, even within one long write.
bool atomic_output_file::write_file(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size, WRITE_BACK_PIECE));
        if (!::write_all(descriptor(), data, part)) return false;
        written_ += part;
        data += part;
        size -= part;
        if (!advance_write_back(descriptor(), write_back_started_, written_)) return false;
    }
    return true;
}

bool atomic_output_file::overwrite(std::uint64_t offset, std::string_view text) {
    if (stream_ || !created() || !writes_settled() || offset > written_ ||
        text.size() > written_ - offset)
        return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t put = ::pwrite(descriptor(), data + done, text.size() - done,
                                     static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            write_failed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    synced_ = false;
    return true;
}

bool atomic_output_file::sync() {
    // A stream has no copy on disk to wait for.
    if (stream_) return !write_failed_;
    if (!created() || !writes_settled()) return false;
    synced_ = ::fsync(descriptor()) == 0;
    return synced_;
}

bool atomic_output_file::sync_alongside(const std::function<void()>& meanwhile) {
    if (stream_ || !created() || !writes_settled()) {
        meanwhile();
        return sync();
    }
    bool synced = false;
    std::thread flusher;
    try {
        // The fatal signals stay with the thread that cleans up after them.
        fatal_signals_held held;
        flusher = std::thread([&] { synced = sync(); });
    } catch (const std::system_error&) {
        synced = sync();
    }
    meanwhile();
    if (flusher.joinable()) flusher.join();
    return synced;
}

bool atomic_output_file::set_mode(unsigned mode) {
    mode_ = mode;
    mode_chosen_ = true;
    // A terminal or device belongs to someone else; its permissions are not the plaintext's.
    if (stream_) return false;
    // Tried now, so a mode that cannot be had is reported here; the file stays private (0600)
    // until it has the output's name, so that under its temporary name it is never taken for
    // one of the user's files, nor one of those for it.
    writes_settled();
    return created() && ::fchmod(descriptor(), mode) == 0 &&
           ::fchmod(descriptor(), PRIVATE_MODE) == 0;
}

bool atomic_output_file::commit() {
    if (stream_) return stream_.close_checked() && !write_failed_;
    // A file that missed some of its bytes never takes the output's place.
    if (!created() || write_failed_) {
        discard();
        return false;
    }
    // Renamed while still open and locked, so no sweep takes it for a leftover meanwhile.
    const int fd = descriptor();
    bool done = (synced_ || sync()) &&
                (unnamed_ ? link_into_place() : file_->rename_to(target_path_, replace_));
    // The mode goes on under the output's name, before the directory's flush, which commits
    // the change with it where the file system journals (a chosen mode was tried by set_mode;
    // the default is best effort). Cut short, the output is left private, never more open.
    if (done) ::fchmod(fd, mode_);
    if (done) sync_parent_directory(target_path_);
    discard();  // removes the temporary file when the rename did not happen
    return done;
}

atomic_output_file::~atomic_output_file() = default;

void atomic_output_file::discard() {
    writer_.reset();
    unnamed_ = unique_fd{};
    file_.reset();
}

bool derived_output_name_fits(const std::string& name) {
    if (name.size() <= DERIVED_OUTPUT_NAME_LIMIT) return true;
    std::fprintf(message_stream(), "Error: Cannot create output file %.*s\n",
                 static_cast<int>(DERIVED_OUTPUT_NAME_LIMIT), name.c_str());
    return false;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int refuse_output(const std::string& path, const char* why) {
    std::fprintf(message_stream(), "Error: Output file %s %s\n", printable_text(path).c_str(), why);
    return 1;
}

}  // namespace

int check_output_path(const std::string& path, output_choice choice, const struct stat* input) {
    struct stat link {
    }, target{};
    const bool exists = ::lstat(path.c_str(), &link) == 0;
    if (choice == output_choice::DERIVED)
        return exists ? refuse_output(path, "already exists (choose another name with -o)") : 0;
    if (descriptor_named_by(path) >= 0 || !exists) return 0;
    const bool reached = ::stat(path.c_str(), &target) == 0;
    if (reached && !S_ISREG(target.st_mode)) return 0;
    if (S_ISLNK(link.st_mode)) return refuse_output(path, "is a symbolic link");
    if (input != nullptr && reached && same_file(target, *input))
        return refuse_output(path, "is the input file");
    return 0;
}

int create_output(const std::string& path, std::optional<atomic_output_file>& output,
                  output_choice choice) {
    output.emplace(path, choice == output_choice::NAMED);
    if (output->created()) return 0;
    std::fprintf(message_stream(), "Error: Cannot create output file %s\n",
                 printable_text(path).c_str());
    return 1;
}

namespace {
constexpr const char* FILES_DIRECTORY = "files";
constexpr const char* CURRENT_DIRECTORY = ".";
}  // namespace

const char* get_files_directory() {
    struct stat st {};
    if (stat(FILES_DIRECTORY, &st) == 0 && S_ISDIR(st.st_mode)) return FILES_DIRECTORY;
    return CURRENT_DIRECTORY;
}

void get_default_file_path(const char* name, std::span<char> buffer) {
    const std::string_view n = name != nullptr ? name : "";
    if (n.find('/') != std::string_view::npos) return copy_text_cut(buffer, n);
    copy_text_cut(buffer, std::string(get_files_directory()) + "/" + std::string(n));
}
