// The diagnostic programs: run as built where no device exists, and through their entry
// points against a pseudo-terminal standing in for the device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "probes.h"
#include "sandbox.h"

namespace {

using otp_test::FakeSerialDevice;
using otp_test::Sandbox;

// Elapsed times and rates vary from run to run; everything else is compared exactly.
std::string without_timings(const std::string& text) {
    // Two decimals are required, so "0.00 seconds" becomes "T seconds" while fixed texts such as
    // "200ms" stay and are still compared.
    const std::string seconds =
        std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{2} seconds"), "T seconds");
    // Matches KB/s only; the "0.0 MB/s" of the progress line has one decimal and another unit, so
    // it is compared as printed.
    return std::regex_replace(seconds, std::regex("[0-9]+\\.[0-9]{2} KB/s"), "R KB/s");
}

// The out text has already been through without_timings, so expected strings must spell times as T
// and rates as R.
struct captured_run {
    int status;
    std::string out;
};

// Runs entry on the calling thread, inside the test process. Only standard output is captured, and
// googletest allows one such capture at a time, so calls must not be nested.
captured_run capture(const std::function<int()>& entry) {
    testing::internal::CaptureStdout();
    const int status = entry();
    return {status, without_timings(testing::internal::GetCapturedStdout())};
}

// Follows symbolic links, and any stat failure, a denied permission included, counts as absent.
bool exists(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0;
}

// Must stay above LIBRARY_PART, which is built from it: strings in one source file are initialised
// in order of definition, so the other way round an unconstructed string would be read.
const std::string SWIFTRNG_REFUSAL =
    "Error: SwiftRNG devices require the official SwiftRNG API with libusb-1.0\n"
    "SwiftRNG devices cannot be accessed via serial port communication.\n"
    "Please use the official SwiftRNG utilities or integrate the SwiftRNG API.\n";

const std::string RAW_PROBE_TITLE = "SwiftRNG Detailed Test\n======================\n\n";

const std::string RAW_PROBE_TTY_SETUP =
    "=== Testing raw SwiftRNG access ===\n"
    "✓ Device opened successfully\n"
    "✓ Got terminal attributes\n"
    "✓ Terminal attributes set\n"
    "✓ Flushed device buffers\n"
    "Waiting 200ms for device initialization...\n"
    "Attempting to read 16 bytes...\n";

// A regular file fails the terminal query with ENOTTY. The probe only warns, leaves out the
// attribute and flush steps and goes on to read.
const std::string RAW_PROBE_FILE_SETUP =
    "=== Testing raw SwiftRNG access ===\n"
    "✓ Device opened successfully\n"
    "WARNING: Cannot get terminal attributes: Inappropriate ioctl for device\n"
    "Waiting 200ms for device initialization...\n"
    "Attempting to read 16 bytes...\n";

// Expected only after a successful raw read. The library's refusal does not change the exit
// status, which stays 0 in those tests.
const std::string LIBRARY_PART =
    "\n=== Testing with OTP library functions ===\n"
    "Testing with collect_truerng_entropy_from_device()...\n" +
    SWIFTRNG_REFUSAL + "FAILED: Library function failed with error code 1\n";

TEST(DiagnosticPrograms, ReportTheMissingDeviceAndFail) {
    struct program_case {
        const char* name;
        // Used for the check that the device is absent; the program itself gets no arguments.
        const char* device;
        std::string out;
    };
    const std::vector<program_case> table = {
        {"usb_serial_probe", "/dev/ttyUSB0",
         "Debug: Device type set to: 1 (TRUERNG_ORIGINAL should be 1)\n"
         "Debug: Comparison result: device.device_type == SWIFTRNG is FALSE\n"
         "Testing TrueRNG device at /dev/ttyUSB0...\n"
         "Error: Cannot open RNG device /dev/ttyUSB0: No such file or directory\n"
         "FAILED: Error code 1, collected 0 bytes in T seconds\n"},
        {"acm_serial_probe", "/dev/ttyACM0",
         "Debug: Device type set to: 4 (SWIFTRNG should be 4)\n"
         "Debug: Comparison result: device.device_type == SWIFTRNG is TRUE\n"
         "Testing SwiftRNG device at /dev/ttyACM0...\n" +
             SWIFTRNG_REFUSAL + "FAILED: Error code 1, collected 0 bytes in T seconds\n"},
        {"acm_raw_probe", "/dev/ttyACM0",
         RAW_PROBE_TITLE + "=== Testing raw SwiftRNG access ===\n"
                           "ERROR: Cannot open device /dev/ttyACM0: No such file or directory\n"},
    };
    Sandbox box;
    for (const program_case& c : table) {
        // With a real device present the output would differ, so the case is reported as a failure
        // instead of passing unnoticed, and the remaining programs are still checked.
        if (exists(c.device)) {
            ADD_FAILURE() << c.device << " exists here; " << c.name << " not checked";
            continue;
        }
        const auto result = box.run_binary(otp_test::tool_binary(c.name), {});
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(without_timings(result.out), c.out) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
    }
}

TEST(DiagnosticPrograms, DebugComparesTheFileNamePrefix) {
    Sandbox box;
    const auto result = box.run_binary(otp_test::tool_binary("debug"), {});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Testing direct filename: 0\n");
    EXPECT_EQ(result.err, "");
}

TEST(DiagnosticPrograms, UsbSerialProbeCollectsAndShowsTheFirstSixteenBytes) {
    FakeSerialDevice device;
    std::string sent(1024, '\0');
    // Counts down from ff and starts again every 256 bytes: i = 0 gives ff, i = 15 gives f0, i =
    // 256 gives ff again. The first sixteen are the ones the expected dump shows.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(255 - i % 256);
    // Has to be set up before capture, which returns only once the probe has ended.
    device.send_when_raw({sent});
    const captured_run run = capture([&] { return run_usb_serial_probe(device.path().c_str()); });
    EXPECT_EQ(run.status, 0);
    const std::string head =
        "Debug: Device type set to: 1 (TRUERNG_ORIGINAL should be 1)\n"
        "Debug: Comparison result: device.device_type == SWIFTRNG is FALSE\n"
        "Testing TrueRNG device at " +
        device.path() +
        "...\n"
        "Collecting 1024 bytes from TrueRNG...\n";
    const std::string tail =
        "\rProgress: 100.0% (0.0 MB/s, ETA: 0s)    \n"
        "✓ Successfully collected 1024 bytes from TrueRNG device\n"
        "SUCCESS: Collected 1024 bytes in T seconds (R KB/s)\n"
        "First 16 bytes: ff fe fd fc fb fa f9 f8 f7 f6 f5 f4 f3 f2 f1 f0 \n";
    // Only the start and the end are compared; progress output between them is left open.
    EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
    // Without this stop, a shorter output would wrap the unsigned subtraction below and make
    // substr throw.
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
}

TEST(DiagnosticPrograms, AcmSerialProbeIsRefusedWithoutOpeningTheDevice) {
    FakeSerialDevice device;
    const captured_run run = capture([&] { return run_acm_serial_probe(device.path().c_str()); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "Debug: Device type set to: 4 (SWIFTRNG should be 4)\n"
              "Debug: Comparison result: device.device_type == SWIFTRNG is TRUE\n"
              "Testing SwiftRNG device at " +
                  device.path() + "...\n" + SWIFTRNG_REFUSAL +
                  "FAILED: Error code 1, collected 0 bytes in T seconds\n");
    // Canonical mode still being on shows that the probe did not switch the line to raw.
    EXPECT_NE(device.line_settings().c_lflag & ICANON, 0u);
}

TEST(DiagnosticPrograms, AcmRawProbeReadsSixteenBytesDirectlyThenTriesTheLibrary) {
    FakeSerialDevice device;
    // Taken before the probe runs, to show at the end that it left the input speed alone.
    const termios before = device.line_settings();
    // Mostly bytes a terminal in its normal mode would translate or act on, such as carriage
    // return, Ctrl-C, Ctrl-D, XON and XOFF. The literal is split because "abcdef" would otherwise
    // continue the \xff escape as hex digits, and the length 16 is given because the zero byte
    // would end the string early.
    device.send_when_raw(
        {std::string("\x0d\x0a\x03\x04\x11\x13\x7f\x00\x80\xff"
                     "abcdef",
                     16)});
    const captured_run run = capture([&] { return run_acm_raw_probe(device.path().c_str()); });
    EXPECT_EQ(run.status, 0);
    const std::string head = RAW_PROBE_TITLE + RAW_PROBE_TTY_SETUP;
    const std::string tail =
        "SUCCESS: Read 16 bytes in T seconds\n"
        "Data: 0d 0a 03 04 11 13 7f 00 80 ff 61 62 63 64 65 66 \n" +
        LIBRARY_PART;
    // Also keeps the length of the middle part, computed below, from wrapping when head and tail
    // would overlap.
    ASSERT_GE(run.out.size(), head.size() + tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
    // Between them, only "Read" lines, the last one reaching the total of 16.
    const std::string reads =
        run.out.substr(head.size(), run.out.size() - head.size() - tail.size());
    // The sixteen bytes may arrive in one read or several, for example totals of 10 and then 16,
    // so the split is not fixed, but at least one line is required.
    EXPECT_TRUE(std::regex_match(reads, std::regex("(Read [0-9]+ bytes \\(total: [0-9]+\\)\n)+")))
        << reads;
    EXPECT_TRUE(reads.ends_with("(total: 16)\n")) << reads;

    // Read after the probe has returned, so these are the settings it leaves behind on the line.
    const termios line = device.line_settings();
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | IGNCR | INLCR), 0u);
    EXPECT_EQ(line.c_oflag & (ONLCR | OCRNL), 0u);
    // With VMIN 0 and VTIME 5 a blocking read returns after at most half a second without data, so
    // a silent device cannot hold it forever.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 5);
    EXPECT_EQ(cfgetispeed(&line), cfgetispeed(&before));
}

TEST(DiagnosticPrograms, AcmRawProbeGivesUpOnASilentDeviceAfterFiftyAttempts) {
    FakeSerialDevice device;
    const captured_run run = capture([&] { return run_acm_raw_probe(device.path().c_str()); });
    EXPECT_EQ(run.status, 1);
    // Silent attempts print nothing of their own, and after the failure the library part is not
    // tried.
    EXPECT_EQ(run.out, RAW_PROBE_TITLE + RAW_PROBE_TTY_SETUP +
                           "FAILED: No data received after 50 attempts (T seconds)\n");
}

TEST(DiagnosticPrograms, AcmRawProbeReadsAFileThatIsNoTerminal) {
    Sandbox box;
    // Nineteen bytes, three more than the probe wants; the trailing XYZ must not show up in its
    // output.
    box.write_file("not-a-tty", "0123456789abcdefXYZ");
    const std::string path = box.resolve("not-a-tty").string();
    const captured_run run = capture([&] { return run_acm_raw_probe(path.c_str()); });
    EXPECT_EQ(run.status, 0);
    // A regular file delivers all sixteen bytes in one read, so unlike the terminal case the whole
    // output can be compared.
    EXPECT_EQ(run.out, RAW_PROBE_TITLE + RAW_PROBE_FILE_SETUP +
                           "Read 16 bytes (total: 16)\n"
                           "SUCCESS: Read 16 bytes in T seconds\n"
                           "Data: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \n" +
                           LIBRARY_PART);
}

TEST(DiagnosticPrograms, AcmRawProbeCountsEmptyReadsAsAttempts) {
    Sandbox box;
    box.write_file("empty", "");
    const std::string path = box.resolve("empty").string();
    const captured_run run = capture([&] { return run_acm_raw_probe(path.c_str()); });
    EXPECT_EQ(run.status, 1);
    std::string empty_reads;
    // One warning for each attempt: end of file neither stops the probe early nor counts as
    // success.
    for (int i = 0; i < 50; ++i) empty_reads += "WARNING: Read returned 0 bytes\n";
    EXPECT_EQ(run.out, RAW_PROBE_TITLE + RAW_PROBE_FILE_SETUP + empty_reads +
                           "FAILED: No data received after 50 attempts (T seconds)\n");
}

}  // namespace
