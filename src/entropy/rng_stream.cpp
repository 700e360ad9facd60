/*
 * Mixes device bytes into a pad by XOR, chunk by chunk, in place or into a new copy. The public
 * forms differ in target, timeout and source descriptor and end in stream_device_over_pad, which
 * checks the request, opens the line and the files and joins their descriptors in a pad_pass. In
 * place, the pass reads and writes one descriptor; for a copy it reads the pad and writes the
 * copy, which then gets the unmixed tail. A held-off signal ends the stream between chunks: in
 * place the mixed part stays and counts as success, while a copy is given up.
 */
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
#include <optional>
#include <string>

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

// error is a copy of errno taken by the caller, since the printing here may change errno before
// the reason is looked up.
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
bool mix_chunk_into_pad(pad_pass& pass, std::uint64_t position, const std::uint8_t* device_bytes,
                        std::uint8_t* pad_bytes, std::size_t count, int display) {
    // pad_bytes is the scratch space the chunk is changed in, so it must hold count bytes; the
    // callback XORs in place, for example pad byte 0x5A with device byte 0x0F gives 0x55. As long
    // as the device bytes do not depend on the pad, the result is no easier to predict than the
    // pad byte was.
    const chunk_rewrite step =
        rewrite_pad_chunk(pass, position, {pad_bytes, count}, [&](std::span<std::uint8_t> bytes) {
            return universal_xor_operation(bytes.data(), bytes.size(), device_bytes,
                                           bytes.data()) == 0;
        });
    const std::size_t at = static_cast<std::size_t>(position);
    if (display && step == chunk_rewrite::read_failed)
        std::printf("Error: Cannot read pad data at position %zu\n", at);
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

// Streams device bytes over the pad from its first byte until total_bytes are mixed or a
// held-off signal comes; streamed tells how far it got. False after a failure (reported).
bool stream_chunks(int fd, pad_pass& pass, std::uint64_t total_bytes, int display,
                   std::chrono::milliseconds timeout, std::uint64_t& streamed) {
    std::uint8_t device_bytes[STREAM_CHUNK];
    std::uint8_t pad_bytes[STREAM_CHUNK];
    // The wipers are declared after the buffers, so they are destroyed first, on every way out,
    // while the buffers still exist. Device bytes need this as much as pad bytes: with the mixed
    // pad they give back the old one.
    const wipe_on_exit device_wiped(device_bytes, sizeof device_bytes);
    const wipe_on_exit pad_wiped(pad_bytes, sizeof pad_bytes);
    const std::time_t start = std::time(nullptr);
    // An alias of the caller's counter, so the count of mixed bytes is right on every exit, a
    // failure included.
    std::uint64_t& position = streamed;
    position = 0;
    // A signal held off stops the stream between chunks: the pad stays whole, mixed so far.
    while (position < total_bytes && deferred_signal() == 0) {
        // The last request shrinks to what is missing: 150000 bytes come as 65536, 65536 and 18928
        // when each read is full.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_CHUNK, total_bytes - position));
        const std::size_t got = read_stream_chunk(fd, device_bytes, want, display, timeout);
        // read_stream_chunk gives 0 for a signal and for a failure alike; testing the signal first
        // makes a stop end with true and the count so far.
        if (got == 0 && deferred_signal() != 0) break;
        if (got == 0) return false;
        if (!mix_chunk_into_pad(pass, position, device_bytes, pad_bytes, got, display))
            return false;
        // Moves by the bytes that came, not by want: after a read of 1000 the next device byte
        // goes to position 1000, so no pad byte is skipped or mixed twice. It moves only once the
        // chunk was rewritten, so position never counts unmixed bytes.
        position += got;
        if (display && position % STREAM_PROGRESS_BYTES == 0)
            show_progress(position, total_bytes, start);
    }
    if (display && position == total_bytes) show_progress(total_bytes, total_bytes, start);
    return true;
}

// Streams into the pass; a copy gets the rest of the pad unchanged and is finished read-only.
// 0 the pad (or its copy) is mixed and on disk; 1 after a failure or, for a copy, a stop.
int stream_into_pad(int fd, pad_pass& pass, bool into_copy, std::uint64_t total_bytes,
                    std::uint64_t pad_size, int display, std::chrono::milliseconds timeout) {
    std::uint64_t streamed = 0;
    if (!stream_chunks(fd, pass, total_bytes, display, timeout, streamed)) return 1;
    // The pad was only read, so a stopped copy can be dropped without loss; returning here also
    // skips the tail and the finishing pass.
    if (into_copy && streamed < total_bytes) {
        print_mix_interrupted(mix_target::new_copy, streamed);
        return 1;
    }
    // A copy first needs its tail: with a pad of 1000000 bytes and total_bytes 600000, bytes
    // 600000 to 999999 are taken over as they are. Only if that worked is the pass finished. In
    // place the tail is already there and a sync is enough.
    bool read_only = false;
    // Writes can still fail when they reach the disk; the new name needs them there.
    if ((into_copy && !copy_pad_range(pass, total_bytes, pad_size)) ||
        !(into_copy ? finish_pad_pass(pass, read_only) : ::fsync(pass.out) == 0)) {
        if (display) std::printf("Error: Cannot write modified pad data\n");
        return 1;
    }
    // Only the in-place stream can be short here; what was mixed is already synced, so a stop is
    // reported yet returns 0.
    if (streamed < total_bytes) {
        print_mix_interrupted(mix_target::in_place, streamed);
        return 0;
    }
    if (display)
        std::printf("\n✓ Successfully streamed %zu bytes of hardware entropy to pad\n",
                    static_cast<std::size_t>(streamed));
    return 0;
}

// The pad's size, or nullopt after the message (with display) when it cannot take the stream.
std::optional<std::uint64_t> streamable_pad_size(const std::string& pad_path,
                                                 std::uint64_t total_bytes, int display) {
    struct stat info {};
    if (stat(pad_path.c_str(), &info) != 0) {
        if (display) std::printf("Error: Pad file not found: %s\n", printable_text(pad_path).c_str());
        return std::nullopt;
    }
    const std::uint64_t pad_size = static_cast<std::uint64_t>(info.st_size);
    // Equal sizes pass, which is the stream over the whole pad; one byte more is refused, because
    // mixing must not write past the pad's end.
    if (total_bytes > pad_size) {
        if (display)
            std::printf("Error: Requested entropy (%zu bytes) exceeds pad size (%lu bytes)\n",
                        static_cast<std::size_t>(total_bytes),
                        static_cast<unsigned long>(pad_size));
        return std::nullopt;
    }
    return pad_size;
}

void print_stream_start(const hardware_rng_device& device, std::uint64_t pad_size) {
    std::printf("Streaming entropy from %s to pad...\n",
                printable_text(device.friendly_name).c_str());
    std::printf("Pad size: %.2f GB (%lu bytes)\n", static_cast<double>(pad_size) / BYTES_PER_GB,
                static_cast<unsigned long>(pad_size));
    std::printf("Enhancing entire pad with hardware entropy\n");
}

// The pad opened for the stream: read-write in place, or read-only beside its new copy.
struct stream_files {
    // In place both read and written. For a copy it is only read, and when made from pad_fd it is
    // a duplicate, so closing it leaves the caller's descriptor open.
    unique_fd pad;
    unique_fd copy;
};

// A copy is read from pad_fd, the caller's descriptor of the pad, where it gives one (>= 0).
bool open_stream_files(const std::string& pad_path, std::uint64_t pad_size, bool into_copy,
                       int pad_fd, int display, stream_files& files) {
    // Unbuffered: no stdio buffer is left holding pad bytes.
    files.pad = into_copy && pad_fd >= 0
                    ? unique_fd(::fcntl(pad_fd, F_DUPFD_CLOEXEC, 0))
                    : unique_fd(::open(pad_path.c_str(), (into_copy ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (!files.pad) {
        if (display) print_pad_open_failure(pad_path, errno);
        return false;
    }
    if (into_copy) files.copy = create_pad_copy(pad_path, pad_size);
    return !into_copy || files.copy;
}

// Cheap checks come before the device is opened, which takes at least the settling pause, and the
// files are opened last, so a device that cannot be opened leads to no copy. A null copy means in
// place; pad_fd matters only for a copy, and below 0 the pad is opened by its path.
int stream_device_over_pad(const hardware_rng_device& device, std::string_view pad_checksum,
                           std::uint64_t total_bytes, int display,
                           std::chrono::milliseconds timeout, unique_fd* copy, int pad_fd) {
    if (pad_checksum.empty() || total_bytes == 0) return 1;
    if (device.device_type == SWIFTRNG) {
        print_swiftrng_refusal(display);
        return 1;
    }
    const std::string pad_path = get_pad_path(pad_checksum).pad_path;
    const std::optional<std::uint64_t> pad_size =
        streamable_pad_size(pad_path, total_bytes, display);
    if (!pad_size) return 1;
    unique_fd fd = open_rng_device(device, display);
    if (!fd) return 1;
    stream_files files;
    if (!open_stream_files(pad_path, *pad_size, copy != nullptr, pad_fd, display, files))
        return 1;
    if (display) print_stream_start(device, *pad_size);
    pad_pass pass{.pad = files.pad.get(), .out = copy ? files.copy.get() : files.pad.get()};
    if (stream_into_pad(fd.get(), pass, copy != nullptr, total_bytes, *pad_size, display,
                        timeout) != 0)
        return 1;
    // Handed over only on success; after a failure the caller's copy is left alone and the new one
    // ends with files.
    if (copy) *copy = std::move(files.copy);
    return 0;
}

}  // namespace

int collect_truerng_entropy_streaming_from_device(const hardware_rng_device& device,
                                                  std::string_view pad_checksum,
                                                  std::uint64_t total_bytes, int display_progress,
                                                  int reserved) {
    return collect_truerng_entropy_streaming_from_device(device, pad_checksum, total_bytes,
                                                         display_progress, reserved, READ_TIMEOUT);
}

// reserved is accepted and ignored; the null copy selects the in-place stream.
int collect_truerng_entropy_streaming_from_device(const hardware_rng_device& device,
                                                  std::string_view pad_checksum,
                                                  std::uint64_t total_bytes, int display_progress,
                                                  int /*reserved*/,
                                                  std::chrono::milliseconds no_data_timeout) {
    return stream_device_over_pad(device, pad_checksum, total_bytes, display_progress,
                                  no_data_timeout, nullptr, -1);
}

int collect_truerng_entropy_streaming_into_copy(const hardware_rng_device& device,
                                                std::string_view pad_checksum,
                                                std::uint64_t total_bytes, int display_progress,
                                                unique_fd& copy,
                                                std::chrono::milliseconds no_data_timeout) {
    return stream_device_over_pad(device, pad_checksum, total_bytes, display_progress,
                                  no_data_timeout, &copy, -1);
}

// An int as last argument selects this form, as std::chrono::milliseconds does not convert from a
// plain integer: 5000 would be taken as a descriptor, not as five seconds. The wait is the default
// READ_TIMEOUT.
int collect_truerng_entropy_streaming_into_copy(const hardware_rng_device& device,
                                                std::string_view pad_checksum,
                                                std::uint64_t total_bytes, int display_progress,
                                                unique_fd& copy, int pad_fd) {
    return stream_device_over_pad(device, pad_checksum, total_bytes, display_progress,
                                  READ_TIMEOUT, &copy, pad_fd);
}

int collect_truerng_entropy_streaming_into_copy(const hardware_rng_device& device,
                                                std::string_view pad_checksum,
                                                std::uint64_t total_bytes, int display_progress,
                                                unique_fd& copy) {
    return collect_truerng_entropy_streaming_into_copy(device, pad_checksum, total_bytes,
                                                       display_progress, copy, READ_TIMEOUT);
}
