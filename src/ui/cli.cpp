#include "ui/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/encrypt.h"
#include "ops/handover.h"
#include "ops/decrypt.h"
#include "format/armor_reader.h"
#include "store/generate.h"
#include "store/pad_list.h"
#include "otp_version.h"
#include "base/printable.h"
#include "store/preferences.h"
#include "base/size.h"
#include "base/fileio.h"

namespace {

constexpr std::size_t STDIN_CHUNK = 65536;

}  // namespace

int has_stdin_data() {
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
        const std::size_t keep = std::min(got, MESSAGE_MAX_LENGTH + 1 - input.text.size());
        input.text.append(chunk, keep);
        input.length += got;
        line_feed_last = chunk[got - 1] == '\n';
    }
    wipe(chunk, sizeof chunk);
    if (input.length > MESSAGE_COUNT_LIMIT) return input;
    if (line_feed_last) --input.length;
    if (input.text.size() > input.length) input.text.resize(input.length);
    if (input.length == 0) return std::nullopt;
    return input;
}

int pipe_mode(int /*argc*/, char** /*argv*/, const stdin_text& input) {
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
    if (input.length > MESSAGE_MAX_LENGTH) return report_message_too_long(input.length);
    return encrypt_text(checksum->c_str(), std::string_view(input.text));
}

namespace {

bool is_help(std::string_view arg) {
    return arg == "-h" || arg == "--h" || arg == "-help" || arg == "--help" || arg == "help";
}

int generate_command(int argc, char** argv) {
    if (argc != 3) {
        std::printf("Usage: %s generate|-g <size>\n", argv[0]);
        std::printf("Size examples: 1024, 1GB, 5TB, 512MB\n");
        return 1;
    }
    const std::uint64_t size = parse_size_string(argv[2]);
    if (size == 0) {
        std::printf("Error: Invalid size format\n");
        return 1;
    }
    return generate_pad(size, 1);
}

// The default pad's checksum for a command that names no pad; empty after its message.
std::string default_pad_checksum() {
    const auto path = get_default_pad_path();
    if (!path) {
        std::printf(
            "Error: No default pad configured. Specify pad explicitly or configure default "
            "pad.\n");
        return {};
    }
    auto checksum = checksum_from_pad_path(*path);
    if (!checksum) {
        std::fprintf(stderr, "Error: Default pad not found or invalid: %s\n",
                     printable_text(*path).c_str());
        return {};
    }
    return *checksum;
}

int encrypt_command(int argc, char** argv) {
    // A pad and a text on the command line leave standard input to the caller's script.
    if (argc != 4 && has_stdin_data()) {
        if (auto text = read_stdin_text()) return pipe_mode(argc, argv, *text);
    }
    if (argc > 4) {
        std::printf("Usage: %s encrypt|-e [pad_chksum_or_prefix] [text_to_encrypt]\n", argv[0]);
        return 1;
    }
    const char* pad = nullptr;
    std::optional<std::string_view> text;
    if (argc == 3 && get_default_pad_path())
        text = argv[2];
    else if (argc >= 3)
        pad = argv[2];
    if (argc == 4) text = argv[3];
    std::string default_checksum;
    if (pad == nullptr) {
        default_checksum = default_pad_checksum();
        if (default_checksum.empty()) return 1;
        pad = default_checksum.c_str();
    }
    return encrypt_text(pad, text);
}

bool is_regular_file(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int decrypt_command(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[2], "-o") == 0) {
        std::printf("Usage: %s decrypt|-d <input_file> [-o <output_file>]\n", argv[0]);
        return 1;
    }
    if (argc >= 6 || (argc == 5 && std::strcmp(argv[3], "-o") != 0)) {
        std::printf("Usage: %s decrypt|-d [encrypted_message|file] [-o output_file]\n", argv[0]);
        std::printf("       %s decrypt|-d [encrypted_message]  (pad info from message)\n", argv[0]);
        return 1;
    }
    if (argc == 5) return decrypt_file(argv[2], argv[4]);
    if (argc == 4) return decrypt_text(argv[2], std::string_view(argv[3]));
    if (argc == 3) {
        if (begins_armor_block(argv[2]))
            return decrypt_text(nullptr, std::string_view(argv[2]));
        if (std::strchr(argv[2], '.') != nullptr || is_regular_file(argv[2]))
            return decrypt_file(argv[2], nullptr);
        return decrypt_text(argv[2], std::nullopt);
    }
    // A piped block is read as it comes, never whole, whatever its size.
    return decrypt_text(nullptr, std::nullopt);
}

int file_command(int argc, char** argv) {
    if (argc < 4) {
        std::printf("Usage: %s -f <input_file> <pad_prefix> [-a] [-o <output_file>]\n", argv[0]);
        return 1;
    }
    int ascii = 0;
    const char* output = nullptr;
    // A later -o replaces an earlier one; a trailing -o and anything unknown are ignored.
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "-a") == 0)
            ascii = 1;
        else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
    }
    return encrypt_file(argv[3], argv[2], output, ascii);
}

