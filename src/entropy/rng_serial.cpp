/*
 * Puts a serial line into raw mode and fills a caller's buffer with the bytes a random number
 * device sends over it. A collection checks its arguments, opens and configures the line, then
 * repeats timed reads until the buffer holds the wanted size, the device stops early or a time
 * limit passes. Two clocks bound it: the wait for data in one read and the limit for the whole
 * collection. The opening and the single timed read stand outside the unnamed namespaces because
 * the streaming into a pad uses them too.
 */
#include "entropy/rng_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/cleanup.h"
#include "base/fileio.h"
#include "base/printable.h"
#include "base/size.h"

namespace {

constexpr std::size_t BUFFERED_READ_CHUNK = 4096;  // bytes per read in buffered collection
constexpr std::uint64_t BUFFERED_PROGRESS_BYTES = 1024;
constexpr std::uint64_t EARLY_FINISH_MIN_SIZE = 1024;
constexpr std::time_t COLLECTION_TIME_LIMIT = 300;  // seconds for one buffered collection
constexpr auto SETTLE_PAUSE = std::chrono::milliseconds(100);
constexpr std::size_t PRESENCE_TEST_BYTES = 16;

}  // namespace

// ---- Serial set-up ----

int configure_rng_serial_port(int fd, int /*device_type*/) {
    termios tty{};
    if (tcgetattr(fd, &tty) != 0) return 1;
    cfsetispeed(&tty, B115200);
    cfsetospeed(&tty, B115200);
    tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    // Every byte value must arrive as sent: no flow control, break, parity or CR/NL handling.
    tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | INPCK | PARMRK |
                                          ISTRIP | INLCR | IGNCR | ICRNL);
    tty.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    // A read blocks for its first byte and may then return with as little as that one, so callers
    // must add up short reads. VTIME counts tenths of a second between bytes; the wait for the
    // first byte is bounded by the poll in read_device, not here.
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 10;
    if (tcsetattr(fd, TCSANOW, &tty) != 0) return 1;
    // Drops what arrived before the new settings took hold, so no byte received under the old ones
    // counts as device data.
    tcflush(fd, TCIOFLUSH);
    return 0;
}

// ---- Collection ----

void print_swiftrng_refusal(int display) {
    if (!display) return;
    std::printf("Error: SwiftRNG devices require the official SwiftRNG API with libusb-1.0\n");
    std::printf("SwiftRNG devices cannot be accessed via serial port communication.\n");
    std::printf("Please use the official SwiftRNG utilities or integrate the SwiftRNG API.\n");
}

// Opens and configures the device line, then lets it settle; invalid on failure.
unique_fd open_rng_device(const hardware_rng_device& device, int display) {
    unique_fd fd(::open(device.device_path.c_str(), O_RDONLY | O_NOCTTY));
    if (!fd) {
        if (display)
            std::printf("Error: Cannot open RNG device %s: %s\n",
                        printable_text(device.device_path).c_str(), std::strerror(errno));
        return fd;
    }
    if (configure_rng_serial_port(fd.get(), device.device_type) != 0) {
        if (display)
            std::printf("Error: Failed to configure serial port for %s\n",
                        printable_text(device.friendly_name).c_str());
        // Callers test only the descriptor, so an open but unconfigured line must come back as an
        // empty one.
        return unique_fd();
    }
    std::this_thread::sleep_for(SETTLE_PAUSE);
    return fd;
}

// One read that waits at most timeout for data. Returns the read count, or -1 with errno
// set; a device that stays silent gives -1 with ETIMEDOUT, a signal held off for the end of
// the work -1 with EINTR.
ssize_t read_device(int fd, std::uint8_t* buffer, std::size_t count,
                    std::chrono::milliseconds timeout) {
    // The loop restarts after a signal only when none is held off, and each restart waits the full
    // timeout again.
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR && deferred_signal() != 0) return -1;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) {
            // poll sets no errno when time runs out, so the code is set here for callers to tell
            // silence from a fault.
            errno = ETIMEDOUT;
            return -1;
        }
        const ssize_t got = ::read(fd, buffer, count);
        if (got < 0 && errno == EINTR && deferred_signal() == 0) continue;
        return got;
    }
}

namespace {

enum class read_step { more, finished, failed };

// Handles a read that brought no bytes; finished keeps what was collected so far.
read_step handle_empty_read(ssize_t got, int error, std::uint64_t collected, std::uint64_t size,
                            int display) {
    // With 100 bytes in hand, silence finishes a 4096-byte request but fails a 512-byte one.
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT)) {
        if (collected > 0 && size > EARLY_FINISH_MIN_SIZE) return read_step::finished;
        if (display) std::printf("Error: Device read timeout - no data received\n");
        return read_step::failed;
    }
    // Other errors fail however much was collected, including the EINTR that read_device returns
    // for a held-off signal.
    if (got < 0) {
        if (display) {
            std::printf("Error: Failed to read from TrueRNG device: %s\n", std::strerror(error));
            std::printf("Device may have been disconnected.\n");
        }
        return read_step::failed;
    }
    // End of input keeps a partial result of whatever request size, unlike silence.
    if (collected > 0) return read_step::finished;
    if (display)
        std::printf(
            "Error: TrueRNG device returned no data (device disconnected or misconfigured?)\n");
    return read_step::failed;
}

