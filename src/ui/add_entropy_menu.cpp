// The entropy enhancement dialogue: source, amount, device and confirmation asked here; the
// collection, the mixing and the new name are the operation's (ops/add_entropy).
#include "ui/add_entropy_menu.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "ui/console.h"
#include "base/line_edit.h"
#include "base/printable.h"
#include "base/screen.h"
#include "base/size.h"
#include "entropy/mixing.h"
#include "entropy/rng_detect.h"
#include "entropy/rng_serial.h"
#include "entropy/sources.h"
#include "ops/add_entropy.h"
#include "ops/shared_use.h"
#include "store/pad_files.h"
#include "ui/device_picker.h"
#include "ui/entropy_input.h"

namespace {

// The title built here needs 40 bytes at most: 20 for the words before the checksum, 16 of the
// checksum, 3 dots and the NUL.
constexpr std::size_t TITLE_CAPACITY = 128;
constexpr int MENU_REPLY_CAPACITY = 10;     // 9 characters and the NUL
constexpr int CUSTOM_AMOUNT_CAPACITY = 32;  // 31 characters and the NUL
constexpr std::uint64_t RECOMMENDED_AMOUNT = 2048;
constexpr std::uint64_t MINIMUM_AMOUNT = 1024;

// For printf's %zu, which takes a size_t and not a std::uint64_t; the two need not be the same
// type on every platform.
std::size_t zu(std::uint64_t n) {
    return static_cast<std::size_t>(n);
}

// ---- Prompts ----

// One reply line, its line end removed and cut to what the buffer holds.
template <int capacity>
bool read_reply(char (&reply)[capacity]) {
    // The prompts end without a line feed, so a buffered stdout could hold them back while the
    // program already waits for the reply.
    std::fflush(stdout);
    // The leading :: reaches the reader in ui/console.h, and one place is kept back for the NUL.
    // An empty line is a reply like any other and gives an empty string; only the end of input
    // makes this fail.
    const auto line = ::read_reply(capacity - 1);
    if (!line) {
        std::printf("Error: Failed to read input\n");
        return false;
    }
    copy_text_cut(reply, *line);
    return true;
}

// Prints its own message on failure and leaves size as it was, so callers need only return.
bool pad_file_size(const std::string& pad_path, std::uint64_t& size) {
    struct stat st {};
    if (::stat(pad_path.c_str(), &st) != 0) {
        std::printf("Error: Cannot get pad file size\n");
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}


// ---- Source and amount ----

// The source the reply names, or the workflow's result when the dialogue ends here.
struct source_choice {
    // 0 stands for no source chosen: the dialogue then ends and returns result, which is not read
    // otherwise.
    unsigned source = 0;
    int result = 0;
};

source_choice choose_entropy_source() {
    std::printf("Select entropy source:\n");
    std::printf(" \033[4mK\033[0meyboard entropy - Random typing for entropy collection\n");
    std::printf(" \033[4mD\033[0mice/Coins/Cards - Manual input for high-quality entropy\n");
    std::printf(" \033[4mH\033[0mardware RNG - Hardware random number generators\n");
    std::printf(" \033[4mF\033[0mile - Load entropy from binary file\n");
    std::printf(" \033[4mT\033[0mest RNG Speed - Test TrueRNG/SwiftRNG device performance\n");
    std::printf(" E\033[4mx\033[0mit\n");
    std::printf("\nSelect option: ");
    char reply[MENU_REPLY_CAPACITY];
    if (!read_reply(reply)) return {0, 1};
    // Only the first character counts, in either case, so "k" and "Keyboard" both pick the
    // keyboard. An empty line leaves the NUL here and falls to the default. The cast is needed
    // because toupper is undefined for negative char values, which bytes above 127 can become.
    switch (std::toupper(static_cast<unsigned char>(reply[0]))) {
        case 'K':
            return {ENTROPY_SOURCE_KEYBOARD, 0};
        case 'D':
            return {ENTROPY_SOURCE_DICE, 0};
        case 'H':
            return {ENTROPY_SOURCE_HARDWARE, 0};
        case 'F':
            return {ENTROPY_SOURCE_FILE, 0};
        case 'T':
            std::printf("Test RNG speed functionality moved to TRNG module\n");
            return {0, 1};
        case 'X':
            return {0, 0};
        default:
            std::printf("Invalid choice. Please select K, D, H, F, T, or X.\n");
            return {0, 1};
    }
}

// A custom amount for typed entropy: at least 512 bytes, and no more than the buffer holds.
bool read_custom_amount(std::uint64_t& amount) {
    std::printf("Enter custom amount (512+ bytes): ");
    char reply[CUSTOM_AMOUNT_CAPACITY];
    if (!read_reply(reply)) return false;
    // Reading stops at the first character that is no digit: "4096x" gives 4096, while "abc" gives
    // 0 and fails the minimum below. A number too large for the type becomes the largest long
    // long, which the upper limit is there to catch.
    const long long value = std::strtoll(reply, nullptr, 10);
    if (value < static_cast<long long>(MIN_ENTROPY_BYTES)) {
        std::printf("Error: Invalid amount. Must be at least 512 bytes.\n");
        return false;
    }
    // The cast is sound only after the check above, which has already turned negative values away.
    if (static_cast<unsigned long long>(value) > ENTROPY_BUFFER_SIZE) {
        std::printf("Error: Invalid amount. Must be at most %zu bytes.\n", ENTROPY_BUFFER_SIZE);
        return false;
    }
    amount = static_cast<std::uint64_t>(value);
    return true;
}

// The amount for the keyboard and dice sources; false after the message.
bool choose_typed_amount(std::uint64_t& amount) {
    std::printf("\nEntropy collection options:\n");
    std::printf(" 1. Recommended (2048 bytes) - Optimal security\n");
    std::printf(" 2. Minimum (1024 bytes) - Good security\n");
    std::printf(" 3. Custom amount\n");
    std::printf("Enter choice (1-3): ");
    char reply[MENU_REPLY_CAPACITY];
    if (!read_reply(reply)) return false;
    const long choice = std::strtol(reply, nullptr, 10);
    if (choice == 3) return read_custom_amount(amount);
    // Whatever is neither 2 nor 3 takes the recommended amount, so a bare Enter, "9" or "abc" all
    // give 2048.
    amount = choice == 2 ? MINIMUM_AMOUNT : RECOMMENDED_AMOUNT;
    return true;
}

// The file source's amount is the chosen file's size; the lines announce the mixing method.
bool plan_file_entropy(const std::string& pad_path, std::uint64_t& amount,
                       file_entropy_source& files, entropy_input& input) {
    char file_path[ENTROPY_FILE_PATH_CAPACITY];
    std::uint64_t file_size = 0;
    // The later collection is handed the same files object, which is why the caller owns it and
    // not this function.
    if (get_file_entropy_info(file_path, file_size, 1, files, input) != 0) return false;
    std::uint64_t pad_size = 0;
    if (!pad_file_size(pad_path, pad_size)) return false;
    std::printf("\nFile vs Pad Size Analysis:\n");
    std::printf("  Entropy file: %zu bytes\n", zu(file_size));
    std::printf("  Target pad: %.2f GB (%lu bytes)\n", static_cast<double>(pad_size) / BYTES_PER_GB,
                static_cast<unsigned long>(pad_size));
    // Equal sizes count as Direct XOR: a 4096-byte file is announced as ChaCha20 for a pad of 4097
    // bytes and as Direct XOR for one of 4096. The branch only prints; what leaves this function
    // is the amount and the files object.
    if (pad_size > file_size) {
        std::printf("✓ Using ChaCha20 method (file < pad size)\n");
        std::printf("  Method: ChaCha20 - entropy will be expanded to fill entire pad\n");
    } else {
        std::printf("✓ Using Direct XOR method (file ≥ pad size)\n");
        std::printf("  Method: Direct XOR - entropy file will be distributed across entire pad\n");
    }
    amount = file_size;
    std::printf("  Target entropy: %zu bytes\n", zu(amount));
    return true;
}


// Kept as a pair inside one optional, so that a run has both roots or neither.
struct device_roots {
    std::string dev;
    std::string sys_tty;
};

int detect_devices(const std::optional<device_roots>& roots, std::span<hardware_rng_device> devices,
                   int& count) {
    if (roots) return detect_all_hardware_rng_devices(roots->dev, roots->sys_tty, devices, count);
    return detect_all_hardware_rng_devices(devices, count);
}

// Detects the devices and lets the user choose one; false after the message.
bool choose_device(const std::optional<device_roots>& roots, hardware_rng_device& chosen) {
    hardware_rng_device devices[RNG_DEVICE_ARRAY_SIZE];
    int count = 0;
    // A failed detection and a detection that finds nothing are told apart: the status is tested
    // first, and count is looked at only after success.
    if (detect_devices(roots, devices, count) != 0) {
        std::printf("Error: Failed to detect hardware RNG devices\n");
        return false;
    }
    if (count == 0) {
        print_no_hardware_rng_found(rng_listing::serial_only);
        return false;
    }
    // Any nonzero result ends here, so an invalid number or the end of input is also followed by
    // the cancelled line.
    if (select_hardware_rng_device_interactive(devices, count, chosen) != 0) {
        std::printf("Device selection cancelled.\n");
        return false;
    }
    return true;
}


// A refusal and a missing answer are kept apart because the workflow returns 0 for the first and 1
// for the second.
enum class confirmation { yes, declined, no_answer };

confirmation confirm_hardware_enhancement(const pad_copy_room& room) {
    std::printf("\n⚠ This will modify the entire pad file and update its checksum.\n");
    print_mixing_plan(room);
    std::printf("\nDo you want to continue with hardware entropy enhancement? (y/N): ");
    char reply[MENU_REPLY_CAPACITY];
    if (!read_reply(reply)) return confirmation::no_answer;
    // No is the default: an empty line or any other first letter declines, while "y", "Y" and
    // "yes" accept.
    return reply[0] == 'y' || reply[0] == 'Y' ? confirmation::yes : confirmation::declined;
}


int enhance_with_hardware(std::string_view checksum, const std::string& pad_path,
                          std::uint64_t pad_size, const std::optional<device_roots>& roots) {
    hardware_rng_device device;
    // The speed test needs the chosen device, and the short circuit skips it when the choice
    // failed.
    if (!choose_device(roots, device) || !test_hardware_device_speed(device, pad_size)) return 1;
    hardware_enhancement prepared;
    // Preparation comes before the question because the plan shown to the user is printed from
    // prepared.room; the same object then goes on to the run.
    if (!prepare_hardware_enhancement(checksum, pad_path, prepared)) return 1;
    const confirmation confirmed = confirm_hardware_enhancement(prepared.room);
    if (confirmed == confirmation::no_answer) return 1;
    if (confirmed == confirmation::declined) {
        std::printf("Hardware entropy enhancement cancelled.\n");
        return 0;
    }
    if (run_hardware_enhancement(checksum, device, pad_size, prepared) != 0) return 1;
    std::printf("\n🎉 SUCCESS! Your entire pad now has enhanced randomness!\n");
    // The pause comes before the header, so the success line stays on screen until Enter.
    print_centered_header("Pad Enhancement Complete", 1);
    return 0;
}

// Shared by the keyboard, dice and file sources; the files object matters to the last of these and
// is still empty for the other two.
int enhance_with_collected_entropy(std::string_view checksum, unsigned source,
                                   std::uint64_t amount, file_entropy_source& files,
                                   entropy_input& input) {
    if (add_collected_entropy_to_pad(checksum, source, amount, files, input) != 0) return 1;
    std::printf("\n🎉 SUCCESS! Your pad now has enhanced randomness!\n");
    print_centered_header("Entropy Enhancement Complete", 1);
    return 0;
}

// ---- The dialogue ----

void print_title(std::string_view checksum) {
    char title[TITLE_CAPACITY];
    // A string_view need not end in a NUL, hence the copy, which lives until the call is over. The
    // precision shows the first 16 characters of the checksum.
    std::snprintf(title, sizeof title, "Add Entropy to Pad: %.16s...",
                  std::string(checksum).c_str());
    std::printf("\n");
    print_screen_header(title);
}

int add_entropy_dialogue(std::string_view checksum, const std::optional<device_roots>& roots) {
    // Asked before anything else, so that nobody answers the prompts for a pad that is then
    // refused.
    if (refuse_entropy_for_shared_pad(checksum) != 0) return 1;
    print_title(checksum);
    const source_choice choice = choose_entropy_source();
    if (choice.source == 0) return choice.result;
    const std::string pad_path = get_pad_path(checksum).pad_path;
    std::uint64_t amount = 0;
    if (choice.source == ENTROPY_SOURCE_HARDWARE) {
        // For hardware the amount is not asked: it is the size of the whole pad, and it becomes
        // pad_size in the run.
        if (!pad_file_size(pad_path, amount)) return 1;
        std::printf("\nHardware RNG selected - will enhance entire pad with hardware entropy\n");
        std::printf("Pad size: %.2f GB (%zu bytes)\n", static_cast<double>(amount) / BYTES_PER_GB,
                    zu(amount));
        return enhance_with_hardware(checksum, pad_path, amount, roots);
    }
    // The file chosen for the file source lives as long as this run of the dialogue.
    file_entropy_source files;
    console_entropy_input input;
    // Both branches are negated, so true means that no amount was settled; the source decides
    // which of the two helpers fills it.
    if (choice.source == ENTROPY_SOURCE_FILE ? !plan_file_entropy(pad_path, amount, files, input)
                                             : !choose_typed_amount(amount))
        return 1;
    return enhance_with_collected_entropy(checksum, choice.source, amount, files, input);
}


}  // namespace

int handle_add_entropy_to_pad(std::string_view checksum, const std::string& dev_root,
                              const std::string& sys_tty_root) {
    // Both paths become owned strings here, and their presence makes detect_devices search below
    // them.
    return add_entropy_dialogue(checksum, device_roots{dev_root, sys_tty_root});
}

int handle_add_entropy_to_pad(std::string_view checksum) {
    // With no roots given, detection uses the overload that takes none.
    return add_entropy_dialogue(checksum, std::nullopt);
}
