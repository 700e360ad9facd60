/*
 * Finds hardware random generators attached as USB serial ports by matching their USB ids against
 * one fixed table. Detection walks a device directory, keeps names with a serial prefix, reads
 * each tty's vendor and product id from sysfs and fills the caller's records with the entries the
 * table knows. The same table supplies the names and the printed list of supported devices, so a
 * new model is added there. The overloads without root arguments use the system's directories; the
 * others take the roots from the caller.
 */
#include "entropy/rng_detect.h"

#include <dirent.h>

#include <cstring>
#include <memory>

#include "base/fileio.h"
#include "base/printable.h"

namespace {

constexpr const char* DEV_ROOT = "/dev";
constexpr const char* SYS_TTY_ROOT = "/sys/class/tty";
constexpr std::size_t SYSFS_PATH_LIMIT = 256;      // longest sysfs attribute path, NUL included
constexpr std::size_t USB_ID_LENGTH = 4;           // the kernel writes ids as four hex digits

struct known_rng {
    int type;
    const char* vendor_id;
    const char* product_id;
    const char* name;
    const char* listing_name;
    bool serial;  // reached over the serial line, so it can stream into a pad
};

// Ids are compared as exact text, so they must stay in lower-case hex as the kernel writes them.
// The serial flag only filters the printed list; detection ignores it.
constexpr known_rng KNOWN_RNGS[] = {
    {TRUERNG_ORIGINAL, "04d8", "f5fe", "TrueRNG", "TrueRNG Original", true},
    {TRUERNG_PRO, "04d8", "0aa0", "TrueRNG Pro", "TrueRNG Pro", true},
    {TRUERNG_PRO_V2, "04d8", "ebb5", "TrueRNG Pro V2", "TrueRNG Pro V2", true},
    {SWIFTRNG, "1fc9", "8111", "SwiftRNG", "SwiftRNG", false},
};

bool starts_with_serial_prefix(const char* name) {
    return std::strncmp(name, "ttyUSB", 6) == 0 || std::strncmp(name, "ttyACM", 6) == 0;
}

int find_device_type(const std::string& vendor_id, const std::string& product_id) {
    for (const known_rng& rng : KNOWN_RNGS)
        if (vendor_id == rng.vendor_id && product_id == rng.product_id) return rng.type;
    // 0 means no match, so no row may use 0 as its type.
    return 0;
}

// Reads one whitespace-delimited word of at most four characters from a sysfs attribute.
int read_usb_id(const std::string& path, std::string& id) {
    // The limit counts the NUL, so 255 characters is the longest path let through.
    if (path.size() >= SYSFS_PATH_LIMIT) return 1;
    unique_file file(std::fopen(path.c_str(), "r"));
    if (!file) return 1;
    char word[USB_ID_LENGTH + 1] = {};
    // The width in the format must equal USB_ID_LENGTH; the array's extra byte holds the NUL. An
    // empty attribute gives no word and fails, leaving id untouched.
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
    const std::size_t slash = device_path.rfind('/');
    const std::string_view tty_name =
        slash == std::string_view::npos ? device_path : device_path.substr(slash + 1);
    // The kernel follows the device link before it applies "..", so this names the parent of the
    // link's target, not the tty's own directory.
    const std::string base = sys_tty_root + "/" + std::string(tty_name) + "/device/../";
    // If only the product id fails, vendor_id has already been overwritten; use the outputs only
    // on 0.
    if (read_usb_id(base + "idVendor", vendor_id) != 0) return 1;
    return read_usb_id(base + "idProduct", product_id);
}

int read_usb_device_info(std::string_view device_path, std::string& vendor_id,
                         std::string& product_id) {
    return read_usb_device_info(SYS_TTY_ROOT, device_path, vendor_id, product_id);
}

int detect_all_hardware_rng_devices(const std::string& dev_root, const std::string& sys_tty_root,
                                    std::span<hardware_rng_device> devices, int& device_count) {
    device_count = 0;
    unique_dir dir(opendir(dev_root.c_str()));
    if (!dir) return 1;
    const std::size_t capacity = devices.size();
    const dirent* entry;
    // Capacity is tested first, so a full or empty span ends the loop before another entry is read
    // and the index below stays in range.
    while (static_cast<std::size_t>(device_count) < capacity &&
           (entry = readdir(dir.get())) != nullptr) {
        if (!starts_with_serial_prefix(entry->d_name)) continue;
        const std::string path = dev_root + "/" + entry->d_name;
        // A path cut to fit the record would name some other file.
        if (path.size() > RNG_DEVICE_PATH_MAX) continue;
        std::string vendor_id, product_id;
        if (read_usb_device_info(sys_tty_root, path, vendor_id, product_id) != 0) continue;
        const int type = find_device_type(vendor_id, product_id);
        if (type == 0) continue;
        hardware_rng_device& device = devices[device_count++];
        device.device_path = path;
        device.device_type = type;
        device.friendly_name =
            std::string(get_truerng_device_name(type)).substr(0, RNG_FRIENDLY_NAME_MAX);
        device.is_detected = 1;
    }
    // Finding nothing is still success; callers must look at device_count. Only a directory that
    // cannot be opened gives 1.
    return 0;
}

int detect_all_hardware_rng_devices(std::span<hardware_rng_device> devices, int& device_count) {
    return detect_all_hardware_rng_devices(DEV_ROOT, SYS_TTY_ROOT, devices, device_count);
}

void print_no_hardware_rng_found(rng_listing which) {
    std::printf("No hardware RNG devices found.\n");
    std::printf("\nSupported devices:\n");
    print_supported_hardware_rng_devices(which);
    std::printf("\nPlease connect a TrueRNG or SwiftRNG device and try again.\n");
}

void print_supported_hardware_rng_devices(rng_listing which) {
    for (const known_rng& rng : KNOWN_RNGS)
        if (rng.serial || which == rng_listing::all)
            std::printf("  - %s (VID: %s, PID: %s)\n", rng.listing_name, rng.vendor_id,
                        rng.product_id);
}
