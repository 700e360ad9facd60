// Entropy enhancement of an unused pad, with the answers of the dialogue (ui/add_entropy_menu):
// collection or hardware streaming, mixing, and the new checksum with both files renamed.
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
#include "store/generate.h"
#include "store/pad_files.h"
#include "store/pad_list.h"
#include "base/session.h"
#include "entropy/rng_serial.h"
#include "entropy/rng_stream.h"
#include "base/cleanup.h"
#include "base/printable.h"
#include "store/preferences.h"
#include "base/screen.h"
#include "base/size.h"
#include "base/fileio.h"

namespace {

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

// ---- Copy or in place ----

// What happens to the pad while it is mixed, and what a stop or a crash on the way does.
void print_plan(const pad_copy_room& room) {
    if (room.verdict == copy_room::room) {
        std::printf("The pad is mixed into a new copy, which replaces it only once complete.\n");
        std::printf("Stopping it, a crash or a power loss on the way leaves the pad as it was.\n");
        return;
    }
    if (room.verdict == copy_room::read_only) return;  // nor in place: making it writable fails
    if (room.verdict == copy_room::no_space)
        std::printf("There is no room for a second copy of the pad (%lu bytes free, %lu needed): "
                    "it is mixed in place.\n",
                    static_cast<unsigned long>(room.available),
                    static_cast<unsigned long>(room.needed));
    else if (room.verdict == copy_room::not_owned)
        std::printf("The pad belongs to another user: it is mixed in place.\n");
    else
        std::printf("The pad's file system cannot hold an unnamed copy of the pad: it is mixed in "
                    "place.\n");
    std::printf("Stopping it keeps what was mixed so far; a crash or a power loss on the way "
                "damages the pad.\n");
}

// Readies the pad for a mix into target: nothing to change for a copy (the pad is only read,
// its mode saved for the copy), owner-writable in place. False when it cannot be written.
bool ready_pad_for_mix(const std::string& pad_path, mix_target target, saved_pad_mode& mode) {
    if (target == mix_target::new_copy) {
        mode.remember(pad_path);
        return true;
    }
    return mode.make_writable(pad_path) == 0;
}

// ---- Common end: the new checksum ----

// A signal held off during the mixing and the renaming ends the program now that the pad is
// whole under its name, as that signal would have.
void end_if_interrupted() {
    if (const int sig = deferred_signal()) end_by_signal(sig);
}

int finish_with_new_checksum(std::string_view old_checksum, saved_pad_mode& mode,
                             std::optional<pad_state_lock>& lock, const unique_fd& copy) {
    std::printf("\n🔄 Updating pad checksum...\n");
    std::string new_checksum;
    struct stat checksummed {};
    // What is checksummed: the copy that takes the pad's place, or the pad mixed in place.
    const bool identified =
        copy ? ::fstat(copy.get(), &checksummed) == 0
             : ::stat(get_pad_path(old_checksum).pad_path.c_str(), &checksummed) == 0;
    const int updated = copy ? name_pad_copy_after_entropy(old_checksum, copy.get(), new_checksum)
                             : update_pad_checksum_after_entropy(old_checksum, new_checksum);
    lock.reset();
    if (updated == renamed) {
        std::printf("✓ Pad checksum updated successfully\n");
        std::printf("  Old checksum: %.16s...\n", std::string(old_checksum).c_str());
        std::printf("  New checksum: %.16s...\n", new_checksum.c_str());
        std::printf("✓ Pad files renamed to new checksum\n");
        mode.follow(get_pad_path(new_checksum).pad_path);
    } else if (updated == unchanged) {
        std::printf("ℹ Checksum unchanged (unusual but not an error)\n");
    } else if (copy) {
        std::printf("⚠ Warning: Checksum update failed: the mixed copy was dropped, the pad is "
                    "unchanged\n");
        mode.restore();
        end_if_interrupted();
        return 1;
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
    return 0;
}

// ---- Keyboard, dice and file sources ----

int collect_and_mix_entropy(std::string_view checksum, unsigned source, std::uint64_t amount,
                            const std::string& pad_path, file_entropy_source& files,
                            entropy_input& input) {
    std::printf("\nCollecting %zu bytes of entropy from selected source...\n", zu(amount));
    wiped_buffer buffer;
    if (!buffer.allocate(ENTROPY_BUFFER_SIZE)) {
        std::printf("Error: Cannot allocate entropy buffer\n");
        return 1;
    }
    std::uint64_t collected = 0;
    if (collect_entropy_by_source(source, buffer.bytes(), amount, collected, 1, files, input) != 0) {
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
    const pad_copy_room room = check_pad_copy_room(checksum);
    const mix_target target = mix_target_for(room);
    if (target == mix_target::in_place && room.verdict != copy_room::read_only) {
        std::printf("⚠ ");
        print_plan(room);
    }
    // From here until the pad has its new name, Ctrl-C and the like stop the mixing at its
    // next piece: a copy is dropped, a pad mixed in place is named by what it holds.
    const signal_deferral deferral;
    saved_pad_mode mode;
    if (!ready_pad_for_mix(pad_path, target, mode)) {
        std::printf("Error: Cannot make pad file writable for entropy addition\n");
        end_if_interrupted();
        return 1;
    }
    const auto entropy = get_collected_entropy(buffer.bytes(), collected, files);
    unique_fd copy;
    const int mixed = target == mix_target::new_copy
                          ? add_entropy_to_pad_copy(checksum, entropy, 1, copy, RANDOM_DEVICE_PATH,
                                                    lock->owned_pad().fd.get())
                          : add_entropy_to_pad(checksum, entropy, 1);
    buffer.release();
    release_file_entropy(files);
    if (mixed != 0) {
        if (deferred_signal() == 0) std::printf("Error: Failed to add entropy to pad\n");
        mode.restore();
        end_if_interrupted();
        return 1;
    }
    return finish_with_new_checksum(checksum, mode, lock, copy);
}

// ---- Hardware source ----

void print_device_test_failure() {
    std::printf("Error: Device test failed - cannot establish connection\n");
    std::printf("This may be due to:\n");
    std::printf("  - Device not properly connected\n");
    std::printf("  - Incorrect device type identification\n");
    std::printf("  - Serial port configuration issues\n");
    std::printf("  - Device requires different baud rate or settings\n");
}

// Times a short read from the device and estimates the whole pad; false after the message.
bool test_device_speed_impl(const hardware_rng_device& device, std::uint64_t pad_size) {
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

}  // namespace

int run_hardware_enhancement(std::string_view checksum, const hardware_rng_device& device,
                             std::uint64_t pad_size, hardware_enhancement& prepared) {
    std::optional<pad_state_lock> lock = lock_pad_still_unused(checksum);
    if (!lock) return 1;
    // From here until the pad has its new name, Ctrl-C and the like stop the stream at its
    // next chunk: a copy is dropped, a pad streamed over in place is named by what it holds.
    const signal_deferral deferral;
    std::printf("\nStarting hardware entropy enhancement...\n");
    unique_fd copy;
    const int streamed =
        mix_target_for(prepared.room) == mix_target::new_copy
            ? collect_truerng_entropy_streaming_into_copy(device, checksum, pad_size, 1, copy)
            : collect_truerng_entropy_streaming_from_device(device, checksum, pad_size, 1, 1);
    if (streamed != 0) {
        if (deferred_signal() == 0)
            std::printf("Error: TrueRNG streaming entropy collection failed\n");
        prepared.mode.restore();
        end_if_interrupted();
        return 1;
    }
    return finish_with_new_checksum(checksum, prepared.mode, lock, copy);
}

bool prepare_hardware_enhancement(std::string_view checksum, const std::string& pad_path,
                                  hardware_enhancement& prepared) {
    prepared.room = check_pad_copy_room(checksum);
    if (ready_pad_for_mix(pad_path, mix_target_for(prepared.room), prepared.mode)) return true;
    diagnose_unwritable_pad(pad_path);
    return false;
}

bool test_hardware_device_speed(const hardware_rng_device& device, std::uint64_t pad_size) {
    return test_device_speed_impl(device, pad_size);
}

void print_mixing_plan(const pad_copy_room& room) {
    print_plan(room);
}

int add_collected_entropy_to_pad(std::string_view checksum, unsigned source, std::uint64_t amount,
                                 file_entropy_source& files, entropy_input& input) {
    return collect_and_mix_entropy(checksum, source, amount, get_pad_path(checksum).pad_path,
                                   files, input);
}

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

int name_pad_copy_after_entropy(std::string_view old_checksum, int copy_fd,
                                std::string& new_checksum) {
    if (calculate_checksum(unnamed_file_path(copy_fd), new_checksum) != 0) {
        std::printf("Error: Cannot calculate new pad checksum\n");
        return not_computed;
    }
    const bool same = new_checksum == old_checksum;
    if (same) std::printf("Warning: Pad checksum unchanged after entropy addition\n");
    if (replace_pad_with_copy(old_checksum, copy_fd, new_checksum) != PAD_RENAMED)
        return not_renamed;
    if (same) return unchanged;
    move_default_pad(old_checksum, new_checksum);
    return renamed;
}

