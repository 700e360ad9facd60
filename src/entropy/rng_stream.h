// Hardware entropy streamed from a device over a whole pad, XORed into its bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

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
