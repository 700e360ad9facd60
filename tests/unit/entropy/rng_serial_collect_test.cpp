// Serial set-up and buffered collection against a pseudo-terminal standing in for the device.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "device_tree.h"
#include "fake_serial.h"
#include "pad_fixture.h"
#include "entropy/rng_serial.h"

namespace {

using otp_test::FakeSerialDevice;

// Builds the record by hand, so collection is tested without detection. The values follow the
// order of the struct's fields, and the name comes from the type because the messages print it.
hardware_rng_device record_for(const std::string& path, int type = TRUERNG_ORIGINAL) {
    return hardware_rng_device{path, type, get_truerng_device_name(static_cast<unsigned>(type)), 1};
}

// Every byte value in turn, repeated to the length asked.
std::string every_byte_value(std::size_t length) {
    std::string bytes(length, '\0');
    // 7 is odd, so i * 7 + 3 runs through all 256 values before it repeats: index 0 gives 3, index
    // 36 gives 255 and index 37 wraps to 6. A lost or doubled byte shifts the sequence and is
    // noticed.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return bytes;
}

// How long a device that stays silent is waited for: the program's 10 s would only slow the
// tests. One that sends data first gets longer, so its bytes cannot arrive too late.
constexpr std::chrono::milliseconds SILENCE{100};
constexpr std::chrono::milliseconds SILENCE_AFTER_DATA{1000};

// The length must not exceed the buffer's size, as the end iterator is computed from it without a
// check.
std::string as_string(const std::vector<std::uint8_t>& buffer, std::uint64_t length) {
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

TEST(HardwareRngCollection, CollectsEveryByteValueUnchangedAndLeavesTheLineRaw) {
    FakeSerialDevice device;
    const std::string sent = every_byte_value(10240);
    // Makes sure the data holds bytes a terminal in its normal mode would act on or change:
    // carriage return, line feed, Ctrl-C, Ctrl-D, the two flow control characters and delete, with
    // 0xff added as the highest value.
    for (char c : {'\x0d', '\x0a', '\x03', '\x04', '\x11', '\x13', '\x7f', '\xff'})
        ASSERT_NE(sent.find(c), std::string::npos);
    // The data has to wait for raw mode, since bytes that pass through earlier could be altered by
    // the terminal driver.
    device.send_when_raw({sent});
    std::vector<std::uint8_t> buffer(10240);
    std::uint64_t collected = 0;
    EXPECT_EQ(
        collect_truerng_entropy_from_device(record_for(device.path()), buffer, 10240, collected, 0),
        0);
    EXPECT_EQ(collected, 10240u);
    EXPECT_EQ(as_string(buffer, 10240), sent);

    const termios line = device.line_settings();
    EXPECT_EQ(cfgetispeed(&line), B115200);
    EXPECT_EQ(cfgetospeed(&line), B115200);
    // Eight data bits, receiver on and modem lines ignored; parity, second stop bit and hardware
    // flow control must be off. The mask names the unwanted flags too, so that a set one makes the
    // comparison fail.
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    // Any of these would alter or swallow input: ICRNL turns 0x0d into 0x0a, ISTRIP clears the top
    // bit, and IXON takes 0x11 and 0x13 out of the stream.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | IGNBRK | BRKINT | INPCK | PARMRK | ISTRIP |
                              INLCR | IGNCR | ICRNL),
              0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    // ICANON would hold bytes back until a line ends, and ISIG would turn 0x03 into a signal.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN), 0u);
    // A read waits for at least one byte. VTIME counts tenths of a second, so with VMIN above 0 it
    // ends the read once one second passes between bytes.
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 10);
}

