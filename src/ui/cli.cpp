#include "ui/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/printable.h"
#include "base/session.h"
#include "base/size.h"
#include "format/armor_reader.h"
#include "ops/decrypt.h"
#include "ops/encrypt.h"
#include "ops/handover.h"
#include "otp_version.h"
#include "store/generate.h"
#include "store/pad_list.h"
#include "store/preferences.h"
#include "ui/pad_picker.h"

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
    // A terminal's Ctrl-D ends the input once: it is not read past.
    for (std::size_t got; input.length <= MESSAGE_COUNT_LIMIT && !std::feof(stdin) &&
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

// Where a file or a pad belongs, an argument beginning with '-' is a mistyped option.
bool is_option_like(std::string_view arg) {
    return arg.starts_with('-');
}

int unknown_option(const char* program, const char* arg) {
    std::fprintf(stderr, "Error: Unknown option: %s\n", printable_text(arg).c_str());
    print_usage(stderr, program);
    return 1;
}

// On a terminal, before the message is read to its end.
void print_typing_hint() {
    if (::isatty(STDIN_FILENO) == 1)
        std::fprintf(stderr, "Type or paste the message; end with Ctrl-D on a line of its own.\n");
}

int generate_command(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: %s generate|-g <size>\n", argv[0]);
        std::fprintf(stderr, "Size examples: 1024, 1GB, 5TB, 512MB\n");
        return 1;
    }
    const std::uint64_t size = parse_size_string(argv[2]);
    if (size == 0) {
        std::fprintf(stderr, "Error: Invalid size format\n");
        return 1;
    }
    return generate_pad(size, 1);
}

// The default pad's checksum for a command that names no pad; empty after its message.
std::string default_pad_checksum() {
    const auto path = get_default_pad_path();
    if (!path) {
        std::fprintf(stderr,
                     "Error: No default pad configured. Specify pad explicitly or configure "
                     "default pad.\n");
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

// The message from standard input, a terminal's typing included, to its end.
int encrypt_read_text(const std::string& pad) {
    print_typing_hint();
    const auto input = read_stdin_text();
    if (!input) {
        std::fprintf(stderr, "Error: No input provided\n");
        return 1;
    }
    if (input->length > MESSAGE_MAX_LENGTH) return report_message_too_long(input->length);
    return encrypt_text(pad.c_str(), std::string_view(input->text));
}

// One argument is the pad when it names exactly one pad, else the text for the default pad
// (or, with no default pad, the pad that is then not found).
int encrypt_command(int argc, char** argv) {
    if (argc > 4) {
        std::fprintf(stderr, "Usage: %s encrypt|-e [pad_chksum_or_prefix] [text_to_encrypt]\n",
                     argv[0]);
        return 1;
    }
    if (argc >= 3 && is_option_like(argv[2])) return unknown_option(argv[0], argv[2]);
    if (argc == 4) return encrypt_text(argv[2], std::string_view(argv[3]));
    if (argc == 3) {
        if (const auto named = pad_named_by(argv[2])) return encrypt_read_text(*named);
        // Without a default pad it can only be a pad: the lookup says why it is none.
        if (!get_default_pad_path()) {
            const auto found = find_pad_by_prefix(argv[2]);
            return found ? encrypt_read_text(*found) : 1;
        }
    }
    const std::string pad = default_pad_checksum();
    if (pad.empty()) return 1;
    if (argc == 3) return encrypt_text(pad.c_str(), std::string_view(argv[2]));
    return encrypt_read_text(pad);
}

bool is_regular_file(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int decrypt_usage(const char* program) {
    std::fprintf(stderr, "Usage: %s decrypt|-d [encrypted_message|file] [-o output_file]\n",
                 program);
    std::fprintf(stderr, "       %s decrypt|-d [encrypted_message]  (pad info from message)\n",
                 program);
    return 1;
}

// A message read from standard input, a terminal's typing included.
int decrypt_read_message() {
    print_typing_hint();
    // A piped block is read as it comes, never whole, whatever its size.
    return decrypt_text(nullptr, std::nullopt);
}

int decrypt_arguments(int argc, char** argv) {
    if (argc >= 3 && is_option_like(argv[2]) && !begins_armor_block(argv[2]) &&
        std::strcmp(argv[2], "-o") != 0)
        return unknown_option(argv[0], argv[2]);
    if (argc == 4 && std::strcmp(argv[2], "-o") == 0) {
        std::fprintf(stderr, "Usage: %s decrypt|-d <input_file> [-o <output_file>]\n", argv[0]);
        return 1;
    }
    if (argc == 5 && std::strcmp(argv[3], "-o") != 0 && is_option_like(argv[3]))
        return unknown_option(argv[0], argv[3]);
    if (argc >= 6 || (argc == 5 && std::strcmp(argv[3], "-o") != 0)) return decrypt_usage(argv[0]);
    if (argc == 5) return decrypt_file(argv[2], argv[4]);
    if (argc == 4) return decrypt_text(argv[2], std::string_view(argv[3]));
    if (argc == 3) {
        if (begins_armor_block(argv[2])) return decrypt_text(nullptr, std::string_view(argv[2]));
        if (std::strchr(argv[2], '.') != nullptr || is_regular_file(argv[2]))
            return decrypt_file(argv[2], nullptr);
    }
    return decrypt_read_message();
}

// The option comes first; the rest is read as it would be without it.
int decrypt_command(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[2]) != "--allow-unauthenticated")
        return decrypt_arguments(argc, argv);
    allow_unauthenticated_message();
    std::vector<char*> rest(argv, argv + argc);
    rest.erase(rest.begin() + 2);
    return decrypt_arguments(argc - 1, rest.data());
}

int file_command(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "Usage: %s -f <input_file> <pad_prefix> [-a] [-o <output_file>]\n",
                     argv[0]);
        return 1;
    }
    for (int i : {2, 3})
        if (is_option_like(argv[i])) return unknown_option(argv[0], argv[i]);
    int ascii = 0;
    const char* output = nullptr;
    // A later -o replaces an earlier one; a trailing -o and other words are ignored.
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "-a") == 0)
            ascii = 1;
        else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (std::strcmp(argv[i], "-o") != 0 && is_option_like(argv[i]))
            return unknown_option(argv[0], argv[i]);
    }
    return encrypt_file(argv[3], argv[2], output, ascii);
}

