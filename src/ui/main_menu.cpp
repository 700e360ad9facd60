// The main menu and the encrypt and decrypt screens.
#include "ui/main_menu.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_output.h"
#include "ui/console.h"
#include "base/fileio.h"
#include "base/line_edit.h"
#include "base/printable.h"
#include "format/armor_reader.h"
#include "ops/decrypt.h"
#include "ops/encrypt.h"
#include "otp_version.h"
#include "store/pad_list.h"
#include "ui/editor.h"
#include "ui/message_input.h"
#include "ui/pad_picker.h"
#include "ui/pads_menu.h"
#include "ui/questions.h"

namespace {

constexpr std::size_t MENU_REPLY_CAPACITY = 9;
// Far above the message limit, so encrypt_text measures and refuses an overlong text instead of
// a silent cut encrypting only its start.
constexpr std::size_t EDITOR_TEXT_CAPACITY = std::size_t{1} << 20;
constexpr std::size_t PATH_CAPACITY = 512;           // input and output paths
constexpr std::size_t FIRST_LINE_CAPACITY = 1023;    // the first line of the decrypt prompt
constexpr std::size_t DEFAULT_NAME_CAPACITY = 1024;  // default output names
constexpr char OUTPUT_FILENAME_MESSAGE[] = "Output filename:";

int failed_to_read_input() {
    std::printf("Error: Failed to read input\n");
    return 1;
}

void open_screen(const char* title) {
    std::printf("\n");
    print_centered_header(title, 0);
}

void prompt(const char* text) {
    std::printf("%s", text);
    std::fflush(stdout);
}

// The number a reply starts with, as the format and type questions read it.
long reply_number(const std::string& reply) {
    return std::strtol(reply.c_str(), nullptr, 10);
}

// 1 binary, 2 ASCII; nullopt when input ended.
std::optional<int> ask_output_format() {
    std::printf("\nSelect output format:\n");
    std::printf(" 1. Binary (.otp) - preserves file permissions\n");
    std::printf(" 2. ASCII (.otp.asc) - text-safe format\n");
    prompt("Enter choice (1-2): ");
    const auto reply = read_reply(MENU_REPLY_CAPACITY);
    if (!reply) return std::nullopt;
    return reply_number(*reply) == 2 ? 1 : 0;
}

std::string encrypted_name(const std::string& input, int ascii) {
    return input + (ascii ? ".otp.asc" : ".otp");
}

std::optional<std::string> read_input_path() {
    prompt("Enter input file path: ");
    return read_reply(PATH_CAPACITY - 1);
}

// The typed path after no file manager gave one; nullopt when input ended.
std::optional<std::string> type_input_path() {
    std::printf("Falling back to manual file path entry.\n");
    return read_input_path();
}

// From a chosen, readable input file to the encryption; the default name is beside the
// input unless in_files_directory moves a bare name into the default file directory.
int encrypt_chosen_file(const std::string& input, bool in_files_directory) {
    if (::access(input.c_str(), R_OK) != 0) {
        std::printf("Error: File '%s' not found or cannot be read\n",
                    printable_text(input).c_str());
        return 1;
    }
    const auto checksum =
        select_pad_interactive("Select Pad for File Encryption", "Select pad (by prefix)", 0, 1);
    if (!checksum) {
        std::printf("File encryption cancelled.\n");
        return 1;
    }
    const auto ascii = ask_output_format();
    if (!ascii) return failed_to_read_input();
    // A cut name could be the input's own: refuse it rather than offer it.
    const std::string derived = encrypted_name(input, *ascii);
    if (!derived_output_name_fits(derived)) return 1;
    char default_name[DEFAULT_NAME_CAPACITY];
    if (in_files_directory)
        get_default_file_path(derived.c_str(), default_name);
    else
        copy_text_cut(default_name, derived);
    char output[PATH_CAPACITY];
    if (get_filename_with_default(OUTPUT_FILENAME_MESSAGE, default_name, output) != 0)
        return failed_to_read_input();
    if (!may_write_output(output)) {
        std::printf("File encryption cancelled.\n");
        return 1;
    }
    if (encrypt_file(checksum->c_str(), input.c_str(), output, *ascii) != 0) return 1;
    print_centered_header("File Encryption Complete", 1);
    return 0;
}

// The next menu screen clears the terminal, so an outcome waits for Enter before it.
void run_main_menu_action(int key) {
    const unsigned pauses = closing_pause_count();
    switch (key) {
        case 'T':
            handle_text_encrypt();
            break;
        case 'F':
            handle_file_encrypt();
            break;
        case 'D':
            handle_decrypt_menu();
            break;
        case 'P':
            // The pads menu keeps its actions' outcomes itself; only its own failure is left.
            if (handle_pads_menu() == 0) return;
            break;
        default:
            std::printf("Invalid choice. Please try again.\n");
            return;
    }
    pause_after_result(pauses);
}

}  // namespace

