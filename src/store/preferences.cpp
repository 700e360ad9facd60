// The preferences file "~/.otp/otp.conf" and the default pad it remembers.
#include "store/preferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_output.h"
#include "base/fileio.h"
#include "base/printable.h"
#include "base/session.h"
#include "store/pad_files.h"
#include "store/user_dirs.h"

namespace {

constexpr std::size_t PREF_VALUE_CAPACITY = 1024;  // stored path: 1023 characters and the NUL
constexpr std::size_t PREF_LINE_CAPACITY = 1024;   // lines are read 1023 characters at a time
constexpr std::size_t PATH_CAPACITY = 1024;
constexpr std::size_t CWD_CAPACITY = 512;
constexpr const char* DEFAULT_PAD_KEY = "default_pad";
constexpr const char* AUTHENTICATION_KEY = "authentication";
constexpr std::string_view AUTHENTICATION_ON = "yes";
constexpr const char* PADS_DIRECTORY_KEY = "pads_directory";
// More than any preferences file holds; the rest of a larger file is not read.
constexpr std::size_t PREF_FILE_LIMIT = std::size_t{1} << 20;

char default_pad_path[PREF_VALUE_CAPACITY] = "";
bool authentication_on = false;
std::string pads_directory;  // empty: none set
// Named in the warning about a value that is no switch.
constexpr const char* DEFAULT_PREFERENCES_SHOWN = "~/.otp/otp.conf";
std::string preferences_source = DEFAULT_PREFERENCES_SHOWN;

void store_default(const char* value) {
    if (value == nullptr) value = "";
    std::strncpy(default_pad_path, value, PREF_VALUE_CAPACITY - 1);
    default_pad_path[PREF_VALUE_CAPACITY - 1] = '\0';
}

std::string preferences_file(const std::string& dir) {
    return dir + "/otp.conf";
}

// 0 when the directory exists or was created.
int ensure_preferences_dir(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return 0;
    return mkdir(dir.c_str(), 0755) == 0 ? 0 : 1;
}

std::string_view skip_blanks(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// Without its trailing blanks, tabs and carriage returns.
std::string_view trim_end(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t\r");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

// A switch as people write one; anything else leaves it off, said on every run.
void set_authentication(std::string_view value) {
    for (std::string_view on : {"yes", "true", "on", "1"})
        if (equals_ignoring_case(value, on)) return void(authentication_on = true);
    authentication_on = false;
    for (std::string_view off : {"no", "false", "off", "0"})
        if (equals_ignoring_case(value, off)) return;
    std::fprintf(message_stream(),
                 "Warning: Unknown value '%s' for authentication in %s; authentication is off\n",
                 printable_text(std::string(value)).c_str(),
                 printable_text(preferences_source).c_str());
}

void parse_preference_line(char* line) {
    line[std::strcspn(line, "\n")] = '\0';
    if (line[0] == '\0' || line[0] == '#') return;
    const std::string_view text = line;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = skip_blanks(text.substr(0, eq));
    const std::string_view value = skip_blanks(text.substr(eq + 1));
    if (trim_end(key) == AUTHENTICATION_KEY) set_authentication(trim_end(value));
    if (trim_end(key) == PADS_DIRECTORY_KEY) pads_directory = trim_end(value);
    if (key != DEFAULT_PAD_KEY) return;
    store_default(std::string(value).c_str());
}

void parse_preferences(std::FILE* file) {
    char line[PREF_LINE_CAPACITY];
    while (std::fgets(line, sizeof line, file) != nullptr) parse_preference_line(line);
}

void take_preferences_from(std::string_view text) {
    store_default(nullptr);
    authentication_on = false;
    pads_directory.clear();
    if (text.empty()) return;
    std::string copy(text);
    if (unique_file file{fmemopen(copy.data(), copy.size(), "r")}) parse_preferences(file.get());
}

enum class pref_file { READ, MISSING, REFUSED };

// Opened without blocking and read no further than its size, so a FIFO or a device put in
// its place can neither hang the start nor feed it endlessly.
pref_file read_preferences_file(const std::string& path, std::string& text) {
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return pref_file::MISSING;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return pref_file::REFUSED;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), PREF_FILE_LIMIT));
    const read_result got =
        read_fully(fd.get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    text.resize(got.count);
    return pref_file::READ;
}

// True when path is missing or, through its links, a regular file: nothing else is replaced.
bool replaceable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// The absolute path of a pad file name in the pads directory; empty when it does not fit.
std::string absolute_pad_path(const char* pads_dir, const char* name) {
    char cwd[CWD_CAPACITY];
    std::string path;
    if (pads_dir[0] == '/' || getcwd(cwd, sizeof cwd) == nullptr)
        path = std::string(pads_dir) + "/" + name;
    else
        path = std::string(cwd) + "/" + pads_dir + "/" + name;
    return path.size() < PATH_CAPACITY ? path : std::string{};
}

// First run: the first pad the pads directory yields becomes the default.
void choose_first_run_default() {
    const char* pads_dir = get_current_pads_dir();
    unique_dir dir(opendir(pads_dir));
    if (!dir) return;
    while (const dirent* entry = readdir(dir.get())) {
        if (!is_pad_file_name(entry->d_name)) continue;
        const std::string path = absolute_pad_path(pads_dir, entry->d_name);
        if (path.empty()) continue;
        store_default(path.c_str());
        dir.reset();
        save_preferences();
        return;
    }
}

}  // namespace