int handover_command(int argc, char** argv) {
    const bool labelled = argc == 6 && std::strcmp(argv[4], "--label") == 0;
    if (argc != 4 && !labelled) {
        std::printf("Usage: %s handover <pad_prefix> <directory> [--label NAME]\n", argv[0]);
        return 1;
    }
    return hand_over_pad(argv[2], argv[3],
                         labelled ? std::optional<std::string>(argv[5]) : std::nullopt);
}

int label_command(int argc, char** argv) {
    if (argc != 4) {
        std::printf("Usage: %s label <pad_prefix> <name>\n", argv[0]);
        return 1;
    }
    const auto checksum = find_pad_by_prefix(argv[2]);
    if (!checksum) return 1;
    return label_pad(*checksum, argv[3]);
}

int list_command() {
    std::printf("Available pads:\n");
    std::vector<pad_list_entry> entries;
    if (scan_pad_list(0, entries) != 0) return 1;
    // The table is what the user came for; a reply typed at its prompt changes nothing.
    select_pad_interactive("Available pads:", "Select pad (or press Enter to exit)", 0, 0);
    return 0;
}

}  // namespace

void print_usage(const char* program) {
    std::printf("Ferrule - One Time Pad Implementation v%s\n", OTP_VERSION);
    std::printf("Built for testing entropy system\n");
    std::printf("Usage:\n");
    std::printf("  %s                                         - Interactive mode\n", program);
    std::printf("  %s generate|-g <size>                      - Generate new pad\n", program);
    std::printf("  %s encrypt|-e [pad_checksum_prefix] [text] - Encrypt text\n", program);
    std::printf("  %s decrypt|-d [encrypted_message]          - Decrypt message\n", program);
    std::printf("  %s -f <file> <pad_prefix> [-a] [-o <out>]  - Encrypt file\n", program);
    std::printf("  %s list|-l                                 - List available pads\n", program);
    std::printf("  %s handover <pad> <dir> [--label NAME]     - Hand over a copy of a pad\n",
                program);
    std::printf("  %s label <pad> <name>                      - Name a pad\n", program);
    std::printf("\n");
    std::printf("File Operations:\n");
    std::printf("  -f <file> <pad>     - Encrypt file (binary .otp format)\n");
    std::printf("  -f <file> <pad> -a  - Encrypt file (ASCII .otp.asc format)\n");
    std::printf("  -o <output>         - Specify output filename\n");
    std::printf("\n");
    std::printf("Short flags:\n");
    std::printf("  -g generate   -e encrypt   -d decrypt   -l list   -f file\n");
    std::printf("\n");
    std::printf("Examples:\n");
    std::printf("  %s -e 1a2b3c \"Hello world\"                  - Encrypt inline text\n", program);
    std::printf("  %s -f document.pdf 1a2b                     - Encrypt file (binary)\n", program);
    std::printf("  %s -f document.pdf 1a2b -a                  - Encrypt file (ASCII)\n", program);
    std::printf("  %s -f document.pdf 1a2b -o secret.otp       - Encrypt with custom output\n",
                program);
    std::printf("  %s -d \"-----BEGIN OTP MESSAGE-----...\"      - Decrypt message/file\n",
                program);
    std::printf("  %s -d encrypted.otp.asc                     - Decrypt ASCII file\n", program);
    std::printf("  %s -g 1GB                                   - Generate 1GB pad\n", program);
    std::printf("  %s -l                                       - List pads\n", program);
    std::printf("\n");
    std::printf("Size examples: 1GB, 5TB, 512MB, 2048 (bytes)\n");
    std::printf("Pad selection: Full chksum or prefix\n");
}

bool is_help_request(int argc, char** argv) {
    return argc >= 2 && is_help(argv[1]);
}

int command_line_mode(int argc, char** argv) {
    if (is_help_request(argc, argv)) {
        print_usage(argv[0]);
        return 0;
    }
    if (argc < 2) {
        if (auto text = read_stdin_text()) return pipe_mode(argc, argv, *text);
        print_usage(argv[0]);
        return 1;
    }
    const std::string_view command = argv[1];
    if (command == "generate" || command == "-g") return generate_command(argc, argv);
    if (command == "encrypt" || command == "-e") return encrypt_command(argc, argv);
    if (command == "decrypt" || command == "-d") return decrypt_command(argc, argv);
    if (command == "-f") return file_command(argc, argv);
    if (command == "list" || command == "-l") return list_command();
    if (command == "handover") return handover_command(argc, argv);
    if (command == "label") return label_command(argc, argv);
    print_usage(argv[0]);
    return 1;
}
