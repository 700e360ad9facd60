// Finding USB RNG devices in a fixture tree standing in for /dev and /sys/class/tty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_tree.h"
#include "entropy/rng_detect.h"

namespace {

using otp_test::DeviceTree;

// The capacity sets how many records the call may fill, and the vector is then cut to the number
// it reported. The call has to set count even when it finds nothing: a remaining -1 would turn
// into a huge size and make resize throw.
std::vector<hardware_rng_device> detect(const DeviceTree& tree, int capacity, int& result) {
    std::vector<hardware_rng_device> devices(static_cast<std::size_t>(capacity));
    int count = -1;
    result = detect_all_hardware_rng_devices(tree.dev(), tree.tty(), devices, count);
    devices.resize(static_cast<std::size_t>(count));
    return devices;
}

TEST(HardwareRngDetection, FindsTheFourKnownDevicesAndSkipsOtherSerialPorts) {
    DeviceTree tree;
    tree.add("ttyACM0", "04d8", "f5fe");
    tree.add("ttyACM1", "04d8", "0aa0");
    // Device types are told apart by the USB ids alone; this one sits on a ttyUSB name while the
    // other three sit on ttyACM names.
    tree.add("ttyUSB1", "04d8", "ebb5");
    tree.add("ttyACM2", "1fc9", "8111");
    tree.add("ttyUSB0", "0403", "6001");  // an ordinary USB serial adapter
    tree.add_plain("ttyS0");
    tree.add("ttyACM3", "04D8", "F5FE");  // the kernel writes lowercase; uppercase is no match
    tree.add("ttyACM4", "04d8", "");      // product file missing
    tree.add("ttyUSB2", "", "f5fe");      // vendor file missing
    tree.add_plain("ttyUSB3");            // no sysfs device at all
    tree.add("console", "04d8", "f5fe");  // not a USB serial name

    int result = -1;
    const auto devices = detect(tree, RNG_DEVICE_ARRAY_SIZE, result);
    EXPECT_EQ(result, 0);

    struct expected_device {
        const char* name;
        int type;
        const char* friendly_name;
    };
    const std::vector<expected_device> table = {
        {"ttyACM0", TRUERNG_ORIGINAL, "TrueRNG"},
        {"ttyACM1", TRUERNG_PRO, "TrueRNG Pro"},
        {"ttyUSB1", TRUERNG_PRO_V2, "TrueRNG Pro V2"},
        {"ttyACM2", SWIFTRNG, "SwiftRNG"},
    };
    // Checked before the lookups: with the size equal and the four different names found, there is
    // no room for an unwanted device or a duplicate.
    ASSERT_EQ(devices.size(), table.size());
    for (const expected_device& want : table) {
        const std::string path = tree.dev() + "/" + want.name;
        // Looks devices up by path because they come in directory order, which need not be the
        // order in which they were added.
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&](const auto& d) { return d.device_path == path; });
        // Has to stop the test here, since the checks below dereference the iterator.
        ASSERT_NE(found, devices.end()) << want.name;
        EXPECT_EQ(found->device_type, want.type) << want.name;
        EXPECT_EQ(found->friendly_name, want.friendly_name) << want.name;
        EXPECT_EQ(found->is_detected, 1) << want.name;
    }
}

TEST(HardwareRngDetection, FillsAtMostTheCapacityInDirectoryOrder) {
    DeviceTree tree;
    // Twelve matching devices are two more than the array can hold.
    for (int i = 0; i < 12; ++i) tree.add("ttyACM" + std::to_string(i), "04d8", "f5fe");
    std::vector<hardware_rng_device> devices(RNG_DEVICE_ARRAY_SIZE + 2);
    // A marker in the first slot behind the span. The vector is two records longer than the span,
    // so a write past the capacity would change this marker instead of damaging other memory.
    devices[RNG_DEVICE_ARRAY_SIZE].device_path = "untouched";
    int count = -1;
    const std::span<hardware_rng_device> ten(devices.data(), RNG_DEVICE_ARRAY_SIZE);
    EXPECT_EQ(detect_all_hardware_rng_devices(tree.dev(), tree.tty(), ten, count), 0);
    // The number of devices found beyond the capacity is not reported: count is 10, not 12. The
    // test must stop on another value, because the loop below indexes ten records.
    ASSERT_EQ(count, 10);
    // The expected order comes from the directory listing, as no sorting is promised; which ten of
    // the twelve are kept depends on it.
    const auto order = tree.listing_order();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(devices[static_cast<std::size_t>(i)].device_path,
                  tree.dev() + "/" + order[static_cast<std::size_t>(i)]);
    EXPECT_EQ(devices[RNG_DEVICE_ARRAY_SIZE].device_path, "untouched");
}

