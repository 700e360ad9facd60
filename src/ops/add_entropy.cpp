// Entropy enhancement of an unused pad: the source and amount dialogue, collection or hardware
// streaming, mixing, and the new checksum with both files renamed.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "store/checksum.h"
#include "entropy/mixing.h"
#include "entropy/sources.h"
#include "ops/add_entropy.h"
#include "ops/shared_use.h"
#include "store/labels.h"
#include "store/pad_files.h"
#include "store/pad_list.h"
#include "base/session.h"
#include "entropy/rng_serial.h"
#include "entropy/rng_stream.h"
#include "base/cleanup.h"
#include "base/printable.h"
#include "store/preferences.h"
#include "base/console.h"
#include "base/screen.h"
#include "base/line_edit.h"
#include "base/size.h"
#include "base/fileio.h"

namespace {

constexpr std::size_t TITLE_CAPACITY = 128;
constexpr int MENU_REPLY_CAPACITY = 10;     // 9 characters and the NUL
constexpr int CUSTOM_AMOUNT_CAPACITY = 32;  // 31 characters and the NUL
constexpr std::uint64_t RECOMMENDED_AMOUNT = 2048;
constexpr std::uint64_t MINIMUM_AMOUNT = 1024;
constexpr std::uint64_t SPEED_TEST_BYTES = 10240;
constexpr mode_t PERMISSION_BITS = 07777;

std::size_t zu(std::uint64_t n) {
    return static_cast<std::size_t>(n);
}

// What update_pad_checksum_after_entropy returns.
enum checksum_update : int { renamed = 0, not_computed = 1, unchanged = 2, not_renamed = 3 };

// ---- Preferences and the pad's name ----

// The default pad follows the pad when the stored path's base name is the pad's.
void move_default_pad(std::string_view old_checksum, const std::string& new_checksum) {
    const std::optional<std::string> stored = get_default_pad_path();
    if (!stored || old_checksum.empty() || checksum_from_pad_path(*stored) != old_checksum) return;
    const std::string new_path = get_pad_path(new_checksum).pad_path;
    if (set_default_pad_path(new_path.c_str()) != 0) {
        std::printf("Warning: Failed to update default pad preference\n");
        return;
    }
    std::printf("Updated default pad to new checksum: %.16s...\n", new_checksum.c_str());
}

// ---- The pad's mode for the time of the change ----

// Puts the saved mode back when the workflow leaves, on the path the pad has by then.
class saved_pad_mode {
   public:
    saved_pad_mode() = default;
    ~saved_pad_mode() { restore(); }
    saved_pad_mode(const saved_pad_mode&) = delete;
    saved_pad_mode& operator=(const saved_pad_mode&) = delete;

    // 0 when the pad is writable now; from then on the saved mode is put back on leaving.
    int make_writable(const std::string& pad_path) {
        int mode = 0;
        if (make_pad_temporarily_writable(pad_path, mode) != 0) return 1;
        path_ = pad_path;
        mode_ = mode;
        armed_ = true;
        return 0;
    }
    // The pad took a new name.
    void follow(const std::string& new_pad_path) { path_ = new_pad_path; }
    void restore() {
        if (!armed_) return;
        armed_ = false;
        restore_pad_permissions(path_, mode_);
    }

