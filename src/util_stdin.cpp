/*
 * Encrypts a message piped into the program with the default pad. The text is read into a bounded
 * buffer beside a count of its true length, the pad's checksum is taken from the file name in the
 * preferences, and both go to encrypt_text. The count, not the buffer size, decides whether the
 * message is too long.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto.h"
#include "pads.h"
#include "util.h"

namespace {

constexpr std::size_t STDIN_CHUNK = 65536;

}  // namespace

int has_stdin_data() {
    // Anything but a terminal counts, even an empty file or pipe; whether there are bytes is found
    // out by reading.
    return isatty(STDIN_FILENO) ? 0 : 1;
}

// Every byte is kept, NUL bytes too, but only as many as a message can hold: the rest is
// counted, and the reading stops once it is known to be too long.
std::optional<stdin_text> read_stdin_text() {
    stdin_text input;
    char chunk[STDIN_CHUNK];
    bool line_feed_last = false;
    for (std::size_t got; input.length <= MESSAGE_COUNT_LIMIT &&
                          (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
        // The text never exceeds the limit plus one, so the subtraction cannot wrap. The extra
        // byte leaves room for a final line feed after a message of full length.
        const std::size_t keep = std::min(got, MESSAGE_MAX_LENGTH + 1 - input.text.size());
        input.text.append(chunk, keep);
        input.length += got;
        line_feed_last = chunk[got - 1] == '\n';
    }
    // Wipes the plaintext from the stack; unlike memset, this call is not optimised away.
    explicit_bzero(chunk, sizeof chunk);
    if (input.length > MESSAGE_COUNT_LIMIT) return input;
    // Drops one final line feed only: "hi\n" becomes 2 bytes, and a lone line feed becomes empty
    // and returns nullopt.
    if (line_feed_last) --input.length;
    if (input.text.size() > input.length) input.text.resize(input.length);
    if (input.length == 0) return std::nullopt;
    return input;
}

// Works on the name alone and does not open the file.
std::optional<std::string> checksum_from_pad_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (base.size() < PAD_FILE_NAME_LENGTH || base.find(".pad") == std::string_view::npos)
        return std::nullopt;
    return std::string(base.substr(0, CHECKSUM_HEX_LENGTH));
}

int pipe_mode(int /*argc*/, char** /*argv*/, const stdin_text& input) {
    const auto path = get_default_pad_path();
    if (!path) {
        std::fprintf(stderr, "Error: No default pad configured for pipe mode\n");
        std::fprintf(stderr, "Configure a default pad in ~/.otp/otp.conf\n");
        return 1;
    }
    // An unreadable pad and an unsuitable name both leave no checksum and share one error.
    const auto checksum =
        ::access(path->c_str(), R_OK) == 0 ? checksum_from_pad_path(*path) : std::nullopt;
    if (!checksum) {
        std::fprintf(stderr, "Error: Default pad not found or invalid: %s\n",
                     printable_text(*path).c_str());
        return 1;
    }
    // Must come before encryption, because the text of an overlong message has been cut.
    if (input.length > MESSAGE_MAX_LENGTH) return report_message_too_long(input.length);
    return encrypt_text(checksum->c_str(), std::string_view(input.text));
}
