// The hardware RNG device picker.
#pragma once

#include <cstdio>
#include <span>

#include "entropy/rng_detect.h"

// 0 chosen set (the only device, or the one the user numbered); 1 no device, input ended or
// a number out of range.
int select_hardware_rng_device_interactive(std::span<const hardware_rng_device> devices,
                                           int device_count, hardware_rng_device& chosen);
// The same reading the answer from input, so tests can answer; results as above.
int select_hardware_rng_device_interactive(std::span<const hardware_rng_device> devices,
                                           int device_count, hardware_rng_device& chosen,
                                           std::FILE* input);
