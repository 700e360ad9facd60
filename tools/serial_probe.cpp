#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "probes.h"
#include "entropy/rng_serial.h"

namespace {

constexpr std::uint64_t PROBE_BYTES = 1024;
constexpr std::uint64_t SHOWN_BYTES = 16;

struct serial_probe {
    hardware_rng_device device;
    const char* type_name;  // the enumerator the type is checked against
    int expected_type;
    const char* tested_name;  // how the "Testing" line names the device
};

void print_first_bytes(const std::vector<std::uint8_t>& buffer, std::uint64_t collected) {
    std::printf("First 16 bytes: ");
    // Stops at the smaller of collected and 16, so a short read never prints buffer bytes that
    // were not filled.
    for (std::uint64_t i = 0; i < collected && i < SHOWN_BYTES; ++i)
        std::printf("%02x ", buffer[static_cast<std::size_t>(i)]);
    std::printf("\n");
}

int run_serial_probe(const serial_probe& probe) {
    const hardware_rng_device& device = probe.device;
    std::printf("Debug: Device type set to: %d (%s should be %d)\n", device.device_type,
                probe.type_name, probe.expected_type);
    std::printf("Debug: Comparison result: device.device_type == SWIFTRNG is %s\n",
                device.device_type == SWIFTRNG ? "TRUE" : "FALSE");
    std::vector<std::uint8_t> buffer;
    try {
        // Sized before the clock starts; if allocation fails, the probe returns 1 without
        // contacting the device.
        buffer.resize(PROBE_BYTES);
    } catch (const std::bad_alloc&) {
        std::printf("ERROR: Cannot allocate test buffer\n");
        return 1;
    }
    std::uint64_t collected = 0;
    const std::time_t start = std::time(nullptr);
    std::printf("Testing %s device at %s...\n", probe.tested_name, device.device_path.c_str());
    const int result =
        collect_truerng_entropy_from_device(device, buffer, PROBE_BYTES, collected, 1);
    const double seconds = std::difftime(std::time(nullptr), start);
    if (result == 0 && collected > 0) {
        // The clock usually ticks in whole seconds, so a quick read can measure 0; dividing by 1
        // instead makes 1024 bytes show as 1.00 KB/s beside 0.00 seconds.
        const double rate = static_cast<double>(collected) / 1024.0 / (seconds == 0 ? 1 : seconds);
        std::printf("SUCCESS: Collected %zu bytes in %.2f seconds (%.2f KB/s)\n",
                    static_cast<std::size_t>(collected), seconds, rate);
        print_first_bytes(buffer, collected);
    } else {
        std::printf("FAILED: Error code %d, collected %zu bytes in %.2f seconds\n", result,
                    static_cast<std::size_t>(collected), seconds);
    }
    return result;
}

}  // namespace

int run_usb_serial_probe(const char* device_path) {
    return run_serial_probe({{device_path, TRUERNG_ORIGINAL, "TrueRNG", 1},
                             "TRUERNG_ORIGINAL",
                             TRUERNG_ORIGINAL,
                             "TrueRNG"});
}

int run_acm_serial_probe(const char* device_path) {
    return run_serial_probe(
        {{device_path, SWIFTRNG, "SwiftRNG", 0}, "SWIFTRNG", SWIFTRNG, "SwiftRNG"});
}
