// Hardware random number generators: the device record, detection and identification.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

enum hardware_rng_type : int {
    TRUERNG_ORIGINAL = 1,
    TRUERNG_PRO = 2,
    TRUERNG_PRO_V2 = 3,
    SWIFTRNG = 4,
};

inline constexpr std::size_t RNG_DEVICE_PATH_MAX = 255;   // characters kept of a device path
inline constexpr std::size_t RNG_FRIENDLY_NAME_MAX = 63;  // characters kept of a device name
inline constexpr int RNG_DEVICE_ARRAY_SIZE = 10;          // records the callers keep

struct hardware_rng_device {
    std::string device_path;
    int device_type = 0;
    std::string friendly_name;
    int is_detected = 0;
};

// Detection and identification. Fills at most devices.size() records, never clearing the rest.
// 0 the device directory was scanned (device_count set); 1 it could not be opened.
int detect_all_hardware_rng_devices(std::span<hardware_rng_device> devices, int& device_count);
// 0 both ids read; 1 a path too long, a missing sysfs file or no id in it.
int read_usb_device_info(std::string_view device_path, std::string& vendor_id,
                         std::string& product_id);
const char* get_truerng_device_name(unsigned int device_type);
// The supported-device rows shown when no device is found: all of them, or only those the
// serial line reaches (the ones that can stream into a pad).
enum class rng_listing { all, serial_only };
void print_supported_hardware_rng_devices(rng_listing which = rng_listing::all);
// "No hardware RNG devices found.", those rows and the plea to connect one.
void print_no_hardware_rng_found(rng_listing which);

// Overloads taking the system roots, so tests can use fixture trees;
// their results mean what those of the forms above mean.
int detect_all_hardware_rng_devices(const std::string& dev_root, const std::string& sys_tty_root,
                                    std::span<hardware_rng_device> devices, int& device_count);
int read_usb_device_info(const std::string& sys_tty_root, std::string_view device_path,
                         std::string& vendor_id, std::string& product_id);