// Fills buffer[0, size) from the device; false after a failure (already reported).
bool read_into_buffer(int fd, std::uint8_t* buffer, std::uint64_t size, std::uint64_t& collected,
                      std::time_t start, int display, std::chrono::milliseconds timeout) {
    std::time_t last_progress = start;
    collected = 0;
    while (collected < size) {
        // The limit is tested only between reads: one begun at second 300 can still wait its own
        // timeout, so with 10 s the end may come near second 310.
        if (std::time(nullptr) - start > COLLECTION_TIME_LIMIT) {
            if (display) std::printf("Error: Collection timeout - device may be unresponsive\n");
            return false;
        }
        // Never asks for more than is still missing, which keeps writes inside size: 10000 bytes
        // come as 4096, 4096 and 1808 when each read is full.
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - collected, BUFFERED_READ_CHUNK));
        const ssize_t got = read_device(fd, buffer + collected, want, timeout);
        if (got <= 0) {
            const read_step step = handle_empty_read(got, errno, collected, size, display);
            if (step == read_step::failed) return false;
            break;
        }
        collected += static_cast<std::uint64_t>(got);
        const std::time_t now = std::time(nullptr);
        // Short reads can step over a multiple of 1024, say from 1000 to 1100, so a change of the
        // clock's second also redraws the progress.
        if (display && (collected % BUFFERED_PROGRESS_BYTES == 0 || now - last_progress >= 1)) {
            show_progress(collected, size, start);
            last_progress = now;
        }
    }
    // True also after an early finish, so collected may be below size.
    return true;
}

}  // namespace

int collect_truerng_entropy_from_device(const hardware_rng_device& device,
                                        std::span<std::uint8_t> buffer, std::uint64_t size,
                                        std::uint64_t& collected, int display_progress) {
    return collect_truerng_entropy_from_device(device, buffer, size, collected, display_progress,
                                               READ_TIMEOUT);
}

// collected is set on success, and to 0 for a refused SwiftRNG; the other failures leave the
// caller's value, so read it only after a 0 return.
int collect_truerng_entropy_from_device(const hardware_rng_device& device,
                                        std::span<std::uint8_t> buffer, std::uint64_t size,
                                        std::uint64_t& collected, int display_progress,
                                        std::chrono::milliseconds no_data_timeout) {
    // read_into_buffer writes through a bare pointer, so this test is what keeps size within the
    // span.
    if (size == 0 || buffer.data() == nullptr || size > buffer.size()) return 1;
    if (device.device_type == SWIFTRNG) {
        print_swiftrng_refusal(display_progress);
        collected = 0;
        return 1;
    }
    unique_fd fd = open_rng_device(device, display_progress);
    if (!fd) return 1;
    if (display_progress)
        std::printf("Collecting %zu bytes from %s...\n", static_cast<std::size_t>(size),
                    printable_text(device.friendly_name).c_str());
    const std::time_t start = std::time(nullptr);
    std::uint64_t got = 0;
    if (!read_into_buffer(fd.get(), buffer.data(), size, got, start, display_progress,
                          no_data_timeout))
        return 1;
    if (display_progress) {
        show_progress(size, size, start);
        std::printf("\n✓ Successfully collected %zu bytes from TrueRNG device\n",
                    static_cast<std::size_t>(got));
    }
    collected = got;
    return 0;
}

// ---- The entropy source for hardware RNGs ----

int collect_truerng_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                            std::uint64_t& collected, int display_progress) {
    hardware_rng_device devices[RNG_DEVICE_ARRAY_SIZE];
    int count = 0;
    if (detect_all_hardware_rng_devices(devices, count) != 0) {
        if (display_progress) std::printf("Error: Failed to detect hardware RNG devices\n");
        return 1;
    }
    if (count == 0) {
        if (display_progress) print_no_hardware_rng_found(rng_listing::all);
        return 1;
    }
    const hardware_rng_device& device = devices[0];
    if (display_progress) {
        std::printf("Using device: %s\n", printable_text(device.friendly_name).c_str());
        std::printf("Collecting %zu bytes of entropy...\n", static_cast<std::size_t>(target));
    }
    // A target of 0 or one larger than buffer is refused inside this call, after the detection has
    // run.
    if (collect_truerng_entropy_from_device(device, buffer, target, collected, display_progress) !=
        0) {
        if (display_progress) std::printf("Error: Failed to collect entropy from TrueRNG device\n");
        return 1;
    }
    if (display_progress)
        std::printf("✓ Successfully collected %zu bytes of entropy from TrueRNG device\n",
                    static_cast<std::size_t>(collected));
    return 0;
}

// ---- Device choice and presence test ----

int test_hardware_rng_device(const char* device_path) {
    if (device_path == nullptr) return 1;
    // O_NONBLOCK keeps the read from waiting: a device with nothing ready at this moment gives 1,
    // just like a missing one.
    unique_fd fd(::open(device_path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd) return 1;
    std::uint8_t buffer[PRESENCE_TEST_BYTES];
    const wipe_on_exit buffer_wiped(buffer, sizeof buffer);
    return ::read(fd.get(), buffer, sizeof buffer) > 0 ? 0 : 1;
}
