/*
 * Tests a serial random number device in two stages, first with plain reads and then through the
 * entropy library. run_acm_raw_probe drives both and goes on to the library only if the direct
 * stage got at least one byte. That stage opens the device, sets the line, pauses, switches to
 * non-blocking mode and then polls for up to 16 bytes. The stages share nothing but the device
 * path, and each prints its progress and its time on the steady clock.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "probes.h"
#include "entropy/rng_serial.h"
#include "base/fileio.h"

namespace {

constexpr std::size_t DIRECT_READ_BYTES = 16;
// Together with RETRY_PAUSE this bounds the waiting: 50 pauses of 100 ms are 5 seconds without
// data.
constexpr int MAX_READ_ATTEMPTS = 50;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(100);
constexpr auto INITIALIZATION_PAUSE = std::chrono::milliseconds(200);
constexpr std::uint64_t LIBRARY_PROBE_BYTES = 64;

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

// Non-canonical, unechoed, untranslated reads that give up after half a second; speed untouched.
void set_probe_line(int fd) {
    termios tty{};
    // A failure here only warns: the line keeps its settings, nothing is flushed, and the caller
    // still tries to read.
    if (tcgetattr(fd, &tty) != 0) {
        std::printf("WARNING: Cannot get terminal attributes: %s\n", std::strerror(errno));
        return;
    }
    std::printf("✓ Got terminal attributes\n");
    // Random bytes can equal control characters. Without ICANON they arrive without waiting for a
    // line end, and without ISIG none of them raises a signal.
    tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    // With these flags left on, the terminal layer would alter the data: ICRNL turns 0x0d into
    // 0x0a, and IXON swallows the flow control characters.
    tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | IGNCR | INLCR);
    tty.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL);
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 5;
    if (tcsetattr(fd, TCSANOW, &tty) == 0)
        std::printf("✓ Terminal attributes set\n");
    else
        std::printf("WARNING: Failed to set terminal attributes: %s\n", std::strerror(errno));
    // Drops bytes that arrived under the old settings; this also runs when the new ones were
    // refused.
    tcflush(fd, TCIOFLUSH);
    std::printf("✓ Flushed device buffers\n");
}

// Up to 16 bytes in non-blocking reads, at most 50 waits of 100 ms.
ssize_t read_probe_bytes(int fd, std::uint8_t* buffer, int& attempts) {
    ssize_t total = 0;
    attempts = 0;
    while (total < static_cast<ssize_t>(DIRECT_READ_BYTES) && attempts < MAX_READ_ATTEMPTS) {
        // Asks only for what is still missing, so the buffer cannot overflow: after 10 bytes the
        // next read may return at most 6.
        const ssize_t got =
            read(fd, buffer + total, DIRECT_READ_BYTES - static_cast<std::size_t>(total));
        if (got > 0) {
            total += got;
            std::printf("Read %zd bytes (total: %zd)\n", got, total);
            // A read that brings data costs no attempt and no pause; only empty ones count towards
            // the limit.
            continue;
        }
        // EAGAIN just means no data yet. Other errors end the loop, but bytes already read are
        // still returned.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            std::printf("ERROR: Read failed: %s\n", std::strerror(errno));
            break;
        }
        if (got == 0) std::printf("WARNING: Read returned 0 bytes\n");
        std::this_thread::sleep_for(RETRY_PAUSE);
        ++attempts;
    }
    return total;
}

// 0 when at least one byte came straight from the device.
int test_direct_access(const char* device_path) {
    std::printf("=== Testing raw SwiftRNG access ===\n");
    unique_fd fd(open(device_path, O_RDONLY | O_NOCTTY));
    if (!fd) {
        std::printf("ERROR: Cannot open device %s: %s\n", device_path, std::strerror(errno));
        return 1;
    }
    std::printf("✓ Device opened successfully\n");
    set_probe_line(fd.get());
    std::printf("Waiting 200ms for device initialization...\n");
    std::this_thread::sleep_for(INITIALIZATION_PAUSE);
    std::printf("Attempting to read 16 bytes...\n");
    // From here a read without data returns at once, so the pauses in read_probe_bytes set the
    // pace. The existing flags are read first to keep them.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    const steady::time_point start = steady::now();
    std::uint8_t buffer[DIRECT_READ_BYTES];
    int attempts = 0;
    const ssize_t total = read_probe_bytes(fd.get(), buffer, attempts);
    fd = unique_fd();
    const double seconds = seconds_since(start);
    if (total == 0) {
        std::printf("FAILED: No data received after %d attempts (%.2f seconds)\n", attempts,
                    seconds);
        return 1;
    }
    std::printf("SUCCESS: Read %zd bytes in %.2f seconds\n", total, seconds);
    std::printf("Data: ");
    for (ssize_t i = 0; i < total; ++i) std::printf("%02x ", buffer[i]);
    std::printf("\n");
    return 0;
}

int test_library_access(const char* device_path) {
    std::printf("\n=== Testing with OTP library functions ===\n");
    const hardware_rng_device device{device_path, SWIFTRNG, "SwiftRNG", 0};
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(LIBRARY_PROBE_BYTES);
    } catch (const std::bad_alloc&) {
        std::printf("ERROR: Cannot allocate test buffer\n");
        return 1;
    }
    const steady::time_point start = steady::now();
    std::printf("Testing with collect_truerng_entropy_from_device()...\n");
    std::uint64_t collected = 0;
    const int result =
        collect_truerng_entropy_from_device(device, buffer, LIBRARY_PROBE_BYTES, collected, 1);
    const double seconds = seconds_since(start);
    // A zero result with nothing collected also counts as a failure, so the code printed can be 0.
    if (result != 0 || collected == 0)
        std::printf("FAILED: Library function failed with error code %d\n", result);
    else
        std::printf("SUCCESS: Library function collected %zu bytes in %.2f seconds\n",
                    static_cast<std::size_t>(collected), seconds);
    return 0;
}

}  // namespace

int run_acm_raw_probe(const char* device_path) {
    std::printf("SwiftRNG Detailed Test\n");
    std::printf("======================\n\n");
    if (test_direct_access(device_path) != 0) return 1;
    return test_library_access(device_path);
}
