// A fixture tree standing in for /dev and /sys/class/tty, as the hardware RNG detection reads
// them: dev/<name> entries and sys/class/tty/<name>/device linking to the USB interface whose
// parent directory holds idVendor and idProduct.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace otp_test {

class DeviceTree {
   public:
    DeviceTree();
    ~DeviceTree();
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    std::string dev() const;
    std::string tty() const;

    // vendor or product empty: that attribute file is missing. With a target, dev/<name> is a
    // link to it (a pseudo-terminal standing in for the device); else an empty file.
    void add(const std::string& name, const std::string& vendor, const std::string& product,
             const std::string& target = "");
    // A tty with no USB device behind it, such as a built-in serial port.
    void add_plain(const std::string& name);
    // The serial entries of dev in the order the file system yields them.
    std::vector<std::string> listing_order() const;

   private:
    std::filesystem::path root_;
};

// In a child process about to run code that looks at the system's serial devices: gives it
// empty /dev and /sys/class/tty of its own, so no device of the host is found. False when
// that is not possible (not root); the caller then skips.
bool hide_host_serial_devices();
// Whether hide_host_serial_devices can work here.
bool can_hide_host_serial_devices();

}  // namespace otp_test