int handover_command(int argc, char** argv) {
    const bool labelled = argc == 6 && std::strcmp(argv[4], "--label") == 0;
    if (argc >= 3 && is_option_like(argv[2])) return unknown_option(argv[0], argv[2]);
    if (argc != 4 && !labelled) {
        std::fprintf(stderr, "Usage: %s handover <pad_prefix> <directory> [--label NAME]\n",
                     argv[0]);
        return 1;
    }
    return hand_over_pad(argv[2], argv[3],
                         labelled ? std::optional<std::string>(argv[5]) : std::nullopt);
}

int label_command(int argc, char** argv) {
    if (argc >= 3 && is_option_like(argv[2])) return unknown_option(argv[0], argv[2]);
    if (argc != 4) {
        std::fprintf(stderr, "Usage: %s label <pad_prefix> <name>\n", argv[0]);
        return 1;
    }
    const auto checksum = find_pad_by_prefix(argv[2]);
    if (!checksum) return 1;
    return label_pad(*checksum, argv[3]);
}

// A terminal may pick from the table, though the choice changes nothing; a pipe or a script
// gets the table alone, without escapes, and nothing waits.
int list_command(int /*argc*/, char** /*argv*/) {
    std::vector<pad_list_entry> entries;
    if (scan_pad_list(0, entries) != 0) return 1;
    std::printf("Available pads:\n");
    if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
        select_listed_pad(entries, "Available pads:", "Select pad (or press Enter to exit)", 0, 0);
        return 0;
    }
    std::printf("\nAvailable pads:\n");
    if (entries.empty())
        std::printf("No pads found.\n");
    else
        print_pad_table(stdout, entries, ::isatty(STDOUT_FILENO) == 1);
    return 0;
}

int version_command(int /*argc*/, char** /*argv*/) {
    std::printf("otp %s\n", OTP_VERSION);
    return 0;
}

// The commands by their names; a new command is one more line.
struct command {
    std::string_view name, flag;
    int (*run)(int argc, char** argv);
};
constexpr command COMMANDS[] = {
    {"generate", "-g", generate_command}, {"encrypt", "-e", encrypt_command},
    {"decrypt", "-d", decrypt_command},   {"", "-f", file_command},
    {"list", "-l", list_command},         {"", "--version", version_command},
    {"handover", "", handover_command},   {"label", "", label_command},
};