TEST(HardwareRngCollection, DisplayFlagShowsProgressAndTheSuccessLine) {
    FakeSerialDevice device;
    device.send_when_raw({every_byte_value(2048)});
    std::vector<std::uint8_t> buffer(2048);
    std::uint64_t collected = 0;
    testing::internal::CaptureStdout();
    const int result = collect_truerng_entropy_from_device(record_for(device.path(), TRUERNG_PRO),
                                                           buffer, 2048, collected, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    // rfind with position 0 tests whether the output starts with this text. How many progress
    // lines follow depends on timing, so only the start and the end of the output are compared.
    EXPECT_EQ(out.rfind("Collecting 2048 bytes from TrueRNG Pro...\n\rProgress: ", 0), 0u) << out;
    const std::string tail =
        "\rProgress: 100.0% (0.0 MB/s, ETA: 0s)    \n"
        "✓ Successfully collected 2048 bytes from TrueRNG device\n";
    // Stops the test if the output is too short, because the subtraction below is unsigned and
    // would wrap round.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST(HardwareRngCollection, DeviceThatStopsAfterSomeDataEndsCollectionWithWhatArrived) {
    FakeSerialDevice device;
    const std::string sent = every_byte_value(1500);
    device.send_when_raw({sent});
    std::vector<std::uint8_t> buffer(4096);
    std::uint64_t collected = 0;
    EXPECT_EQ(
        collect_truerng_entropy_from_device(record_for(device.path()), buffer, 4096, collected, 0,
                                            SILENCE_AFTER_DATA),
        0);
    // A request above 1024 bytes succeeds with less than was asked, so callers have to use the
    // collected count and not the size they requested.
    EXPECT_EQ(collected, 1500u);
    EXPECT_EQ(as_string(buffer, 1500), sent);
}

// A device that sends `sent` and then falls silent, asked for `size` bytes with display on.
void expect_read_timeout(std::uint64_t size, const std::string& sent) {
    FakeSerialDevice device;
    if (!sent.empty()) device.send_when_raw({sent});
    // Counted after the fake device is set up, so its own descriptors are part of the baseline and
    // a port left open by the timeout shows as a higher number.
    const int fds_before = otp_test::open_fd_count();
    std::vector<std::uint8_t> buffer(size);
    // A value the call would not produce; finding it again afterwards shows that a timeout leaves
    // the caller's count alone, even if a few bytes had come in.
    std::uint64_t collected = 99;
    testing::internal::CaptureStdout();
    const int result = collect_truerng_entropy_from_device(
        record_for(device.path()), buffer, size, collected, 1,
        sent.empty() ? SILENCE : SILENCE_AFTER_DATA);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Collecting " + std::to_string(size) +
                       " bytes from TrueRNG...\n"
                       "Error: Device read timeout - no data received\n");
    EXPECT_EQ(collected, 99u);
    EXPECT_EQ(otp_test::open_fd_count(), fds_before);
}

TEST(HardwareRngCollection, SilentDeviceTimesOutAndIsClosed) {
    expect_read_timeout(64, "");
}

// 1024 is the largest request treated this way. Three bytes out of 1024 give an error, while 1500
// out of 4096 count as success in the test above.
TEST(HardwareRngCollection, PartialAnswerToASmallRequestIsATimeout) {
    // Up to 1024 bytes asked, only the full amount counts.
    expect_read_timeout(1024, "abc");
}

// The output field holds the text expected with display on; with display off the test expects no
// text for any row.
struct refusal_case {
    const char* label;
    hardware_rng_device device;
    std::uint64_t size;
    std::size_t buffer_size;
    std::string output;
};

