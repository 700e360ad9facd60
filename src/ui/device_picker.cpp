// The hardware RNG device picker: the only device is taken, among several the user picks one.
#include "ui/device_picker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ui/console.h"
#include "base/printable.h"

namespace {

constexpr int SELECTION_LINE_CAPACITY = 10;  // 9 characters and the NUL

}  // namespace

int select_hardware_rng_device_interactive(std::span<const hardware_rng_device> devices,
                                           int device_count, hardware_rng_device& chosen,
                                           std::FILE* input) {
    // The smaller of the two counts wins, so no index below can pass the end of the span, whatever
    // device_count says.
    const int count = std::min<int>(device_count, static_cast<int>(devices.size()));
    if (count <= 0) {
        std::printf("No hardware RNG devices found.\n");
        return 1;
    }
    if (count == 1) {
        // With one device nothing is asked and input is not read.
        chosen = devices[0];
        std::printf("Using %s (%s)\n\n", printable_text(chosen.friendly_name).c_str(),
                    printable_text(chosen.device_path).c_str());
        return 0;
    }
    std::printf("\nAvailable Hardware RNG Devices:\n");
    for (int i = 0; i < count; ++i)
        std::printf("%d. %s (%s)\n", i + 1, printable_text(devices[i].friendly_name).c_str(),
                    printable_text(devices[i].device_path).c_str());
    std::printf("\nSelect device (1-%d): ", count);
    std::fflush(stdout);
    // The end of input returns 1 without a message; an empty line goes on and is refused as number
    // 0.
    const auto line = read_reply(input, SELECTION_LINE_CAPACITY - 1);
    if (!line) return 1;
    // Text without a leading number gives 0, which the range check refuses; "2x" counts as 2.
    const long number = std::strtol(line->c_str(), nullptr, 10);
    if (number < 1 || number > count) {
        std::printf("Invalid selection.\n");
        return 1;
    }
    // The list is numbered from 1 and the span from 0, so reply 3 takes devices[2]. On every
    // failure above, chosen is left untouched.
    chosen = devices[number - 1];
    std::printf("Selected: %s (%s)\n", printable_text(chosen.friendly_name).c_str(),
                printable_text(chosen.device_path).c_str());
    return 0;
}

int select_hardware_rng_device_interactive(std::span<const hardware_rng_device> devices,
                                           int device_count, hardware_rng_device& chosen) {
    return select_hardware_rng_device_interactive(devices, device_count, chosen, stdin);
}