void show_main_menu() {
    std::printf("\n");
    print_centered_header("Main Menu - OTP v" OTP_VERSION, 0);
    std::printf("\n");
    std::printf(" \033[4mT\033[0mext encrypt\n");
    std::printf(" \033[4mF\033[0mile encrypt\n");
    std::printf(" \033[4mD\033[0mecrypt\n");
    std::printf(" \033[4mP\033[0mads\n");
    std::printf(" E\033[4mx\033[0mit\n");
    prompt("\nSelect option: ");
}

int interactive_mode() {
    std::printf("%s\n", std::string(35, '\n').c_str());
    for (;;) {
        show_main_menu();
        const auto reply = read_reply(MENU_REPLY_CAPACITY);
        const int key =
            reply && !reply->empty() ? std::toupper(static_cast<unsigned char>((*reply)[0])) : 0;
        if (!reply || key == 'X' || key == 'Q') {
            std::printf("Goodbye!\n");
            return 0;
        }
        run_main_menu_action(key);
    }
}

int handle_text_encrypt() {
    open_screen("Text Encrypt");
    // The message is not written only to find there is no pad to encrypt it with.
    std::vector<pad_list_entry> pads;
    if (scan_pad_list(0, pads) != 0 || pads.empty()) {
        std::printf("No pads available. Generate a pad first.\n");
        return 1;
    }
    std::vector<char> text(EDITOR_TEXT_CAPACITY);
    if (launch_text_editor(nullptr, text) != 0) {
        std::printf("Error: Could not launch text editor\n");
        return 1;
    }
    // The plaintext does not outlive the screen.
    const wipe_on_exit wiped(text.data(), text.size());
    if (text[0] == '\0') {
        std::printf("No text entered - canceling encryption\n");
        return 1;
    }
    const auto checksum =
        select_pad_interactive("Select Pad for Text Encryption", "Select pad (by prefix)", 0, 1);
    if (!checksum) {
        std::printf("Text encryption cancelled.\n");
        return 1;
    }
    return encrypt_text(checksum->c_str(), std::string_view(text.data()));
}

int handle_file_encrypt() {
    open_screen("File Encrypt");
    char chosen[PATH_CAPACITY];
    if (launch_file_manager(".", chosen) == 0) return encrypt_chosen_file(chosen, false);
    const auto typed = type_input_path();
    if (!typed) return failed_to_read_input();
    return encrypt_chosen_file(*typed, false);
}