TEST(HardwareRngDetection, EmptyDirectoryGivesNoDevicesAndMissingDirectoryFails) {
    DeviceTree tree;
    int result = -1;
    // An empty directory is a success with count 0, in contrast to the missing one below, which
    // gives result 1.
    EXPECT_TRUE(detect(tree, RNG_DEVICE_ARRAY_SIZE, result).empty());
    EXPECT_EQ(result, 0);

    std::vector<hardware_rng_device> devices(RNG_DEVICE_ARRAY_SIZE);
    // Starts at 7 to show that a failing call resets the count to 0 and does not leave the
    // caller's old value.
    int count = 7;
    EXPECT_EQ(detect_all_hardware_rng_devices(tree.dev() + "/missing", tree.tty(), devices, count),
              1);
    EXPECT_EQ(count, 0);
}

TEST(HardwareRngDetection, ReadsUsbIdsByTtyNameWhateverTheDirectory) {
    DeviceTree tree;
    tree.add("ttyACM0", "04d8", "0aa0");
    tree.add("ttyACM1", "04d8", "");
    std::string vendor, product;
    // Only the last part of the path is used to find the ids, so a full path, a bare name and a
    // path in another directory give the same answer.
    for (const char* path : {"/dev/ttyACM0", "ttyACM0", "/elsewhere/ttyACM0"}) {
        // Cleared on each pass, so that values from the pass before cannot make a failed read look
        // right.
        vendor.clear();
        product.clear();
        EXPECT_EQ(read_usb_device_info(tree.tty(), path, vendor, product), 0) << path;
        EXPECT_EQ(vendor, "04d8") << path;
        EXPECT_EQ(product, "0aa0") << path;
    }
    // One missing id file is enough to fail, even though the vendor can be read. The name in the
    // next check has no entry in the tree.
    EXPECT_EQ(read_usb_device_info(tree.tty(), "/dev/ttyACM1", vendor, product), 1);
    EXPECT_EQ(read_usb_device_info(tree.tty(), "/dev/ttyACM9", vendor, product), 1);
}

TEST(HardwareRngDetection, AnIdFileHoldingALongerWordYieldsItsFirstFourCharacters) {
    DeviceTree tree;
    // Blanks before the word are skipped, and reading stops after four characters. Detection
    // therefore sees 04d8ff as 04d8.
    tree.add("ttyACM0", "04d8ff", "  f5fe");
    std::string vendor, product;
    EXPECT_EQ(read_usb_device_info(tree.tty(), "/dev/ttyACM0", vendor, product), 0);
    EXPECT_EQ(vendor, "04d8");
    EXPECT_EQ(product, "f5fe");
}

TEST(HardwareRngDetection, DeviceNamesCoverTheTableAndAnyOtherValue) {
    // Plain numbers are used in place of the constants, so the numeric values are tested too. 0
    // and 5 lie just outside the known range, and 0xffffffff is what a type of -1 becomes as an
    // unsigned int.
    const std::vector<std::pair<unsigned int, std::string>> table = {
        {0, "Unknown Hardware RNG Device"},
        {1, "TrueRNG"},
        {2, "TrueRNG Pro"},
        {3, "TrueRNG Pro V2"},
        {4, "SwiftRNG"},
        {5, "Unknown Hardware RNG Device"},
        {0xffffffffu, "Unknown Hardware RNG Device"},
    };
    for (const auto& [type, name] : table) EXPECT_EQ(get_truerng_device_name(type), name) << type;
}

TEST(HardwareRngDetection, SupportedDeviceRowsNameEachIdPair) {
    testing::internal::CaptureStdout();
    print_supported_hardware_rng_devices();
    // The first row says "TrueRNG Original", while get_truerng_device_name gives plain "TrueRNG"
    // for that type; the two texts are separate and must not be merged.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  - TrueRNG Original (VID: 04d8, PID: f5fe)\n"
              "  - TrueRNG Pro (VID: 04d8, PID: 0aa0)\n"
              "  - TrueRNG Pro V2 (VID: 04d8, PID: ebb5)\n"
              "  - SwiftRNG (VID: 1fc9, PID: 8111)\n");
}

}  // namespace
