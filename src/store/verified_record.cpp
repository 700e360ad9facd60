// The verified-checksum record: lets an operation skip reading a pad whose file is provably the
// one whose content last matched its checksum.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "format/checksum_fold.h"
#include "base/fileio.h"
#include "base/temporary_file.h"
#include "base/atomic_output.h"
#include "store/verified_record.h"
#include "store/user_dirs.h"

namespace {

// A cache, not a guard against reuse: one place is enough, the real user's own.
std::string primary_data_directory() {
    const std::vector<std::string> dirs = user_data_directories();
    return dirs.empty() ? std::string() : dirs.front();
}

constexpr const char* VERIFIED_RECORD_DIR = "/verified";
// Longer than any record this program writes: a longer file is not one of its records.
constexpr std::size_t RECORD_CAPACITY = 256;

// One line naming the checksum, so a record renamed under another checksum vouches for nothing.
std::string format_identity(std::string_view checksum, const struct stat& st) {
    char line[RECORD_CAPACITY];
    const int n = std::snprintf(
        line, sizeof line, "%.*s %llu %llu %lld %lld.%09ld %lld.%09ld\n",
        static_cast<int>(checksum.size()), checksum.data(),
        static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
        static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
        st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return n > 0 && static_cast<std::size_t>(n) < sizeof line ? std::string(line, n) : "";
}

// The record directory, opened without following a link in its last step; it must be the
// user's own private directory.
unique_fd open_record_dir(bool create) {
    const std::string data = primary_data_directory();
    if (data.empty()) return unique_fd{};
    if (create) {
        ::mkdir(data.c_str(), 0700);
        ::mkdir((data + VERIFIED_RECORD_DIR).c_str(), 0700);
    }
    unique_fd dir(::open((data + VERIFIED_RECORD_DIR).c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0022) != 0)
        return unique_fd{};
    return dir;
}

bool read_record(int dir, const std::string& name, std::string& content) {
    unique_fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size >= static_cast<off_t>(RECORD_CAPACITY))
        return false;
    std::uint8_t buffer[RECORD_CAPACITY];
    const read_result got = read_fully(fd.get(), buffer, sizeof buffer);
    if (got.failed || got.count == sizeof buffer) return false;
    content.assign(reinterpret_cast<const char*>(buffer), got.count);
    return true;
}

// ".<checksum>.<unguessable>.tmp": a record being written, or one a killed process left;
// nothing else, so a user's own ".notes.tmp" there stays.
bool is_temporary_record_name(std::string_view name) {
    constexpr std::size_t STEM = 1 + CHECKSUM_HEX_LENGTH + 1;
    return name.size() > STEM && name.front() == '.' && name[STEM - 1] == '.' &&
           is_valid_pad_checksum(name.substr(1, CHECKSUM_HEX_LENGTH)) &&
           is_temporary_file_name(name, name.substr(0, STEM), ".tmp");
}

// A fresh file, synced, then renamed over the record: readers see one whole record.
void replace_record(const std::string& dir, const std::string& name, const std::string& text) {
    remove_unlocked_files(dir.c_str(), is_temporary_record_name);
    temporary_file temp(dir.c_str(), ("." + name + ".").c_str(), ".tmp");
    if (!temp.created() || !temp.write_all(text) || ::fsync(temp.descriptor()) != 0) return;
    // Renamed while the lock still keeps other runs' sweeps off it.
    if (!temp.rename_to(dir + "/" + name)) return;
    temp.close_descriptor();
    sync_directory(dir.c_str());
}

}  // namespace

std::string verified_record_path(std::string_view checksum) {
    return primary_data_directory() + VERIFIED_RECORD_DIR + "/" + std::string(checksum);
}

bool verified_record_matches(std::string_view checksum, const struct stat& identity) {
    if (!is_valid_pad_checksum(checksum) || !S_ISREG(identity.st_mode)) return false;
    const unique_fd dir = open_record_dir(false);
    std::string content;
    if (!dir || !read_record(dir.get(), std::string(checksum), content)) return false;
    const std::string expected = format_identity(checksum, identity);
    return !expected.empty() && content == expected;
}

void write_verified_record(std::string_view checksum, const struct stat& identity) {
    if (!is_valid_pad_checksum(checksum) || !S_ISREG(identity.st_mode)) return;
    const std::string text = format_identity(checksum, identity);
    const unique_fd dir = open_record_dir(true);
    if (text.empty() || !dir) return;
    replace_record(primary_data_directory() + VERIFIED_RECORD_DIR, std::string(checksum), text);
}

void remove_verified_record(std::string_view checksum) {
    if (!is_valid_pad_checksum(checksum)) return;
    const unique_fd dir = open_record_dir(false);
    if (dir) ::unlinkat(dir.get(), std::string(checksum).c_str(), 0);
}
