#include <unistd.h>

#include <cstdio>

#include "crypto.h"
#include "pads.h"
#include "util.h"

namespace {

constexpr std::size_t STDIN_CHUNK = 65536;

}  // namespace

int has_stdin_data() {
    return isatty(STDIN_FILENO) ? 0 : 1;
}

// Every byte is kept, NUL bytes too: a piped message is never cut short without notice.
std::optional<std::string> read_stdin_text() {
    std::string text;
    char chunk[STDIN_CHUNK];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, got);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> checksum_from_pad_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (base.size() < PAD_FILE_NAME_LENGTH || base.find(".pad") == std::string_view::npos)
        return std::nullopt;
    return std::string(base.substr(0, CHECKSUM_HEX_LENGTH));
}

int pipe_mode(int /*argc*/, char** /*argv*/, std::string_view text) {
    const auto path = get_default_pad_path();
    if (!path) {
        std::fprintf(stderr, "Error: No default pad configured for pipe mode\n");
        std::fprintf(stderr, "Configure a default pad in ~/.otp/otp.conf\n");
        return 1;
    }
    const auto checksum =
        ::access(path->c_str(), R_OK) == 0 ? checksum_from_pad_path(*path) : std::nullopt;
    if (!checksum) {
        std::fprintf(stderr, "Error: Default pad not found or invalid: %s\n",
                     printable_text(*path).c_str());
        return 1;
    }
    return encrypt_text(checksum->c_str(), text);
}
