/*
 * Finds USB serial random number generators by vendor and product id, sets their line to raw
 * bytes, and either collects those bytes into a caller's buffer or XORs them in place into an
 * existing pad file. Detection fills device records whose path and type the later steps rely on.
 * Both collection routes refuse a SwiftRNG first, then open and configure the device, then loop
 * over reads that wait a bounded time for data. A signal held off by the program is noticed in
 * those reads: it fails a buffered collection but ends a pad stream early as a success.
 */
#include "trng.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "pads.h"
#include "util.h"

namespace {

constexpr const char* DEV_ROOT = "/dev";
constexpr const char* SYS_TTY_ROOT = "/sys/class/tty";
constexpr std::size_t SYSFS_PATH_LIMIT = 256;      // longest sysfs attribute path, NUL included
constexpr std::size_t USB_ID_LENGTH = 4;           // the kernel writes ids as four hex digits
constexpr std::size_t BUFFERED_READ_CHUNK = 4096;  // bytes per read in buffered collection
constexpr std::size_t STREAM_CHUNK = 65536;        // bytes per read when streaming into a pad
constexpr std::uint64_t BUFFERED_PROGRESS_BYTES = 1024;
constexpr std::uint64_t STREAM_PROGRESS_BYTES = 67108864;  // 64 MiB
// Requests larger than this may end short when the device falls silent after sending some bytes;
// at 1024 bytes or fewer the same silence is a failure.
constexpr std::uint64_t EARLY_FINISH_MIN_SIZE = 1024;
constexpr std::time_t COLLECTION_TIME_LIMIT = 300;  // seconds for one buffered collection
// A silent device ends collection after this.
constexpr std::chrono::milliseconds READ_TIMEOUT{10000};
constexpr auto SETTLE_PAUSE = std::chrono::milliseconds(100);
constexpr std::size_t PRESENCE_TEST_BYTES = 16;
constexpr int SELECTION_LINE_CAPACITY = 10;  // 9 characters and the NUL
constexpr double BYTES_PER_GB = 1073741824.0;

// One supported model: the type stored in device records, the two ids matched as text, the name
// copied into records and the longer name for the supported-device list.
struct known_rng {
    int type;
    const char* vendor_id;
    const char* product_id;
    const char* name;
    const char* listing_name;
};

// The ids are compared character for character with the sysfs text, so they stay in lower case as
// the kernel writes them. Types must be nonzero, because find_device_type returns 0 for no match.
constexpr known_rng KNOWN_RNGS[] = {
    {TRUERNG_ORIGINAL, "04d8", "f5fe", "TrueRNG", "TrueRNG Original"},
    {TRUERNG_PRO, "04d8", "0aa0", "TrueRNG Pro", "TrueRNG Pro"},
    {TRUERNG_PRO_V2, "04d8", "ebb5", "TrueRNG Pro V2", "TrueRNG Pro V2"},
    {SWIFTRNG, "1fc9", "8111", "SwiftRNG", "SwiftRNG"},
};

bool starts_with_serial_prefix(const char* name) {
    return std::strncmp(name, "ttyUSB", 6) == 0 || std::strncmp(name, "ttyACM", 6) == 0;
}

// Both ids must match one row. Three rows share vendor 04d8, so the product id decides between
// them: 04d8 with 0aa0 gives TRUERNG_PRO, while 04d8 with an unlisted product gives 0.
int find_device_type(const std::string& vendor_id, const std::string& product_id) {
    for (const known_rng& rng : KNOWN_RNGS)
        if (vendor_id == rng.vendor_id && product_id == rng.product_id) return rng.type;
    return 0;
}

// Reads one whitespace-delimited word of at most four characters from a sysfs attribute.
int read_usb_id(const std::string& path, std::string& id) {
    if (path.size() >= SYSFS_PATH_LIMIT) return 1;
    unique_file file(std::fopen(path.c_str(), "r"));
    if (!file) return 1;
    char word[USB_ID_LENGTH + 1] = {};
    // The width of 4 plus the NUL fills the five-byte array exactly, so a longer word cannot
    // overrun it. id is assigned only after a word was read; a failure leaves the caller's string
    // as it was.
    if (std::fscanf(file.get(), "%4s", word) != 1) return 1;
    id = word;
    return 0;
}

}  // namespace

// ---- Detection and identification ----

const char* get_truerng_device_name(unsigned int device_type) {
    for (const known_rng& rng : KNOWN_RNGS)
        if (device_type == static_cast<unsigned int>(rng.type)) return rng.name;
    return "Unknown Hardware RNG Device";
}

