// Temporary and atomic output files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fileio.h"

// Where temporary files that belong to no output go: the editor's and the file manager's,
// and ciphertext held while a tag is checked.
inline constexpr char TEMP_DIRECTORY[] = "/tmp";

// 16 random hexadecimal characters for a file name no other run can guess; empty on failure.
std::string unguessable_part();
// True when name is exactly stem, an unguessable part (16 lowercase hexadecimal characters) and
// suffix: the name of a temporary_file made with that stem and suffix, and of nothing else.
bool is_temporary_file_name(std::string_view name, std::string_view stem, std::string_view suffix);

// A file in a directory, named stem + an unguessable part + suffix, created exclusively (never
// through a link, never an existing file), private to the user (0600) and held under flock while
// its descriptor is open, so sweeps of what killed runs left pass it by; removed when the object
// ends or a fatal signal ends the program, unless renamed into place first. Every temporary file
// otp writes beside its output, pad, state file or record is one of these.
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
    bool write_all(const std::uint8_t* data, std::size_t size);
    // Closes the creating descriptor (releasing the lock); the file stays until the object ends.
    // False when close failed, which can mean lost data.
    bool close_descriptor();
    // The creating descriptor, -1 once closed.
    int descriptor() const { return fd_; }
    // Renames the file to target, replacing a file there, or with replace false never (errno
    // EEXIST then); from then on the object no longer removes it. False with errno set.
    bool rename_to(const std::string& target, bool replace = true);

   private:
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
    bool created_ = false;
};
