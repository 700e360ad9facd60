/*
 * Makes uniquely named files that are removed unless they are renamed into place. The constructor
 * creates and locks the file, the caller checks created(), writes and may close the descriptor,
 * and then either rename_to places the file or the destructor unlinks it. created_ records that
 * the name is still this object's to remove; slot_ is its entry for removal on a fatal signal, and
 * is given up only once the name is gone or belongs to someone else.
 */
#include "base/temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/cleanup.h"
#include "base/fileio.h"

namespace {

constexpr int CREATE_ATTEMPTS = 100;
constexpr std::size_t UNIQUE_BYTES = 8;  // 16 hexadecimal characters in the name

}  // namespace

std::string unguessable_part() {
    std::array<unsigned char, UNIQUE_BYTES> bytes{};
    // A short count is a failure too: the name would otherwise carry fewer random bytes than it
    // shows.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

bool is_temporary_file_name(std::string_view name, std::string_view stem, std::string_view suffix) {
    // The exact length comes first, so that stem and suffix cannot overlap in a short name and the
    // substr below stays in range.
    if (name.size() != stem.size() + 2 * UNIQUE_BYTES + suffix.size()) return false;
    if (!name.starts_with(stem) || !name.ends_with(suffix)) return false;
    const std::string_view unique = name.substr(stem.size(), 2 * UNIQUE_BYTES);
    return unique.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

temporary_file::temporary_file(const char* directory, const char* stem, const char* suffix) {
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const std::string unique = unguessable_part();
        if (unique.empty()) return;
        path_ = std::string(directory) + "/" + stem + unique + suffix;
        fd_ = create_removed_on_fatal_signal(path_.c_str(), slot_);
        if (fd_ >= 0 && lock_new_file(fd_, path_.c_str())) {
            created_ = true;
            return;
        }
        if (fd_ >= 0) {
            // Taken by another run's sweep: the name is no longer ours to remove.
            close_descriptor();
            // Resetting slot_ keeps the next attempt, or the destructor, from working with an
            // entry already given up.
            keep_on_fatal_signal(std::exchange(slot_, -1));
            continue;
        }
        // Only a name that already exists is worth another try. On other errors the constructor
        // leaves created_ false although path_ is already set.
        if (errno != EEXIST) return;
    }
}

temporary_file::~temporary_file() {
    close_descriptor();
    if (!created_) return;
    // Unlinked before the slot is released: in the reverse order a signal in between would leave
    // the file behind.
    unlink(path_.c_str());
    keep_on_fatal_signal(slot_);
}

bool temporary_file::write_all(std::string_view text) {
    return write_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool temporary_file::write_all(const std::uint8_t* data, std::size_t size) {
    return ::write_all(fd_, data, size);
}

bool temporary_file::close_descriptor() {
    const bool closed = fd_ < 0 || close(fd_) == 0;
    // Cleared even when close failed, so the number is never closed twice; a second call therefore
    // returns true and the failure is reported once.
    fd_ = -1;
    return closed;
}

bool temporary_file::rename_to(const std::string& target, bool replace) {
    if (!created_) return false;
    const int renamed =
        replace ? rename(path_.c_str(), target.c_str()) : rename_no_replace(path_, target);
    // After a failed rename the object still owns the file and removes it when it ends.
    if (renamed != 0) return false;
    // Renamed first: a signal in between finds nothing to remove rather than removing nothing.
    created_ = false;
    keep_on_fatal_signal(slot_);
    slot_ = -1;
    return true;
}