int read_usb_device_info(const std::string& sys_tty_root, std::string_view device_path,
                         std::string& vendor_id, std::string& product_id) {
    // "/dev/ttyACM0" gives "ttyACM0"; a name without a slash is taken whole.
    const std::size_t slash = device_path.rfind('/');
    const std::string_view tty_name =
        slash == std::string_view::npos ? device_path : device_path.substr(slash + 1);
    // "device" is a symbolic link in sysfs, and the kernel follows it before applying "..", so the
    // lookup lands in the parent of the linked directory. Cancelling "device/.." out of the text
    // would look in the tty's own directory instead.
    const std::string base = sys_tty_root + "/" + std::string(tty_name) + "/device/../";
    // vendor_id may already hold a new value when reading the product id fails, so the two strings
    // are a pair only after a return of 0.
    if (read_usb_id(base + "idVendor", vendor_id) != 0) return 1;
    return read_usb_id(base + "idProduct", product_id);
}

int read_usb_device_info(std::string_view device_path, std::string& vendor_id,
                         std::string& product_id) {
    return read_usb_device_info(SYS_TTY_ROOT, device_path, vendor_id, product_id);
}

int detect_all_hardware_rng_devices(const std::string& dev_root, const std::string& sys_tty_root,
                                    std::span<hardware_rng_device> devices, int& device_count) {
    // Zeroed before the directory is opened, so a caller that gets 1 still sees a count of 0.
    device_count = 0;
    unique_dir dir(opendir(dev_root.c_str()));
    if (!dir) return 1;
    const std::size_t capacity = devices.size();
    const dirent* entry;
    // The count is tested before the next entry is read, so a full span ends the scan and an empty
    // one gives 0 devices with success. Records come in the order readdir returns entries, which
    // is not sorted.
    while (static_cast<std::size_t>(device_count) < capacity &&
           (entry = readdir(dir.get())) != nullptr) {
        if (!starts_with_serial_prefix(entry->d_name)) continue;
        const std::string path = dev_root + "/" + entry->d_name;
        // A path cut to fit the record would name some other file.
        if (path.size() > RNG_DEVICE_PATH_MAX) continue;
        std::string vendor_id, product_id;
        // A serial port without readable ids, or with ids not in the table, is passed over and
        // does not fail the scan.
        if (read_usb_device_info(sys_tty_root, path, vendor_id, product_id) != 0) continue;
        const int type = find_device_type(vendor_id, product_id);
        if (type == 0) continue;
        // The slot is taken only after every check has passed, so the records from 0 to
        // device_count - 1 are complete, without gaps.
        hardware_rng_device& device = devices[device_count++];
        device.device_path = path;
        device.device_type = type;
        device.friendly_name =
            std::string(get_truerng_device_name(type)).substr(0, RNG_FRIENDLY_NAME_MAX);
        device.is_detected = 1;
    }
    return 0;
}

int detect_all_hardware_rng_devices(std::span<hardware_rng_device> devices, int& device_count) {
    return detect_all_hardware_rng_devices(DEV_ROOT, SYS_TTY_ROOT, devices, device_count);
}

void print_supported_hardware_rng_devices() {
    for (const known_rng& rng : KNOWN_RNGS)
        std::printf("  - %s (VID: %s, PID: %s)\n", rng.listing_name, rng.vendor_id, rng.product_id);
}

// ---- Serial set-up ----

int configure_rng_serial_port(int fd, int /*device_type*/) {
    // The current settings are read first and then edited, so whatever is not named below keeps
    // its value.
    termios tty{};
    if (tcgetattr(fd, &tty) != 0) return 1;
    cfsetispeed(&tty, B115200);
    cfsetospeed(&tty, B115200);
    // CSIZE is a mask over the character-size bits and must be cleared before CS8 is set. The
    // result is 8 data bits, no parity, one stop bit and no hardware flow control; CLOCAL ignores
    // the modem lines and CREAD enables receiving.
    tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    // Every byte value must arrive as sent: no flow control, break, parity or CR/NL handling.
    tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | INPCK | PARMRK |
                                          ISTRIP | INLCR | IGNCR | ICRNL);
    tty.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With ICANON off, bytes arrive without waiting for a line end; with ISIG off, a random byte
    // equal to the interrupt character is plain data instead of raising a signal.
    tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    // With VMIN at 1 a read is satisfied once a single byte is there, so it can bring fewer bytes
    // than asked for. The collection loops therefore advance by the count returned, not by the
    // count requested.
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 10;
    if (tcsetattr(fd, TCSANOW, &tty) != 0) return 1;
    // Discards bytes queued before the new settings took effect, since they may have been altered
    // by the old ones. It has to follow tcsetattr.
    tcflush(fd, TCIOFLUSH);
    return 0;
}

