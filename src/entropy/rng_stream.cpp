#include "entropy/rng_serial.h"
#include "entropy/rng_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/cleanup.h"
#include "format/armor.h"
#include "entropy/mixing.h"
#include "base/fileio.h"
#include "store/pad_files.h"
#include "base/printable.h"
#include "base/size.h"

namespace {

constexpr std::size_t STREAM_CHUNK = 65536;        // bytes per read when streaming into a pad
constexpr std::uint64_t STREAM_PROGRESS_BYTES = 67108864;  // 64 MiB

}  // namespace

// ---- Streaming into a pad ----

namespace {

const char* pad_open_diagnosis(int error) {
    switch (error) {
        case EROFS:
            return "The filesystem appears to be read-only. Check if the drive is mounted "
                   "read-only.";
        case EACCES:
            return "Permission denied. Check file permissions and mount options.";
        case ENOENT:
            return "File not found. The pad file may have been moved or deleted.";
        case EISDIR:
            return "Path is a directory, not a file.";
        default:
            return "This may be due to filesystem limitations or mount options.";
    }
}

void print_pad_open_failure(const std::string& pad_path, int error) {
    std::printf("Error: Cannot open pad file for modification: %s\n",
                printable_text(pad_path).c_str());
    std::printf("Reason: %s\n", std::strerror(error));
    std::printf("%s\n", pad_open_diagnosis(error));
    std::printf("\nTroubleshooting suggestions:\n");
    std::printf("1. Ensure the external drive is mounted read-write: mount -o remount,rw '%s'\n",
                printable_text(directory_of(pad_path)).c_str());
    std::printf("2. Check file permissions: ls -la '%s'\n", printable_text(pad_path).c_str());
    std::printf("3. Verify the drive supports the required operations\n");
    std::printf("4. Try copying the pad to local storage, enhancing it, then copying back\n");
}

// XORs count device bytes into the pad at position; false after a failure (already reported).
bool mix_chunk_into_pad(int pad, std::uint64_t position, const std::uint8_t* device_bytes,
                        std::uint8_t* pad_bytes, std::size_t count, int display) {
    const chunk_rewrite step =
        rewrite_pad_chunk(pad, position, {pad_bytes, count}, [&](std::span<std::uint8_t> bytes) {
            return universal_xor_operation(bytes.data(), bytes.size(), device_bytes,
                                           bytes.data()) == 0;
        });
    const std::size_t at = static_cast<std::size_t>(position);
    if (display && step == chunk_rewrite::seek_failed)
        std::printf("Error: Cannot seek to position %zu in pad file\n", at);
    if (display && step == chunk_rewrite::read_failed)
        std::printf("Error: Cannot read pad data at position %zu\n", at);
    if (display && step == chunk_rewrite::seek_back_failed)
        std::printf("Error: Cannot seek back to position %zu in pad file\n", at);
    if (display && step == chunk_rewrite::write_failed)
        std::printf("Error: Cannot write modified pad data\n");
    return step == chunk_rewrite::done;
}

// Reads the next device chunk; 0 after a failure (already reported).
std::size_t read_stream_chunk(int fd, std::uint8_t* buffer, std::size_t want, int display,
                              std::chrono::milliseconds timeout) {
    const ssize_t got = read_device(fd, buffer, want, timeout);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) return 0;  // a signal: the caller ends the stream here
    if (got < 0 && errno != ETIMEDOUT) {
        if (display) {
            std::printf("Error: Failed to read from TrueRNG device: %s\n", std::strerror(errno));
            std::printf("Device may have been disconnected during operation.\n");
        }
    } else if (display) {
        std::printf("Error: TrueRNG device returned no data (device disconnected?)\n");
    }
    return 0;
}

