// The preferences parser on any file content: the text seam reads it as the file is read,
// and what is saved loads back unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_home.h"
#include "store/preferences.h"

namespace {

std::string home_dir;
std::string preferences_path;

// rmdir takes only empty directories, so the file goes first, then .otp, then the home itself.
void remove_home() {
    unlink(preferences_path.c_str());
    rmdir((home_dir + "/.otp").c_str());
    rmdir(home_dir.c_str());
}

// O_TRUNC drops the previous input's bytes, so a shorter text is never followed by an old tail.
void write_preferences_file(std::string_view text) {
    const int fd = open(preferences_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    FUZZ_CHECK(close(fd) == 0);
}

std::optional<std::string> load_from_file() {
    FUZZ_CHECK(load_preferences() == 0);
    return get_default_pad_path();
}

}  // namespace

// A private home with its preferences directory, so no real preferences are touched.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, so the string must stay writable.
    std::string home =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/otp_fuzz_home_XXXXXX";
    FUZZ_CHECK(mkdtemp(home.data()) != nullptr);
    home_dir = home;
    use_private_home(home_dir);
    const std::string dir = home_dir + "/.otp";
    FUZZ_CHECK(mkdir(dir.c_str(), 0700) == 0);
    preferences_path = dir + "/otp.conf";
    // Registered after the global strings are constructed, so at exit it runs before their
    // destructors and can still read the paths.
    std::atexit(remove_home);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    load_preferences_from_text(text);
    // Kept as the reference value for both file loads below.
    const std::optional<std::string> from_text = get_default_pad_path();
    if (from_text) {
        FUZZ_CHECK(from_text->size() < 1024);
        FUZZ_CHECK(from_text->find('\n') == std::string::npos);
        // Also rules out an empty path: "" gives npos and " a" gives 1, while "a b" gives 0.
        FUZZ_CHECK(from_text->find_first_not_of(" \t") == 0);
    }
    write_preferences_file(text);
    // Two empty optionals compare equal, so a text that sets no path must give none from the file
    // either.
    FUZZ_CHECK(load_from_file() == from_text);
    FUZZ_CHECK(save_preferences() == 0);
    FUZZ_CHECK(load_from_file() == from_text);
    return 0;
}