namespace {

// A pasted block: its BEGIN line, then the rest as it is read, to the line holding the END
// line or the end of input.
int decrypt_pasted_block(const std::string& first_line) {
    std::printf("Continue pasting the message (end with -----END OTP MESSAGE-----):\n");
    std::fflush(stdout);
    return decrypt_text_continued(first_line + "\n", menu_decrypt_questions());
}

// The input path without its encrypted-file ending, or with ".decrypted" when it has none.
std::string decrypted_name(const std::string& input) {
    std::size_t cut = input.find(".otp.asc");
    if (cut == std::string::npos) cut = input.find(".otp");
    if (cut != std::string::npos) return input.substr(0, cut);
    return input + ".decrypted";
}

int decrypt_chosen_file(const std::string& input) {
    // A cut name could be the input's own: refuse it rather than offer it.
    const std::string derived = decrypted_name(input);
    if (!derived_output_name_fits(derived)) return 1;
    char default_name[DEFAULT_NAME_CAPACITY];
    get_default_file_path(derived.c_str(), default_name);
    char output[PATH_CAPACITY];
    if (get_filename_with_default(OUTPUT_FILENAME_MESSAGE, default_name, output) != 0)
        return failed_to_read_input();
    if (!may_write_output(output)) {
        std::printf("Decryption aborted.\n");
        return 1;
    }
    // Only a binary file's decryption closes with its own screen.
    const bool binary = is_binary_encrypted_file(input.c_str());
    if (decrypt_file(input.c_str(), output) != 0) return 1;
    if (binary) print_centered_header("File Decryption Complete", 1);
    return 0;
}

}  // namespace

int handle_decrypt_menu() {
    open_screen("Smart Decrypt");
    std::printf(
        "Enter encrypted data (paste ASCII armor), file path, or press Enter to browse files:\n");
    std::fflush(stdout);
    // Read whole, so that a pasted block keeps every byte of its first line.
    auto line = read_reply(SIZE_MAX);
    if (!line) return failed_to_read_input();
    if (begins_armor_block(*line))
        return decrypt_pasted_block(*line);
    if (line->size() > FIRST_LINE_CAPACITY) line->resize(FIRST_LINE_CAPACITY);
    if (line->empty()) {
        char input[PATH_CAPACITY];
        if (launch_file_manager(get_files_directory(), input) != 0) {
            std::printf("Error: Could not launch file manager\n");
            return 1;
        }
        return decrypt_chosen_file(input);
    }
    if (::access(line->c_str(), R_OK) == 0) return decrypt_chosen_file(*line);
    std::printf("Input not recognized as ASCII armor or valid file path.\n");
    return 1;
}

namespace {

// The input file by the file manager or typed; nullopt when input ended.
std::optional<std::string> choose_input_file() {
    std::printf("\nFile selection options:\n");
    std::printf(" 1. Type file path directly\n");
    std::printf(" 2. Use file manager\n");
    prompt("Enter choice (1-2): ");
    const auto reply = read_reply(MENU_REPLY_CAPACITY);
    if (!reply) return std::nullopt;
    if (reply_number(*reply) != 2) return read_input_path();
    char chosen[PATH_CAPACITY];
    if (launch_file_manager(".", chosen) == 0) return std::string(chosen);
    return type_input_path();
}

}  // namespace

int handle_encrypt_menu() {
    open_screen("Encrypt Data");
    std::printf("Available pads:\n");
    if (!select_pad_interactive("Available pads:", "Select pad (or press Enter to continue)", 0,
                                0)) {
        std::printf("No pads available. Generate a pad first.\n");
        return 1;
    }
    std::printf("\nSelect encryption type:\n");
    std::printf(" 1. Text message\n");
    std::printf(" 2. File\n");
    prompt("Enter choice (1-2): ");
    const auto reply = read_reply(MENU_REPLY_CAPACITY);
    if (!reply) return failed_to_read_input();
    const long choice = reply_number(*reply);
    if (choice == 1) {
        const auto checksum = select_pad_interactive("Select Pad for Text Encryption",
                                                     "Select pad (by prefix)", 0, 1);
        if (!checksum) {
            std::printf("Text encryption cancelled.\n");
            return 1;
        }
        return encrypt_text(checksum->c_str(), std::nullopt, obtain_message);
    }
    if (choice != 2) {
        std::printf("Invalid choice. Please enter 1 or 2.\n");
        return 1;
    }
    const auto input = choose_input_file();
    if (!input) return failed_to_read_input();
    return encrypt_chosen_file(*input, true);
}