// ---- Collection ----

namespace {

void print_swiftrng_refusal(int display) {
    if (!display) return;
    std::printf("Error: SwiftRNG devices require the official SwiftRNG API with libusb-1.0\n");
    std::printf("SwiftRNG devices cannot be accessed via serial port communication.\n");
    std::printf("Please use the official SwiftRNG utilities or integrate the SwiftRNG API.\n");
}

// Opens and configures the device line, then lets it settle; invalid on failure.
unique_fd open_rng_device(const hardware_rng_device& device, int display) {
    // O_NOCTTY keeps the serial line from becoming the process's controlling terminal.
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
        // Leaving here destroys fd, which closes the line; the caller gets an empty handle and
        // needs no clean-up.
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
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        // A hang-up or error on the line also makes poll return a positive count; the read below
        // then reports it. After an ordinary signal the loop starts again with the full timeout,
        // so the wait can exceed timeout in total.
        const int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR && deferred_signal() != 0) return -1;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) {
            // poll leaves errno alone when it times out, so it is set here to let callers tell
            // silence from a real read error.
            errno = ETIMEDOUT;
            return -1;
        }
        const ssize_t got = ::read(fd, buffer, count);
        // A signal during the read is retried unless it is one held off, in which case -1 with
        // EINTR goes back. A count of 0 is passed on as it is, and the callers judge what it
        // means.
        if (got < 0 && errno == EINTR && deferred_signal() == 0) continue;
        return got;
    }
}

enum class read_step { more, finished, failed };

// Handles a read that brought no bytes; finished keeps what was collected so far.
read_step handle_empty_read(ssize_t got, int error, std::uint64_t collected, std::uint64_t size,
                            int display) {
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT)) {
        // With 1500 of 4096 bytes collected, silence ends the collection with those 1500. With
        // 1000 of 1024 it is a failure, as the size does not exceed the minimum; with nothing
        // collected it is a failure at any size.
        if (collected > 0 && size > EARLY_FINISH_MIN_SIZE) return read_step::finished;
        if (display) std::printf("Error: Device read timeout - no data received\n");
        return read_step::failed;
    }
    // A held-off signal arrives here as EINTR, so it fails a buffered collection even when some
    // bytes were already read.
    if (got < 0) {
        if (display) {
            std::printf("Error: Failed to read from TrueRNG device: %s\n", std::strerror(error));
            std::printf("Device may have been disconnected.\n");
        }
        return read_step::failed;
    }
    // A read of 0 bytes after earlier data ends the collection at any requested size, unlike the
    // timeout case above, which needs more than 1024.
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
        // The limit is checked between reads, so it does not cut a wait short: a read begun at 300
        // seconds may still use its whole timeout, and the next check then fails.
        if (std::time(nullptr) - start > COLLECTION_TIME_LIMIT) {
            if (display) std::printf("Error: Collection timeout - device may be unresponsive\n");
            return false;
        }
        // The last request shrinks to what is left, so buffer is never written past size: with
        // full reads, 5000 bytes are asked for as 4096 and then 904.
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - collected, BUFFERED_READ_CHUNK));
        const ssize_t got = read_device(fd, buffer + collected, want, timeout);
        if (got <= 0) {
            // errno is handed over at once, before another call can change it. After a read of 0
            // it carries no meaning, and handle_empty_read looks at it only when got is negative.
            const read_step step = handle_empty_read(got, errno, collected, size, display);
            if (step == read_step::failed) return false;
            break;
        }
        collected += static_cast<std::uint64_t>(got);
        const std::time_t now = std::time(nullptr);
        // Short reads can step over the multiples of 1024, so a second having passed also triggers
        // an update.
        if (display && (collected % BUFFERED_PROGRESS_BYTES == 0 || now - last_progress >= 1)) {
            show_progress(collected, size, start);
            last_progress = now;
        }
    }
    return true;
}

}  // namespace

int collect_truerng_entropy_from_device(const hardware_rng_device& device,
                                        std::span<std::uint8_t> buffer, std::uint64_t size,
                                        std::uint64_t& collected, int display_progress) {
    return collect_truerng_entropy_from_device(device, buffer, size, collected, display_progress,
                                               READ_TIMEOUT);
}

