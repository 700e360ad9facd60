/*
 * Builds a throwaway imitation of /dev and the sysfs serial-port tree, and can cover the real ones
 * with empty mounts. The constructor makes both directories under a unique root, the add calls
 * fill them, and the destructor deletes the root. Hiding is separate: it changes the mounts the
 * calling process sees.
 */
#include "device_tree.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "pad_checks.h"

namespace otp_test {

namespace fs = std::filesystem;

DeviceTree::DeviceTree() {
    char pattern[] = "/tmp/otp-trng-tree-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(dev());
    fs::create_directories(tty());
}

// remove_all removes links themselves, never what they point to.
DeviceTree::~DeviceTree() {
    fs::remove_all(root_);
}

std::string DeviceTree::dev() const {
    return (root_ / "dev").string();
}
std::string DeviceTree::tty() const {
    return (root_ / "sys/class/tty").string();
}

void DeviceTree::add(const std::string& name, const std::string& vendor, const std::string& product,
                     const std::string& target) {
    // An empty target gives a one-byte regular file; otherwise the entry is a symlink, which may
    // dangle.
    if (target.empty())
        std::ofstream(fs::path(dev()) / name).put('\0');
    else
        fs::create_symlink(target, fs::path(dev()) / name);
    const fs::path usb = root_ / "sys/devices/usb1" / ("1-" + name);
    // For ttyACM0 the device link leads to 1-ttyACM0/1-ttyACM0:1.0, so the id files lie one level
    // above it.
    const fs::path interface = usb / ("1-" + name + ":1.0");
    fs::create_directories(interface);
    if (!vendor.empty()) std::ofstream(usb / "idVendor") << vendor << "\n";
    if (!product.empty()) std::ofstream(usb / "idProduct") << product << "\n";
    fs::create_directories(fs::path(tty()) / name);
    fs::create_directory_symlink(interface, fs::path(tty()) / name / "device");
}

// Has no device link, so no USB ids can be reached from it.
void DeviceTree::add_plain(const std::string& name) {
    std::ofstream(fs::path(dev()) / name).put('\0');
    fs::create_directories(fs::path(tty()) / name);
}

std::vector<std::string> DeviceTree::listing_order() const {
    std::vector<std::string> names;
    for (const std::string& name : otp_test::listing_order(dev()))
        if (name.rfind("tty", 0) == 0) names.push_back(name);
    return names;
}

bool can_hide_host_serial_devices() {
    return geteuid() == 0;
}

bool hide_host_serial_devices() {
    if (!can_hide_host_serial_devices() || unshare(CLONE_NEWNS) != 0) return false;
    // Must precede the tmpfs mounts, which could otherwise propagate to the host's namespace. A
    // failure from here on leaves the process in its new namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    for (const char* root : {"/dev", "/sys/class/tty"})
        if (mount("tmpfs", root, "tmpfs", MS_NOSUID, "size=64k,mode=0755") != 0) return false;
    return true;
}

}  // namespace otp_test