TEST(HardwareRngCollection, RefusalsPrintTheirLinesOnlyWithTheDisplayFlag) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal. The regular file it creates can be opened but refuses terminal
    // settings, which is what the third row needs.
    char file_pattern[] = "/tmp/otp-trng-not-a-tty-XXXXXX";
    const int file_fd = mkstemp(file_pattern);
    ASSERT_GE(file_fd, 0);
    close(file_fd);
    const std::string swift_lines =
        "Error: SwiftRNG devices require the official SwiftRNG API with libusb-1.0\n"
        "SwiftRNG devices cannot be accessed via serial port communication.\n"
        "Please use the official SwiftRNG utilities or integrate the SwiftRNG API.\n";
    // The two size rows print nothing even with display on. /dev/null exists and can be opened, so
    // a failed open cannot be the reason for those refusals.
    const std::vector<refusal_case> table = {
        {"swiftrng", record_for("/dev/null", SWIFTRNG), 64, 64, swift_lines},
        {"missing device", record_for("/nonexistent/ttyACM7"), 64, 64,
         "Error: Cannot open RNG device /nonexistent/ttyACM7: No such file or directory\n"},
        {"not a serial line", record_for(file_pattern, TRUERNG_PRO_V2), 64, 64,
         "Error: Failed to configure serial port for TrueRNG Pro V2\n"},
        {"size 0", record_for("/dev/null"), 0, 64, ""},
        {"size beyond the buffer", record_for("/dev/null"), 65, 64, ""},
    };
    for (const refusal_case& c : table) {
        for (int display : {1, 0}) {
            std::vector<std::uint8_t> buffer(c.buffer_size);
            std::uint64_t collected = 77;
            testing::internal::CaptureStdout();
            const int result =
                collect_truerng_entropy_from_device(c.device, buffer, c.size, collected, display);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), display ? c.output : "") << c.label;
            EXPECT_EQ(result, 1) << c.label;
            // The SwiftRNG refusal sets the count to 0, whereas the other refusals leave the
            // caller's 77 in place.
            EXPECT_EQ(collected, c.device.device_type == SWIFTRNG ? 0u : 77u) << c.label;
        }
    }
    // Reached even if checks in the loop failed, since those are EXPECTs, so the temporary file is
    // removed.
    unlink(file_pattern);
}

TEST(HardwareRngCollection, SuccessWithoutDisplayPrintsNothing) {
    FakeSerialDevice device;
    device.send_when_raw({every_byte_value(3000)});
    std::vector<std::uint8_t> buffer(3000);
    std::uint64_t collected = 0;
    testing::internal::CaptureStdout();
    const int result =
        collect_truerng_entropy_from_device(record_for(device.path()), buffer, 3000, collected, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(collected, 3000u);
}

TEST(HardwareRngCollection, PresenceTestNeedsBytesWaitingOnTheLine) {
    EXPECT_EQ(test_hardware_rng_device("/nonexistent/ttyACM0"), 1);
    EXPECT_EQ(test_hardware_rng_device(nullptr), 1);
    FakeSerialDevice device;
    EXPECT_EQ(test_hardware_rng_device(device.path().c_str()), 1);  // nothing sent yet
    // Sent without waiting for raw mode, so the bytes are already on the line when the second test
    // of the same device begins. Six bytes are enough for it to count as present.
    device.send_now("ready\n");
    EXPECT_EQ(test_hardware_rng_device(device.path().c_str()), 0);
}

TEST(HardwareRngCollection, EntropySourceWithoutDevicesListsTheSupportedOnes) {
    // Run where the host's serial devices are hidden, so the outcome never depends on them.
    if (!otp_test::can_hide_host_serial_devices()) GTEST_SKIP() << "needs root to hide /dev";
    for (int display : {1, 0}) {
        const auto [result, out] = otp_test::run_in_child(
            otp_test::hide_host_serial_devices,
            [display] {
                std::vector<std::uint8_t> buffer(64);
                std::uint64_t collected = 5;
                const int code = collect_truerng_entropy(buffer, 64, collected, display);
                // The child's variables cannot be seen from the test process, so this check goes
                // into the return code: 98 means that the count was changed although no device was
                // found. It differs from the expected 1 and from the 99 given to run_in_child.
                return collected == 5 ? code : 98;
            },
            99);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out,
                  display ? "No hardware RNG devices found.\n"
                            "\nSupported devices:\n"
                            "  - TrueRNG Original (VID: 04d8, PID: f5fe)\n"
                            "  - TrueRNG Pro (VID: 04d8, PID: 0aa0)\n"
                            "  - TrueRNG Pro V2 (VID: 04d8, PID: ebb5)\n"
                            "  - SwiftRNG (VID: 1fc9, PID: 8111)\n"
                            "\nPlease connect a TrueRNG or SwiftRNG device and try again.\n"
                          : "");
    }
}

}  // namespace
