// Streaming device bytes over a pad file, with a pseudo-terminal standing in for the device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "pad_fixture.h"
#include "sandbox.h"
#include "base/session.h"
#include "entropy/rng_detect.h"
#include "entropy/rng_stream.h"

namespace {

namespace fs = std::filesystem;
using otp_test::FakeSerialDevice;
using otp_test::pattern;
using otp_test::xored;

// The checksum is the pad's file name without its extension, so the fixture and the streaming call
// must use the same one to meet at the same file.
const std::string CHECKSUM(64, 'a');

// Builds the record as detection would report it, with the friendly name looked up from the type.
// The expected messages rely on that name, for example TrueRNG in the heading line.
hardware_rng_device record_for(const std::string& path, int type = TRUERNG_ORIGINAL) {
    return hardware_rng_device{path, type, get_truerng_device_name(static_cast<unsigned>(type)), 1};
}

// A pads directory made current for the test, holding one writable pad.
class PadsDirectory {
   public:
    // The pads directory is process-wide state, so it is set here before the streaming code looks
    // up a pad. Empty content creates no pad file, which lets a test run without one or put
    // something else at its path.
    explicit PadsDirectory(const std::string& pad_content) : dir_(box_.pads_dir().string()) {
        fs::create_directories(dir_);
        set_current_pads_dir(dir_.c_str());
        if (!pad_content.empty()) otp_test::write_all(pad_path(), pad_content, 0600);
    }
    // Restores the setting before the members are destroyed, so a later test does not inherit the
    // path of this test's sandbox.
    ~PadsDirectory() { set_current_pads_dir("pads"); }
    const std::string& dir() const { return dir_; }
    std::string pad_path() const { return dir_ + "/" + CHECKSUM + ".pad"; }
    std::string pad() const { return otp_test::read_all(pad_path()); }