int collect_truerng_entropy_from_device(const hardware_rng_device& device,
                                        std::span<std::uint8_t> buffer, std::uint64_t size,
                                        std::uint64_t& collected, int display_progress,
                                        std::chrono::milliseconds no_data_timeout) {
    // size may be smaller than the buffer but not larger. This return comes before collected is
    // touched.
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
    // Counted in a local variable and copied out only on success, so a failed read leaves the
    // caller's collected as it was. Apart from the SwiftRNG refusal, which sets it to 0, collected
    // has meaning only after a return of 0.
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

// ---- Streaming into a pad ----

namespace {

// "pads/a" gives "pads", "/a" gives "/" because cutting at the slash would leave nothing, and a
// bare "a" gives ".".
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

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

// Takes the error number as an argument because the printing done here could change errno before
// it is used.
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
bool mix_chunk_into_pad(std::FILE* pad, std::uint64_t position, const std::uint8_t* device_bytes,
                        std::uint8_t* pad_bytes, std::size_t count, int display) {
    const std::size_t at = static_cast<std::size_t>(position);
    const off_t offset = static_cast<off_t>(position);
    if (fseeko(pad, offset, SEEK_SET) != 0) {
        if (display) std::printf("Error: Cannot seek to position %zu in pad file\n", at);
        return false;
    }
    // The caller keeps the range within the pad size it measured, so a short read means a read
    // error or a file that has shrunk since. Nothing of this chunk has been written at that point.
    if (std::fread(pad_bytes, 1, count, pad) != count) {
        if (display) std::printf("Error: Cannot read pad data at position %zu\n", at);
        return false;
    }
    // XOR changes the pad without replacing it: a pad byte 0x5A and a device byte 0xFF give 0xA5.
    // The result depends on both sources, and the length stays the same.
    for (std::size_t i = 0; i < count; ++i) pad_bytes[i] ^= device_bytes[i];
    // Returns to the start of the chunk so that the write covers the bytes just read. The C
    // library also requires a positioning call between reading and writing the same stream.
    if (fseeko(pad, offset, SEEK_SET) != 0) {
        if (display) std::printf("Error: Cannot seek back to position %zu in pad file\n", at);
        return false;
    }
    if (std::fwrite(pad_bytes, 1, count, pad) != count) {
        if (display) std::printf("Error: Cannot write modified pad data\n");
        return false;
    }
    return true;
}

// Reads the next device chunk; 0 after a failure (already reported).
std::size_t read_stream_chunk(int fd, std::uint8_t* buffer, std::size_t want, int display,
                              std::chrono::milliseconds timeout) {
    const ssize_t got = read_device(fd, buffer, want, timeout);
    // The count may be below want; the caller mixes exactly this many bytes and moves on by the
    // same number.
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
bool stream_into_pad(int fd, std::FILE* pad, std::uint64_t total_bytes, int display,
                     std::chrono::milliseconds timeout) {
    // Both buffers hold one full chunk, since mix_chunk_into_pad uses the same count for each.
    // Together they take 128 KiB of stack.
    std::uint8_t device_bytes[STREAM_CHUNK];
    std::uint8_t pad_bytes[STREAM_CHUNK];
    const std::time_t start = std::time(nullptr);
    std::uint64_t position = 0;
    // A signal held off stops the stream between chunks: the pad stays whole, mixed so far.
    while (position < total_bytes && deferred_signal() == 0) {
        // Capped at the bytes still due: with full reads, a total of 100000 is asked for as 65536
        // and then 34464, so no byte beyond total_bytes is altered.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_CHUNK, total_bytes - position));
        const std::size_t got = read_stream_chunk(fd, device_bytes, want, display, timeout);
        // This test must come before the failure test below: a held-off signal also gives 0 bytes,
        // but it has to reach the flush and sync and not be reported as an error.
        if (got == 0 && deferred_signal() != 0) break;
        // A failure rolls nothing back: chunks mixed in earlier stay in the pad, so its content
        // may have changed even when the caller gets false.
        if (got == 0) return false;
        if (!mix_chunk_into_pad(pad, position, device_bytes, pad_bytes, got, display)) return false;
        position += got;
        if (display && position % STREAM_PROGRESS_BYTES == 0)
            show_progress(position, total_bytes, start);
    }
    // Buffered writes can still fail when they reach the disk; the new name needs them there.
    if (std::fflush(pad) != 0 || ::fsync(fileno(pad)) != 0) {
        if (display) std::printf("Error: Cannot write modified pad data\n");
        return false;
    }
    // An interrupted stream counts as success because the part mixed so far has been synced. The
    // caller receives the same result as for a full run and can tell them apart only through the
    // held-off signal. The notice is printed even with display off.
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
    // Keeps the stream inside the existing file; a total equal to the pad size is allowed. Without
    // this check the chunk that crosses the end would fail only after earlier ones had been
    // changed.
    if (total_bytes > pad_size) {
        if (display_progress)
            std::printf("Error: Requested entropy (%zu bytes) exceeds pad size (%lu bytes)\n",
                        static_cast<std::size_t>(total_bytes),
                        static_cast<unsigned long>(pad_size));
        return 1;
    }
    // The device is opened and configured before the pad, so a missing or unusable device leaves
    // the pad unopened and unchanged.
    unique_fd fd = open_rng_device(device, display_progress);
    if (!fd) return 1;
    // "r+b" opens an existing file for reading and writing without emptying it; a "w" mode would
    // destroy the content that the device bytes are to be mixed with.
    unique_file pad(std::fopen(pad_path.c_str(), "r+b"));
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

// ---- The entropy source for hardware RNGs ----

int collect_truerng_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                            std::uint64_t& collected, int display_progress) {
    hardware_rng_device devices[RNG_DEVICE_ARRAY_SIZE];
    int count = 0;
    // A scan that fails and a scan that finds nothing are separate cases: only the second lists
    // the supported models.
    if (detect_all_hardware_rng_devices(devices, count) != 0) {
        if (display_progress) std::printf("Error: Failed to detect hardware RNG devices\n");
        return 1;
    }
    if (count == 0) {
        if (display_progress) {
            std::printf("No hardware RNG devices found.\n");
            std::printf("\nSupported devices:\n");
            print_supported_hardware_rng_devices();
            std::printf("\nPlease connect a TrueRNG or SwiftRNG device and try again.\n");
        }
        return 1;
    }
    // Takes the first record in directory order, without asking. If collecting from it fails, no
    // other detected device is tried.
    const hardware_rng_device& device = devices[0];
    if (display_progress) {
        std::printf("Using device: %s\n", printable_text(device.friendly_name).c_str());
        std::printf("Collecting %zu bytes of entropy...\n", static_cast<std::size_t>(target));
    }
    // Success can still bring fewer bytes than target when the device stops early, so callers must
    // use collected and not target as the filled length.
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

int select_hardware_rng_device_interactive(std::span<const hardware_rng_device> devices,
                                           int device_count, hardware_rng_device& chosen,
                                           std::FILE* input) {
    // Limits the count to the records the span really holds, so a device_count that is too large
    // cannot lead to an index past its end. A count of zero or below ends in the branch that
    // follows.
    const int count = std::min<int>(device_count, static_cast<int>(devices.size()));
    if (count <= 0) {
        std::printf("No hardware RNG devices found.\n");
        return 1;
    }
    // A single device is taken without a prompt, so nothing is read from input.
    if (count == 1) {
        chosen = devices[0];
        std::printf("Using %s (%s)\n\n", printable_text(chosen.friendly_name).c_str(),
                    printable_text(chosen.device_path).c_str());
        return 0;
    }
    std::printf("\nAvailable Hardware RNG Devices:\n");
    for (int i = 0; i < count; ++i)
        std::printf("%d. %s (%s)\n", i + 1, printable_text(devices[i].friendly_name).c_str(),
                    printable_text(devices[i].device_path).c_str());
    std::printf("\nSelect device (1-%d): ", count);
    // The prompt has no line end, so it could stay in the output buffer while the program waits
    // for the reply.
    std::fflush(stdout);
    const auto line = read_reply(input, SELECTION_LINE_CAPACITY - 1);
    if (!line) return 1;
    // strtol stops at the first character that is not a digit: "2x" selects 2, while "x" or an
    // empty line gives 0 and is turned down by the range check. chosen is left unchanged then.
    const long number = std::strtol(line->c_str(), nullptr, 10);
    if (number < 1 || number > count) {
        std::printf("Invalid selection.\n");
        return 1;
    }
    // The menu counts from 1 and the span from 0, so reply 1 picks devices[0].
    chosen = devices[number - 1];
    std::printf("Selected: %s (%s)\n", printable_text(chosen.friendly_name).c_str(),
                printable_text(chosen.device_path).c_str());
    return 0;
}

int select_hardware_rng_device_interactive(std::span<const hardware_rng_device> devices,
                                           int device_count, hardware_rng_device& chosen) {
    return select_hardware_rng_device_interactive(devices, device_count, chosen, stdin);
}

int test_hardware_rng_device(const char* device_path) {
    if (device_path == nullptr) return 1;
    // O_NONBLOCK makes the read return at once when no byte is waiting, so a device that is
    // present but has nothing ready also gives 1. The line settings are left as they are.
    unique_fd fd(::open(device_path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd) return 1;
    std::uint8_t buffer[PRESENCE_TEST_BYTES];
    return ::read(fd.get(), buffer, sizeof buffer) > 0 ? 0 : 1;
}
