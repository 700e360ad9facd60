// What the buffered collection and the streaming into a pad share of the device line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fileio.h"
#include "trng.h"

// A silent device ends collection after this.
inline constexpr std::chrono::milliseconds READ_TIMEOUT{10000};

// The refusal printed for SwiftRNG devices, which the serial line cannot reach.
void print_swiftrng_refusal(int display);
// Opens and configures the device line, then lets it settle; invalid on failure.
unique_fd open_rng_device(const hardware_rng_device& device, int display);
// One read that waits at most timeout for data. Returns the read count, or -1 with errno
// set; a device that stays silent gives -1 with ETIMEDOUT, a signal held off for the end of
// the work -1 with EINTR.
ssize_t read_device(int fd, std::uint8_t* buffer, std::size_t count,
                    std::chrono::milliseconds timeout);
