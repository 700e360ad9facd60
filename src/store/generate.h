// Pad generation: random bytes into a temporary file, named by its checksum once complete.
#pragma once

#include <cstdint>

// Pad generation.
inline constexpr const char* RANDOM_DEVICE_PATH = "/dev/urandom";

// 0 success, 1 any failure (no file left behind). display non-zero shows progress.
int generate_pad(std::uint64_t size_bytes, int display);
// The same, reading random bytes from another device (tests use a fixture file).
int generate_pad(std::uint64_t size_bytes, int display, const char* random_device);
// The same with `workers` threads filling disjoint regions and folding the checksum (0: as
// many as pay).
int generate_pad(std::uint64_t size_bytes, int display, const char* random_device,
                 unsigned workers);