// Streams total_bytes device bytes over the pad from its first byte.
bool stream_into_pad(int fd, int pad, std::uint64_t total_bytes, int display,
                     std::chrono::milliseconds timeout) {
    std::uint8_t device_bytes[STREAM_CHUNK];
    std::uint8_t pad_bytes[STREAM_CHUNK];
    const wipe_on_exit device_wiped(device_bytes, sizeof device_bytes);
    const wipe_on_exit pad_wiped(pad_bytes, sizeof pad_bytes);
    const std::time_t start = std::time(nullptr);
    std::uint64_t position = 0;
    // A signal held off stops the stream between chunks: the pad stays whole, mixed so far.
    while (position < total_bytes && deferred_signal() == 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_CHUNK, total_bytes - position));
        const std::size_t got = read_stream_chunk(fd, device_bytes, want, display, timeout);
        if (got == 0 && deferred_signal() != 0) break;
        if (got == 0) return false;
        if (!mix_chunk_into_pad(pad, position, device_bytes, pad_bytes, got, display)) return false;
        position += got;
        if (display && position % STREAM_PROGRESS_BYTES == 0)
            show_progress(position, total_bytes, start);
    }
    // Writes can still fail when they reach the disk; the new name needs them there.
    if (::fsync(pad) != 0) {
        if (display) std::printf("Error: Cannot write modified pad data\n");
        return false;
    }
    if (position < total_bytes) {
        std::printf("\nEntropy addition interrupted: the pad was strengthened up to byte %lu\n",
                    static_cast<unsigned long>(position));
        return true;
    }
    if (display) {
        show_progress(total_bytes, total_bytes, start);
        std::printf("\n✓ Successfully streamed %zu bytes of hardware entropy to pad\n",
                    static_cast<std::size_t>(position));
    }
    return true;
}

}  // namespace

int collect_truerng_entropy_streaming_from_device(const hardware_rng_device& device,
                                                  std::string_view pad_checksum,
                                                  std::uint64_t total_bytes, int display_progress,
                                                  int reserved) {
    return collect_truerng_entropy_streaming_from_device(device, pad_checksum, total_bytes,
                                                         display_progress, reserved, READ_TIMEOUT);
}

int collect_truerng_entropy_streaming_from_device(const hardware_rng_device& device,
                                                  std::string_view pad_checksum,
                                                  std::uint64_t total_bytes, int display_progress,
                                                  int /*reserved*/,
                                                  std::chrono::milliseconds no_data_timeout) {
    if (pad_checksum.empty() || total_bytes == 0) return 1;
    if (device.device_type == SWIFTRNG) {
        print_swiftrng_refusal(display_progress);
        return 1;
    }
    const std::string pad_path = get_pad_path(pad_checksum).pad_path;
    struct stat info {};
    if (stat(pad_path.c_str(), &info) != 0) {
        if (display_progress)
            std::printf("Error: Pad file not found: %s\n", printable_text(pad_path).c_str());
        return 1;
    }
    const std::uint64_t pad_size = static_cast<std::uint64_t>(info.st_size);
    if (total_bytes > pad_size) {
        if (display_progress)
            std::printf("Error: Requested entropy (%zu bytes) exceeds pad size (%lu bytes)\n",
                        static_cast<std::size_t>(total_bytes),
                        static_cast<unsigned long>(pad_size));
        return 1;
    }
    unique_fd fd = open_rng_device(device, display_progress);
    if (!fd) return 1;
    // Unbuffered: no stdio buffer is left holding pad bytes.
    unique_fd pad(::open(pad_path.c_str(), O_RDWR | O_CLOEXEC));
    if (!pad) {
        if (display_progress) print_pad_open_failure(pad_path, errno);
        return 1;
    }
    if (display_progress) {
        std::printf("Streaming entropy from %s to pad...\n",
                    printable_text(device.friendly_name).c_str());
        std::printf("Pad size: %.2f GB (%lu bytes)\n", static_cast<double>(pad_size) / BYTES_PER_GB,
                    static_cast<unsigned long>(pad_size));
        std::printf("Enhancing entire pad with hardware entropy\n");
    }
    if (!stream_into_pad(fd.get(), pad.get(), total_bytes, display_progress, no_data_timeout))
        return 1;
    return 0;
}