   private:
    // Has to stay declared before dir_, because members are initialised in this order and dir_
    // takes its value from the sandbox.
    otp_test::Sandbox box_;
    std::string dir_;
};

// A silent device is given up after no_data rather than the program's 10 s.
int stream(const hardware_rng_device& device, std::uint64_t count, int display,
           std::string* out = nullptr,
           std::chrono::milliseconds no_data = std::chrono::seconds(10)) {
    // Output is captured even when the caller passes no out, which keeps it from mixing with the
    // test log.
    testing::internal::CaptureStdout();
    const int result = collect_truerng_entropy_streaming_from_device(device, CHECKSUM, count,
                                                                     display, 1, no_data);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return result;
}

TEST(HardwareRngStreaming, XorsDeviceBytesOverTheWholePadReservedAreaIncluded) {
    const std::string original = pattern(50000, 13, 5);
    const std::string sent = pattern(50000, 7, 3);
    PadsDirectory pads(original);
    FakeSerialDevice device;
    // The bytes are handed over first because stream() blocks this thread until the whole count
    // has arrived or the device has been silent for too long.
    device.send_when_raw({sent});
    std::string out;
    EXPECT_EQ(stream(record_for(device.path()), 50000, 1, &out), 0);
    // Each pad byte must be the XOR of its old value and the device byte at the same offset, from
    // offset 0 to the last. A skipped header or a misplaced write would show up as a difference.
    EXPECT_EQ(pads.pad(), xored(original, sent));
    // 50000 bytes is 0.00005 GB and so prints as 0.00. The progress line starts with a carriage
    // return, so it overwrites itself on a terminal.
    EXPECT_EQ(out,
              "Streaming entropy from TrueRNG to pad...\n"
              "Pad size: 0.00 GB (50000 bytes)\n"
              "Enhancing entire pad with hardware entropy\n"
              "\rProgress: 100.0% (0.0 MB/s, ETA: 0s)    \n"
              "✓ Successfully streamed 50000 bytes of hardware entropy to pad\n");
}

TEST(HardwareRngStreaming, ShortDeviceReadsAdvanceByWhatArrived) {
    const std::string original = pattern(8192, 29, 1);
    const std::string sent = pattern(8192, 11, 200);
    PadsDirectory pads(original);
    FakeSerialDevice device;
    // The first read can only see the first 100 bytes.
    device.send_when_raw({sent.substr(0, 100), sent.substr(100)}, std::chrono::milliseconds(300));
    // Starting from a non-empty value proves that the empty string compared below came from the
    // captured output.
    std::string out = "unset";
    EXPECT_EQ(stream(record_for(device.path()), 8192, 0, &out), 0);
    EXPECT_EQ(out, "");
    // The device data comes as 100 bytes and, after a pause, the other 8092. If the stream
    // advanced by the size it asked for instead of the size it got, the second part would land at
    // the wrong offset and this comparison would fail.
    EXPECT_EQ(pads.pad(), xored(original, sent));
}

TEST(HardwareRngStreaming, CountBelowThePadSizeLeavesTheRestUnchanged) {
    const std::string original = pattern(5000, 3, 9);
    const std::string sent = pattern(1000, 5, 77);
    PadsDirectory pads(original);
    FakeSerialDevice device;
    device.send_when_raw({sent});
    EXPECT_EQ(stream(record_for(device.path()), 1000, 0), 0);
    // The first 1000 bytes are mixed and the remaining 4000 must come through as they were, with
    // the file length still 5000.
    EXPECT_EQ(pads.pad(), xored(original.substr(0, 1000), sent) + original.substr(1000));
}

TEST(HardwareRngStreaming, SilentDeviceEndsTheStreamAndLeavesThePad) {
    const std::string original = pattern(4096, 3, 9);
    PadsDirectory pads(original);
    FakeSerialDevice device;
    // Counted after the fixture and the fake device have opened their own descriptors, so a
    // difference at the end can come only from the stream call.
    const int fds_before = otp_test::open_fd_count();
    std::string out;
    // The short limit of 100 ms keeps the test quick; the default would make it wait 10 s.
    EXPECT_EQ(stream(record_for(device.path()), 4096, 1, &out, std::chrono::milliseconds(100)), 1);
    EXPECT_EQ(out,
              "Streaming entropy from TrueRNG to pad...\n"
              "Pad size: 0.00 GB (4096 bytes)\n"
              "Enhancing entire pad with hardware entropy\n"
              "Error: TrueRNG device returned no data (device disconnected?)\n");
    EXPECT_EQ(pads.pad(), original);
    EXPECT_EQ(otp_test::open_fd_count(), fds_before);
}

TEST(HardwareRngStreaming, PadThatCannotBeOpenedForWritingIsDiagnosed) {
    // No pad file is written here, which leaves its path free for the directory created next.
    PadsDirectory pads("");
    fs::create_directory(pads.pad_path());  // stat succeeds, opening for update does not
    FakeSerialDevice device;
    const int fds_before = otp_test::open_fd_count();
    std::string out;
    EXPECT_EQ(stream(record_for(device.path()), 10, 1, &out), 1);
    // The reason line is the system's text for the failed open. The advice below it names the pads
    // directory for the remount and the pad itself for the permission check, so both paths are
    // filled in at run time.
    EXPECT_EQ(out,
              "Error: Cannot open pad file for modification: " + pads.pad_path() +
                  "\n"
                  "Reason: Is a directory\n"
                  "Path is a directory, not a file.\n"
                  "\n"
                  "Troubleshooting suggestions:\n"
                  "1. Ensure the external drive is mounted read-write: mount -o remount,rw '" +
                  pads.dir() +
                  "'\n"
                  "2. Check file permissions: ls -la '" +
                  pads.pad_path() +
                  "'\n"
                  "3. Verify the drive supports the required operations\n"
                  "4. Try copying the pad to local storage, enhancing it, then copying back\n");
    EXPECT_EQ(otp_test::open_fd_count(), fds_before);
}

// One refused request: what is asked for, whether a pad is there, and what is printed when display
// is on. An empty output means the request is refused silently even then.
struct refusal_case {
    const char* label;
    hardware_rng_device device;
    bool pad_exists;
    std::string checksum;
    std::uint64_t count;
    std::string output;  // "%s" stands for the pad path
};

TEST(HardwareRngStreaming, RefusalsPrintTheirLinesOnlyWithTheDisplayFlag) {
    const std::string original = pattern(1000, 3, 9);
    // The count row asks for 1001 bytes of a 1000-byte pad, one more than fits. A count of 0 and
    // an empty checksum print nothing.
    const std::vector<refusal_case> table = {
        {"swiftrng", record_for("/dev/null", SWIFTRNG), true, CHECKSUM, 10,
         "Error: SwiftRNG devices require the official SwiftRNG API with libusb-1.0\n"
         "SwiftRNG devices cannot be accessed via serial port communication.\n"
         "Please use the official SwiftRNG utilities or integrate the SwiftRNG API.\n"},
        {"count above the pad size", record_for("/dev/null"), true, CHECKSUM, 1001,
         "Error: Requested entropy (1001 bytes) exceeds pad size (1000 bytes)\n"},
        {"pad missing", record_for("/dev/null"), false, CHECKSUM, 10,
         "Error: Pad file not found: %s\n"},
        {"device missing", record_for("/nonexistent/ttyUSB3"), true, CHECKSUM, 10,
         "Error: Cannot open RNG device /nonexistent/ttyUSB3: No such file or directory\n"},
        {"count 0", record_for("/dev/null"), true, CHECKSUM, 0, ""},
        {"no checksum", record_for("/dev/null"), true, "", 10, ""},
    };
    for (const refusal_case& c : table) {
        // Every row gets a fresh sandbox, so the pad path is known only here and the placeholder
        // is replaced now rather than in the table.
        PadsDirectory pads(c.pad_exists ? original : "");
        std::string want = c.output;
        if (const auto at = want.find("%s"); at != std::string::npos)
            want.replace(at, 2, pads.pad_path());
        // The display flag may change what is printed but not the result, so both settings expect
        // 1. They share one pad, which is compared after the two runs.
        for (int display : {1, 0}) {
            testing::internal::CaptureStdout();
            const int result = collect_truerng_entropy_streaming_from_device(c.device, c.checksum,
                                                                             c.count, display, 1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), display ? want : "") << c.label;
            EXPECT_EQ(result, 1) << c.label;
        }
        if (c.pad_exists) {
            EXPECT_EQ(pads.pad(), original) << c.label;
        }
    }
}

}  // namespace
