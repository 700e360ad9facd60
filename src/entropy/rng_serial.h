// Hardware random number generators: serial set-up, collection, device choice and test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "base/fileio.h"
#include "entropy/rng_detect.h"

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

// Presence test (the device picker is the UI's: ui/device_picker.h).
// 0 the device opened and gave bytes; 1 a null path, no open or no bytes.
int test_hardware_rng_device(const char* device_path);

// The collections with the time a silent device is waited for; the forms above wait 10 s.
int collect_truerng_entropy_from_device(const hardware_rng_device& device,
                                        std::span<std::uint8_t> buffer, std::uint64_t size,
                                        std::uint64_t& collected, int display_progress,
                                        std::chrono::milliseconds no_data_timeout);

// What the buffered collection and the streaming into a pad share of the device line.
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
