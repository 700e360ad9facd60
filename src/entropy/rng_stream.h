// Hardware entropy streamed from a device over a whole pad, XORed into its bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/fileio.h"
#include "entropy/rng_detect.h"

// 0 when total_bytes from the device were mixed into the pad, 1 otherwise (the reason printed
// when display_progress is set). The first form waits 10 s for a silent device.
int collect_truerng_entropy_streaming_from_device(const hardware_rng_device& device,
                                                  std::string_view pad_checksum,
                                                  std::uint64_t total_bytes, int display_progress,
                                                  int reserved);
int collect_truerng_entropy_streaming_from_device(const hardware_rng_device& device,
                                                  std::string_view pad_checksum,
                                                  std::uint64_t total_bytes, int display_progress,
                                                  int reserved,
                                                  std::chrono::milliseconds no_data_timeout);
// The same stream into a new unnamed copy of the pad, which the rest of the pad follows
// unchanged: the pad itself is only read. 0 with copy holding the complete mixed pad,
// read-only and on disk; 1 otherwise (the copy then is gone), also after a held-off signal.
int collect_truerng_entropy_streaming_into_copy(const hardware_rng_device& device,
                                                std::string_view pad_checksum,
                                                std::uint64_t total_bytes, int display_progress,
                                                unique_fd& copy);
int collect_truerng_entropy_streaming_into_copy(const hardware_rng_device& device,
                                                std::string_view pad_checksum,
                                                std::uint64_t total_bytes, int display_progress,
                                                unique_fd& copy,
                                                std::chrono::milliseconds no_data_timeout);
// The same reading the pad through pad_fd, a descriptor of it the caller holds (the pad lock's).
int collect_truerng_entropy_streaming_into_copy(const hardware_rng_device& device,
                                                std::string_view pad_checksum,
                                                std::uint64_t total_bytes, int display_progress,
                                                unique_fd& copy, int pad_fd);
