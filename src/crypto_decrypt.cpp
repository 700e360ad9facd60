// Message decryption: an armor block from an argument, a pipe, the keyboard or a file,
// decrypted with the pad its checksum names. The state file is never read or written.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "crypto.h"
#include "pads.h"
#include "state.h"
#include "util.h"

namespace {

constexpr std::size_t REPLY_CAPACITY = 10;  // a reply of up to 9 characters
constexpr std::string_view ARMORED_SUFFIX = ".otp.asc";
constexpr std::string_view DECRYPTED_SUFFIX = ".decrypted";

// The line buffer that getline grows.
struct getline_buffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    getline_buffer() = default;
    getline_buffer(const getline_buffer&) = delete;
    getline_buffer& operator=(const getline_buffer&) = delete;
    ~getline_buffer() { std::free(data); }
};

template <typename Buffer>
void wipe(Buffer& buffer) {
    if (!buffer.empty()) explicit_bzero(buffer.data(), buffer.size());
}

bool is_text_mode(int mode) {
    return mode == DECRYPT_INTERACTIVE_TEXT || mode == DECRYPT_QUIET_TEXT;
}

// Quiet text mode keeps standard output for the plaintext alone.
std::FILE* message_stream(int mode) {
    return mode == DECRYPT_QUIET_TEXT ? stderr : stdout;
}

struct parsed_block {
    std::string checksum;
    std::uint64_t offset = 0;
    std::string body;
};

// The whole file, however long; nullopt after its message.
std::optional<std::string> read_armored_file(const std::string& path) {
    unique_file in(std::fopen(path.c_str(), "rb"));
    if (!in) {
        std::printf("Error: Cannot open input file %s\n", printable_text(path).c_str());
        return std::nullopt;
    }
    try {
        std::string text;
        char chunk[65536];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;)
            text.append(chunk, got);
        if (std::ferror(in.get())) {
            std::printf("Error: Cannot open input file %s\n", printable_text(path).c_str());
            return std::nullopt;
        }
        return text;
    } catch (const std::bad_alloc&) {
        std::printf("Error: Memory allocation failed\n");
        return std::nullopt;
    }
}

// Lines of any length up to the one holding the END line, or to the end of input.
std::string read_block_from_stdin() {
    std::string block;
    getline_buffer line;
    for (ssize_t got; (got = ::getline(&line.data, &line.capacity, stdin)) > 0;) {
        const std::string_view text(line.data, static_cast<std::size_t>(got));
        block.append(text);
        if (text.find(ARMOR_END_LINE) != std::string_view::npos) break;
    }
    return block;
}

// Step 1: the block, parsed; nullopt after its message.
std::optional<parsed_block> obtain_block(std::optional<std::string_view> source, int mode) {
    parsed_block block;
    if (!is_text_mode(mode)) {
        auto text = read_armored_file(std::string(source.value_or("")));
        if (!text) return std::nullopt;
        const int parsed = parse_ascii_message(*text, block.checksum, block.offset, block.body);
        wipe(*text);
        if (parsed != 0) {
            std::printf("Error: Invalid ASCII armored format in file\n");
            return std::nullopt;
        }
        if (mode == DECRYPT_VERBOSE_FILE) std::printf("Decrypting ASCII armored file...\n");
        return block;
    }
    std::string typed;
    if (!source) {
        if (mode == DECRYPT_INTERACTIVE_TEXT) {
            std::printf("Enter encrypted message (paste the full ASCII armor block):\n");
            std::fflush(stdout);
        }
        typed = read_block_from_stdin();
    }
    const std::string_view text = source ? *source : std::string_view(typed);
    if (parse_ascii_message(text, block.checksum, block.offset, block.body) != 0) {
        std::fprintf(message_stream(mode),
                     "Error: Invalid message format - missing BEGIN header\n");
        return std::nullopt;
    }
    return block;
}

// Step 2: the pad's path; a value that is not a checksum is never made into a path.
std::optional<std::string> find_required_pad(const std::string& checksum, int mode) {
    if (is_valid_pad_checksum(checksum)) {
        std::string path = get_pad_path(checksum).pad_path;
        if (::access(path.c_str(), R_OK) == 0) {
            if (refuse_special_pad_file(path) != 0) return std::nullopt;
            return path;
        }
    }
    std::fprintf(message_stream(mode), "Error: Required pad not found: %s\n",
                 printable_text(checksum).c_str());
    if (mode == DECRYPT_INTERACTIVE_TEXT || mode == DECRYPT_VERBOSE_FILE) {
        std::printf("Available pads:\n");
        select_pad_interactive("Available pads:", "Available pads (press Enter to continue)", 0, 0);
    }
    return std::nullopt;
}

bool user_continues_despite_mismatch(const std::string& checksum) {
    std::printf("Warning: Pad integrity check failed!\n");
    std::printf("Expected: %s\n", printable_text(checksum).c_str());
    std::printf("Continue anyway? (y/N): ");
    std::fflush(stdout);
    const auto reply = read_reply(REPLY_CAPACITY - 1);
    if (!reply || reply->empty()) return false;
    return (*reply)[0] == 'y' || (*reply)[0] == 'Y';
}