// Every per-user directory's file is read: a default pad or pads directory set under HOME wins
// over the real user's, and authentication is on when either file turns it on, so that
// changing HOME can never turn it off.
int load_preferences() {
    store_default(nullptr);
    authentication_on = false;
    pads_directory.clear();
    const std::vector<std::string> dirs = user_data_directories();
    if (dirs.empty()) return 1;
    std::string chosen_default, chosen_pads_directory;
    bool authentication = false, found_any = false, refused = false;
    for (const std::string& dir : dirs) {
        std::string text;
        preferences_source = preferences_file(dir);
        const pref_file found = read_preferences_file(preferences_source, text);
        refused = refused || found == pref_file::REFUSED;
        if (found != pref_file::READ) continue;
        found_any = true;
        take_preferences_from(text);
        if (default_pad_path[0] != '\0') chosen_default = default_pad_path;
        if (!pads_directory.empty()) chosen_pads_directory = pads_directory;
        authentication = authentication || authentication_on;
    }
    store_default(chosen_default.c_str());
    pads_directory = chosen_pads_directory;
    authentication_on = authentication;
    if (refused) return 1;
    if (found_any) return 0;
    if (ensure_preferences_dir(dirs.front()) != 0) return 1;
    choose_first_run_default();
    return 0;
}

namespace {

// Written like a state file: a new file beside the old one, flushed and renamed over it, so
// a full disk or a crash leaves the old file as it was.
int save_preferences_in(const std::string& dir, const std::string& text) {
    if (ensure_preferences_dir(dir) != 0) return 1;
    const std::string path = preferences_file(dir);
    if (!replaceable(path)) return 1;
    atomic_output_file file(path);
    if (!file.created() || file.is_stream()) return 1;
    return file.write_all(text) && file.commit() ? 0 : 1;
}

}  // namespace

// Saved in every per-user directory, so that the next run finds the same preferences whichever
// HOME it has; the real user's own file decides the result.
int save_preferences() {
    const std::vector<std::string> dirs = user_data_directories();
    if (dirs.empty()) return 1;
    std::string text =
        "# OTP Preferences File\n"
        "# This file is automatically generated and updated by the OTP program\n"
        "\n";
    if (default_pad_path[0] != '\0') text += std::string("default_pad=") + default_pad_path + "\n";
    if (authentication_on) text += std::string(AUTHENTICATION_KEY) + "=yes\n";
    if (!pads_directory.empty())
        text += std::string(PADS_DIRECTORY_KEY) + "=" + pads_directory + "\n";
    const int result = save_preferences_in(dirs.front(), text);
    for (std::size_t i = 1; i < dirs.size(); ++i) save_preferences_in(dirs[i], text);
    return result;
}

void load_preferences_from_text(std::string_view text) {
    preferences_source = DEFAULT_PREFERENCES_SHOWN;
    take_preferences_from(text);
}

std::optional<std::string> get_default_pad_path() {
    if (default_pad_path[0] == '\0') return std::nullopt;
    return std::string(default_pad_path);
}

int set_default_pad_path(const char* path) {
    if (path == nullptr || path[0] == '\0') return set_preference(DEFAULT_PAD_KEY, nullptr);
    char cwd[CWD_CAPACITY];
    if (path[0] == '/' || getcwd(cwd, sizeof cwd) == nullptr)
        return set_preference(DEFAULT_PAD_KEY, path);
    const std::string absolute = std::string(cwd) + "/" + path;
    return set_preference(DEFAULT_PAD_KEY, absolute.c_str());
}

std::optional<std::string> get_preference(const char* key) {
    if (key != nullptr && std::strcmp(key, AUTHENTICATION_KEY) == 0)
        return authentication_on ? std::optional<std::string>(AUTHENTICATION_ON) : std::nullopt;
    if (key == nullptr || std::strcmp(key, DEFAULT_PAD_KEY) != 0) return std::nullopt;
    return get_default_pad_path();
}

int set_preference(const char* key, const char* value) {
    if (key != nullptr && std::strcmp(key, AUTHENTICATION_KEY) == 0) {
        authentication_on = value != nullptr && value == AUTHENTICATION_ON;
        return save_preferences();
    }
    if (key == nullptr || std::strcmp(key, DEFAULT_PAD_KEY) != 0) return 1;
    store_default(value);
    return save_preferences();
}

bool authentication_required() {
    return authentication_on;
}

std::optional<std::string> get_pads_directory_preference() {
    if (pads_directory.empty()) return std::nullopt;
    return pads_directory;
}