const command* find_command(std::string_view word) {
    for (const command& c : COMMANDS)
        if ((!c.name.empty() && word == c.name) || (!c.flag.empty() && word == c.flag)) return &c;
    return nullptr;
}

}  // namespace

void print_usage(const char* program) {
    print_usage(stdout, program);
}

void print_usage(std::FILE* out, const char* program) {
    std::fprintf(out, "Ferrule - One Time Pad Implementation v%s\n", OTP_VERSION);
    std::fprintf(out, "Built for testing entropy system\n");
    std::fprintf(out, "Usage:\n");
    std::fprintf(out, "  %s                                         - Interactive mode\n", program);
    std::fprintf(out, "  %s generate|-g <size>                      - Generate new pad\n", program);
    std::fprintf(out, "  %s encrypt|-e [pad_checksum_prefix] [text] - Encrypt text\n", program);
    std::fprintf(out, "  %s decrypt|-d [encrypted_message]          - Decrypt message\n", program);
    std::fprintf(out, "  %s -f <file> <pad_prefix> [-a] [-o <out>]  - Encrypt file\n", program);
    std::fprintf(out, "  %s list|-l                                 - List available pads\n",
                 program);
    std::fprintf(out, "  %s handover <pad> <dir> [--label NAME]     - Hand over a copy of a pad\n",
                 program);
    std::fprintf(out, "  %s label <pad> <name>                      - Name a pad\n", program);
    std::fprintf(out, "\n");
    std::fprintf(out, "File Operations:\n");
    std::fprintf(out, "  -f <file> <pad>     - Encrypt file (binary .otp format)\n");
    std::fprintf(out, "  -f <file> <pad> -a  - Encrypt file (ASCII .otp.asc format)\n");
    std::fprintf(out, "  -o <output>         - Specify output filename\n");
    std::fprintf(out, "\n");
    std::fprintf(out, "Short flags:\n");
    std::fprintf(out, "  -g generate   -e encrypt   -d decrypt   -l list   -f file\n");
    std::fprintf(out, "\n");
    std::fprintf(out, "Examples:\n");
    std::fprintf(out, "  %s -e 1a2b3c \"Hello world\"                  - Encrypt inline text\n",
                 program);
    std::fprintf(out, "  %s -f document.pdf 1a2b                     - Encrypt file (binary)\n",
                 program);
    std::fprintf(out, "  %s -f document.pdf 1a2b -a                  - Encrypt file (ASCII)\n",
                 program);
    std::fprintf(out,
                 "  %s -f document.pdf 1a2b -o secret.otp       - Encrypt with custom output\n",
                 program);
    std::fprintf(out, "  %s -d \"-----BEGIN OTP MESSAGE-----...\"      - Decrypt message/file\n",
                 program);
    std::fprintf(out, "  %s -d encrypted.otp.asc                     - Decrypt ASCII file\n",
                 program);
    std::fprintf(out, "  %s -g 1GB                                   - Generate 1GB pad\n",
                 program);
    std::fprintf(out, "  %s -l                                       - List pads\n", program);
    std::fprintf(out, "\n");
    std::fprintf(out, "Size examples: 1GB, 5TB, 512MB, 2048 (bytes)\n");
    std::fprintf(out, "Pad selection: Full chksum or prefix\n");
}

bool is_help_request(int argc, char** argv) {
    return argc >= 2 && is_help(argv[1]);
}

int command_line_mode(int argc, char** argv) {
    // Standard output carries the result alone; everything said about it goes to stderr.
    set_message_stream(stderr);
    // Progress is for a person watching a long run, never for a log.
    set_progress_threshold(
        ::isatty(STDERR_FILENO) == 1 ? LONG_WORK_BYTES : std::numeric_limits<std::uint64_t>::max());
    if (is_help_request(argc, argv)) {
        print_usage(argv[0]);
        return 0;
    }
    if (argc < 2) {
        if (auto text = read_stdin_text()) return pipe_mode(argc, argv, *text);
        print_usage(stderr, argv[0]);
        return 1;
    }
    if (const command* c = find_command(argv[1])) return c->run(argc, argv);
    return unknown_option(argv[0], argv[1]);
}