// Step 3: 0 when decryption may go on.
int check_pad(const std::string& pad_path, const std::string& checksum, int mode) {
    const int result = validate_pad_integrity(pad_path.c_str(), checksum.c_str());
    std::FILE* out = message_stream(mode);
    if (result == 3) {
        if (mode == DECRYPT_QUIET_TEXT) {
            std::fprintf(out, "Error: Pad integrity check failed!\n");
            return 1;
        }
        if (mode == DECRYPT_INTERACTIVE_TEXT && !user_continues_despite_mismatch(checksum)) {
            std::printf("Decryption aborted.\n");
            return 1;
        }
        return 0;
    }
    if (result != 0) {
        std::fprintf(out, "Error: Cannot verify pad integrity\n");
        return 1;
    }
    if (mode == DECRYPT_INTERACTIVE_TEXT || mode == DECRYPT_VERBOSE_FILE)
        std::printf("Pad integrity: VERIFIED\n");
    return 0;
}

// Steps 4 to 6: the plaintext in place of the decoded body.
std::optional<std::vector<std::uint8_t>> decrypt_body(const parsed_block& block, int mode) {
    std::FILE* out = message_stream(mode);
    auto data = custom_base64_decode(block.body);
    if (!data) {
        std::fprintf(out, "Error: Invalid base64 data\n");
        return std::nullopt;
    }
    std::vector<std::uint8_t> pad;
    if (load_pad_data(block.checksum, block.offset, data->size(), pad) != 0) {
        std::fprintf(out, "Error: Cannot load pad data\n");
        return std::nullopt;
    }
    // An empty body has no buffers to hand over, and nothing to decrypt.
    const int xored = data->empty() ? 0
                                    : universal_xor_operation(data->data(), data->size(),
                                                              pad.data(), data->data());
    wipe(pad);
    if (xored != 0) {
        std::fprintf(out, "Error: Decryption operation failed\n");
        return std::nullopt;
    }
    return data;
}

// The source path cut at its first ".otp.asc", else with ".decrypted" appended; nullopt when
// that does not fit.
std::optional<std::string> derived_output_path(std::string_view source) {
    std::string path(source);
    const std::size_t suffix = path.find(ARMORED_SUFFIX);
    if (suffix != std::string::npos)
        path.resize(suffix);
    else
        path.append(DECRYPTED_SUFFIX);
    if (!derived_output_name_fits(path)) return std::nullopt;
    return path;
}

// The output appears whole or not at all.
int write_output_file(const std::string& path, const std::vector<std::uint8_t>& plaintext) {
    atomic_output_file output(path);
    if (!output.created()) {
        std::printf("Error: Cannot create output file %s\n", printable_text(path).c_str());
        return 1;
    }
    if (!output.write_all(plaintext) || !output.commit()) {
        std::printf("Error: Cannot write decrypted data\n");
        return 1;
    }
    std::printf("File decrypted successfully: %s\n", printable_text(path).c_str());
    std::printf("Note: ASCII format does not preserve original filename/permissions\n");
    return 0;
}

// Every byte is printed, NUL bytes too, so the plaintext comes out as it went in.
int print_plaintext(const std::vector<std::uint8_t>& plaintext, int mode) {
    if (mode != DECRYPT_QUIET_TEXT) std::printf("Decrypted: ");
    std::fwrite(plaintext.data(), 1, plaintext.size(), stdout);
    std::putchar('\n');
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(message_stream(mode), "Error: Cannot write decrypted data\n");
        return 1;
    }
    return 0;
}

}  // namespace

int universal_decrypt(std::optional<std::string_view> source, const char* output_path, int mode) {
    if (!is_text_mode(mode) && !source) return 1;
    const auto block = obtain_block(source, mode);
    if (!block) return 1;
    const auto pad_path = find_required_pad(block->checksum, mode);
    if (!pad_path) return 1;
    if (check_pad(*pad_path, block->checksum, mode) != 0) return 1;
    auto plaintext = decrypt_body(*block, mode);
    if (!plaintext) return 1;
    int result;
    if (mode == DECRYPT_FILE_OUTPUT) {
        const auto path =
            output_path ? std::optional<std::string>(output_path) : derived_output_path(*source);
        result = path ? write_output_file(*path, *plaintext) : 1;
    } else
        result = print_plaintext(*plaintext, mode);
    wipe(*plaintext);
    return result;
}

int decrypt_text(const char* /*first_argument*/, std::optional<std::string_view> message) {
    const int mode = get_interactive_mode() ? DECRYPT_INTERACTIVE_TEXT : DECRYPT_QUIET_TEXT;
    return universal_decrypt(message, nullptr, mode);
}

int decrypt_ascii_file(const char* input_path, const char* output_path) {
    if (input_path == nullptr) return 1;
    return universal_decrypt(std::string_view(input_path), output_path, DECRYPT_FILE_OUTPUT);
}
