// Hardware random number generators: detection, serial set-up, collection, device choice.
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

// Serial set-up and collection.
// 0 the port is set to raw mode; 1 its attributes could not be read or set.
int configure_rng_serial_port(int fd, int device_type);
// 0 collected holds the count read into buffer (size, or fewer when the device stopped early
// after sending some); 1 invalid arguments, a SwiftRNG, a device that cannot be opened or set
// up, a timeout or a read error (the reason printed when display_progress is set).
int collect_truerng_entropy_from_device(const hardware_rng_device& device,
                                        std::span<std::uint8_t> buffer, std::uint64_t size,
                                        std::uint64_t& collected, int display_progress);
// 0 the first device detected filled the buffer (collected set); 1 no detection, no device or
// a failed collection.
int collect_truerng_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                            std::uint64_t& collected, int display_progress);

// Device choice and presence test.
// 0 chosen set (the only device, or the one the user numbered); 1 no device, input ended or
// a number out of range.
int select_hardware_rng_device_interactive(std::span<const hardware_rng_device> devices,
                                           int device_count, hardware_rng_device& chosen);
// 0 the device opened and gave bytes; 1 a null path, no open or no bytes.
int test_hardware_rng_device(const char* device_path);

// Overloads taking the system roots and the input stream, so tests can use fixture trees;
// their results mean what those of the forms above mean.
int detect_all_hardware_rng_devices(const std::string& dev_root, const std::string& sys_tty_root,
                                    std::span<hardware_rng_device> devices, int& device_count);
int read_usb_device_info(const std::string& sys_tty_root, std::string_view device_path,
                         std::string& vendor_id, std::string& product_id);
int select_hardware_rng_device_interactive(std::span<const hardware_rng_device> devices,
                                           int device_count, hardware_rng_device& chosen,
                                           std::FILE* input);
// The collections with the time a silent device is waited for; the forms above wait 10 s.
int collect_truerng_entropy_from_device(const hardware_rng_device& device,
                                        std::span<std::uint8_t> buffer, std::uint64_t size,
                                        std::uint64_t& collected, int display_progress,
                                        std::chrono::milliseconds no_data_timeout);