   private:
    std::string path_;
    int mode_ = 0;
    bool armed_ = false;
};

// A buffer that holds entropy; its bytes are zeroed before the memory is released.
class wiped_buffer {
   public:
    ~wiped_buffer() { release(); }
    // False when the memory cannot be had.
    bool allocate(std::size_t size) {
        try {
            bytes_.assign(size, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    std::span<std::uint8_t> bytes() { return bytes_; }
    void release() {
        if (!bytes_.empty()) wipe(bytes_);
        bytes_.clear();
        bytes_.shrink_to_fit();
    }

   private:
    std::vector<std::uint8_t> bytes_;
};

// ---- Prompts ----

// One reply line, its line end removed and cut to what the buffer holds.
template <int capacity>
bool read_reply(char (&reply)[capacity]) {
    std::fflush(stdout);
    const auto line = ::read_reply(capacity - 1);
    if (!line) {
        std::printf("Error: Failed to read input\n");
        return false;
    }
    copy_text_cut(reply, *line);
    return true;
}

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
    const long long value = std::strtoll(reply, nullptr, 10);
    if (value < static_cast<long long>(MIN_ENTROPY_BYTES)) {
        std::printf("Error: Invalid amount. Must be at least 512 bytes.\n");
        return false;
    }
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
    amount = choice == 2 ? MINIMUM_AMOUNT : RECOMMENDED_AMOUNT;
    return true;
}

// The file source's amount is the chosen file's size; the lines announce the mixing method.
bool plan_file_entropy(const std::string& pad_path, std::uint64_t& amount,
                       file_entropy_source& files) {
    char file_path[ENTROPY_FILE_PATH_CAPACITY];
    std::uint64_t file_size = 0;
    if (get_file_entropy_info(file_path, file_size, 1, files) != 0) return false;
    std::uint64_t pad_size = 0;
    if (!pad_file_size(pad_path, pad_size)) return false;
    std::printf("\nFile vs Pad Size Analysis:\n");
    std::printf("  Entropy file: %zu bytes\n", zu(file_size));
    std::printf("  Target pad: %.2f GB (%lu bytes)\n", static_cast<double>(pad_size) / BYTES_PER_GB,
                static_cast<unsigned long>(pad_size));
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

// ---- The pad lock for the time of the change ----

// Entropy may only go into an unused pad, and collecting it can take minutes: an encryption
// meanwhile would have its message made undecryptable by the mixing and the new name. The
// lock keeps encryptions out from here until the pad has its new name.
std::optional<pad_state_lock> lock_pad_still_unused(std::string_view checksum) {
    auto lock = lock_pad_state(checksum);
    if (!lock) return std::nullopt;
    if (is_pad_unused(checksum) != 1) {
        std::printf("Error: Pad was used while entropy was collected; nothing was changed\n");
        return std::nullopt;
    }
    if (refuse_entropy_for_shared_pad(checksum) != 0) return std::nullopt;
    return lock;
}

// ---- Common end: the new checksum ----

// A signal held off during the mixing and the renaming ends the program now that the pad is
// whole under its name, as that signal would have.
void end_if_interrupted() {
    if (const int sig = deferred_signal()) end_by_signal(sig);
}

int finish_with_new_checksum(std::string_view old_checksum, saved_pad_mode& mode,
                             std::optional<pad_state_lock>& lock, const char* success_line,
                             const char* final_header) {
    std::printf("\n🔄 Updating pad checksum...\n");
    std::string new_checksum;
    struct stat checksummed {};
    const bool identified = ::stat(get_pad_path(old_checksum).pad_path.c_str(), &checksummed) == 0;
    const int updated = update_pad_checksum_after_entropy(old_checksum, new_checksum);
    lock.reset();
    if (updated == renamed) {
        std::printf("✓ Pad checksum updated successfully\n");
        std::printf("  Old checksum: %.16s...\n", std::string(old_checksum).c_str());
        std::printf("  New checksum: %.16s...\n", new_checksum.c_str());
        std::printf("✓ Pad files renamed to new checksum\n");
        mode.follow(get_pad_path(new_checksum).pad_path);
    } else if (updated == unchanged) {
        std::printf("ℹ Checksum unchanged (unusual but not an error)\n");
    } else {
        std::printf("⚠ Warning: Checksum update failed (entropy was added successfully)\n");
        std::printf("  You may need to manually handle the checksum update\n");
        mode.restore();
        end_if_interrupted();
        return 1;
    }
    mode.restore();
    // The new checksum was just computed in full: the first message need not read the pad again.
    if (identified) {
        const std::string& named = updated == renamed ? new_checksum : std::string(old_checksum);
        record_checksummed_pad(get_pad_path(named).pad_path, named, checksummed);
    }
    end_if_interrupted();
    std::printf("%s\n", success_line);
    print_centered_header(final_header, 1);
    return 0;
}

// ---- Keyboard, dice and file sources ----

int enhance_with_collected_entropy(std::string_view checksum, unsigned source, std::uint64_t amount,
                                   const std::string& pad_path, file_entropy_source& files) {
    std::printf("\nCollecting %zu bytes of entropy from selected source...\n", zu(amount));
    wiped_buffer buffer;
    if (!buffer.allocate(ENTROPY_BUFFER_SIZE)) {
        std::printf("Error: Cannot allocate entropy buffer\n");
        return 1;
    }
    std::uint64_t collected = 0;
    if (collect_entropy_by_source(source, buffer.bytes(), amount, collected, 1, files) != 0) {
        std::printf("Error: Entropy collection failed\n");
        return 1;
    }
    if (collected < MIN_ENTROPY_BYTES) {
        std::printf("Error: Insufficient entropy collected (%zu bytes)\n", zu(collected));
        return 1;
    }
    std::printf("\nProcessing entropy and modifying pad...\n");
    std::optional<pad_state_lock> lock = lock_pad_still_unused(checksum);
    if (!lock) return 1;
    // From here until the pad has its new name, Ctrl-C and the like stop the mixing at its
    // next piece and let the pad be named by what it holds.
    const signal_deferral deferral;
    saved_pad_mode mode;
    if (mode.make_writable(pad_path) != 0) {
        std::printf("Error: Cannot make pad file writable for entropy addition\n");
        end_if_interrupted();
        return 1;
    }
    const int mixed =
        add_entropy_to_pad(checksum, get_collected_entropy(buffer.bytes(), collected, files), 1);
    buffer.release();
    release_file_entropy(files);
    if (mixed != 0) {
        std::printf("Error: Failed to add entropy to pad\n");
        mode.restore();
        end_if_interrupted();
        return 1;
    }
    return finish_with_new_checksum(checksum, mode, lock,
                                    "\n🎉 SUCCESS! Your pad now has enhanced randomness!",
                                    "Entropy Enhancement Complete");
}

// ---- Hardware source ----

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
    if (detect_devices(roots, devices, count) != 0) {
        std::printf("Error: Failed to detect hardware RNG devices\n");
        return false;
    }
    if (count == 0) {
        print_no_hardware_rng_found(rng_listing::serial_only);
        return false;
    }
    if (select_hardware_rng_device_interactive(devices, count, chosen) != 0) {
        std::printf("Device selection cancelled.\n");
        return false;
    }
    return true;
}

void print_device_test_failure() {
    std::printf("Error: Device test failed - cannot establish connection\n");
    std::printf("This may be due to:\n");
    std::printf("  - Device not properly connected\n");
    std::printf("  - Incorrect device type identification\n");
    std::printf("  - Serial port configuration issues\n");
    std::printf("  - Device requires different baud rate or settings\n");
}

// Times a short read from the device and estimates the whole pad; false after the message.
bool test_device_speed(const hardware_rng_device& device, std::uint64_t pad_size) {
    std::printf("\nTesting %s connection and speed...\n",
                printable_text(device.friendly_name).c_str());
    std::printf("Device: %s (Type: %d)\n", printable_text(device.device_path).c_str(),
                device.device_type);
    wiped_buffer test_buffer;
    if (!test_buffer.allocate(SPEED_TEST_BYTES)) {
        std::printf("Error: Cannot allocate test buffer\n");
        return false;
    }
    std::uint64_t bytes_read = 0;
    const std::time_t start = std::time(nullptr);
    const int result = collect_truerng_entropy_from_device(device, test_buffer.bytes(),
                                                           SPEED_TEST_BYTES, bytes_read, 0);
    const std::time_t end = std::time(nullptr);
    test_buffer.release();
    if (result != 0) {
        print_device_test_failure();
        return false;
    }
    if (bytes_read == 0) {
        std::printf("Error: Device returned no data - check device connection and type\n");
        return false;
    }
    print_hardware_rng_estimate(bytes_read, static_cast<std::int64_t>(end - start), pad_size);
    return true;
}

// Why the pad cannot be made writable, and what the user can do about it.
void diagnose_unwritable_pad(const std::string& pad_path) {
    struct stat st {};
    if (::stat(pad_path.c_str(), &st) != 0 || ::access(pad_path.c_str(), W_OK) == 0) return;
    const int error = errno;
    std::printf("\nError: Cannot make pad file writable: %s\n", printable_text(pad_path).c_str());
    std::printf("Reason: %s\n", std::strerror(error));
    if (error == EROFS) {
        std::printf("The filesystem appears to be read-only.\n");
        std::printf("This commonly occurs with:\n");
        std::printf("  - USB drives mounted read-only\n");
        std::printf("  - CD-ROM/DVD drives\n");
        std::printf("  - Network filesystems with read-only access\n");
    } else if (error == EACCES) {
        std::printf("Permission denied. Check file permissions.\n");
    }
    std::printf("\nTo fix this issue:\n");
    std::printf("1. Remount the drive read-write: sudo mount -o remount,rw %s\n",
                printable_text(pad_path).c_str());
    std::printf("2. Copy the pad to local storage, enhance it, then copy back\n");
    std::printf("3. Check file permissions: ls -la '%s'\n", printable_text(pad_path).c_str());
}

enum class confirmation { yes, declined, no_answer };

confirmation confirm_hardware_enhancement() {
    std::printf("\n⚠ This will modify the entire pad file and update its checksum.\n");
    std::printf("The process cannot be interrupted once started.\n");
    std::printf("\nDo you want to continue with hardware entropy enhancement? (y/N): ");
    char reply[MENU_REPLY_CAPACITY];
    if (!read_reply(reply)) return confirmation::no_answer;
    return reply[0] == 'y' || reply[0] == 'Y' ? confirmation::yes : confirmation::declined;
}

int enhance_with_hardware(std::string_view checksum, const std::string& pad_path,
                          std::uint64_t pad_size, const std::optional<device_roots>& roots) {
    hardware_rng_device device;
    if (!choose_device(roots, device) || !test_device_speed(device, pad_size)) return 1;
    saved_pad_mode mode;
    if (mode.make_writable(pad_path) != 0) {
        diagnose_unwritable_pad(pad_path);
        return 1;
    }
    const confirmation confirmed = confirm_hardware_enhancement();
    if (confirmed == confirmation::no_answer) return 1;
    if (confirmed == confirmation::declined) {
        std::printf("Hardware entropy enhancement cancelled.\n");
        return 0;
    }
    std::optional<pad_state_lock> lock = lock_pad_still_unused(checksum);
    if (!lock) return 1;
    // From here until the pad has its new name, Ctrl-C and the like stop the stream at its
    // next chunk and let the pad be named by what it holds.
    const signal_deferral deferral;
    std::printf("\nStarting hardware entropy enhancement...\n");
    if (collect_truerng_entropy_streaming_from_device(device, checksum, pad_size, 1, 1) != 0) {
        std::printf("Error: TrueRNG streaming entropy collection failed\n");
        mode.restore();
        end_if_interrupted();
        return 1;
    }
    return finish_with_new_checksum(checksum, mode, lock,
                                    "\n🎉 SUCCESS! Your entire pad now has enhanced randomness!",
                                    "Pad Enhancement Complete");
}

// ---- The dialogue ----

void print_title(std::string_view checksum) {
    char title[TITLE_CAPACITY];
    std::snprintf(title, sizeof title, "Add Entropy to Pad: %.16s...",
                  std::string(checksum).c_str());
    std::printf("\n");
    print_screen_header(title);
}

int add_entropy_dialogue(std::string_view checksum, const std::optional<device_roots>& roots) {
    if (refuse_entropy_for_shared_pad(checksum) != 0) return 1;
    print_title(checksum);
    const source_choice choice = choose_entropy_source();
    if (choice.source == 0) return choice.result;
    const std::string pad_path = get_pad_path(checksum).pad_path;
    std::uint64_t amount = 0;
    if (choice.source == ENTROPY_SOURCE_HARDWARE) {
        if (!pad_file_size(pad_path, amount)) return 1;
        std::printf("\nHardware RNG selected - will enhance entire pad with hardware entropy\n");
        std::printf("Pad size: %.2f GB (%zu bytes)\n", static_cast<double>(amount) / BYTES_PER_GB,
                    zu(amount));
        return enhance_with_hardware(checksum, pad_path, amount, roots);
    }
    // The file chosen for the file source lives as long as this run of the dialogue.
    file_entropy_source files;
    if (choice.source == ENTROPY_SOURCE_FILE ? !plan_file_entropy(pad_path, amount, files)
                                             : !choose_typed_amount(amount))
        return 1;
    return enhance_with_collected_entropy(checksum, choice.source, amount, pad_path, files);
}

}  // namespace

void print_hardware_rng_estimate(std::uint64_t bytes_read, std::int64_t elapsed_seconds,
                                 std::uint64_t pad_size) {
    // Within one wall-clock second counts as a whole second.
    const double elapsed = elapsed_seconds < 1 ? 1.0 : static_cast<double>(elapsed_seconds);
    const double rate = static_cast<double>(bytes_read) / elapsed;
    const double seconds = static_cast<double>(pad_size) / rate;
    const double minutes = seconds / 60;
    const double hours = minutes / 60;
    std::printf("✓ Device test successful!\n");
    std::printf("  Test collected: %zu bytes in %.1f seconds\n", zu(bytes_read), elapsed);
    std::printf("  Speed: %.1f KB/s (%.1f MB/s)\n", rate / 1024, rate / 1048576);
    std::printf("\nPad enhancement estimate:\n");
    std::printf("  Pad size: %.2f GB (%zu bytes)\n", static_cast<double>(pad_size) / BYTES_PER_GB,
                zu(pad_size));
    if (hours >= 1)
        std::printf("  Estimated time: %.1f hours\n", hours);
    else if (minutes >= 1)
        std::printf("  Estimated time: %.1f minutes\n", minutes);
    else
        std::printf("  Estimated time: %.1f seconds\n", seconds);
}

int make_pad_temporarily_writable(const std::string& pad_path, int& saved_mode) {
    struct stat st {};
    if (::stat(pad_path.c_str(), &st) != 0) {
        std::printf("Error: Cannot get pad file permissions: %s\n", std::strerror(errno));
        return 1;
    }
    saved_mode = static_cast<int>(st.st_mode);
    if ((st.st_mode & S_IWUSR) != 0) return 0;
    if (::chmod(pad_path.c_str(), (st.st_mode & PERMISSION_BITS) | S_IWUSR) != 0) {
        std::printf("Error: Cannot make pad file writable: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("✓ Temporarily made pad writable for entropy addition\n");
    return 0;
}

int restore_pad_permissions(const std::string& pad_path, int saved_mode) {
    struct stat st {};
    if (::stat(pad_path.c_str(), &st) != 0) {
        std::printf("Warning: Cannot check current pad permissions: %s\n", std::strerror(errno));
        return 1;
    }
    if (static_cast<int>(st.st_mode) == saved_mode) return 0;
    if (::chmod(pad_path.c_str(), static_cast<mode_t>(saved_mode) & PERMISSION_BITS) != 0) {
        std::printf("Warning: Cannot restore original pad permissions: %s\n", std::strerror(errno));
        return 1;
    }
    if ((saved_mode & S_IWUSR) == 0) std::printf("✓ Restored pad to read-only protection\n");
    return 0;
}

int update_pad_checksum_after_entropy(std::string_view old_checksum, std::string& new_checksum) {
    const std::string old_pad_path = get_pad_path(old_checksum).pad_path;
    if (calculate_checksum(old_pad_path, new_checksum) != 0) {
        std::printf("Error: Cannot calculate new pad checksum\n");
        return not_computed;
    }
    if (new_checksum == old_checksum) {
        std::printf("Warning: Pad checksum unchanged after entropy addition\n");
        return unchanged;
    }
    if (rename_pad_files_safely(old_checksum, new_checksum) != PAD_RENAMED) return not_renamed;
    move_default_pad(old_checksum, new_checksum);
    move_pad_label(old_checksum, new_checksum);  // the pad's name follows it too
    return renamed;
}

int handle_add_entropy_to_pad(std::string_view checksum, const std::string& dev_root,
                              const std::string& sys_tty_root) {
    return add_entropy_dialogue(checksum, device_roots{dev_root, sys_tty_root});
}

int handle_add_entropy_to_pad(std::string_view checksum) {
    return add_entropy_dialogue(checksum, std::nullopt);
}
