// Pieces of the entropy sources that tests reach directly: fixed clock readings and widths.
#pragma once

#include <time.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "entropy.h"

using keystroke_sample = std::array<std::uint8_t, KEYSTROKE_SAMPLE_SIZE>;

// The 16 bytes stored for one key press, from the clock reading taken for it.
keystroke_sample make_keystroke_sample(std::uint8_t key, const timespec& clock,
                                       std::uint32_t presses_before, double time_seconds);

// The timing score as it stands at monotonic time `now`.
double calculate_timing_quality(const entropy_collection_state& state, double now);

// Screen rows a line takes on a terminal `columns` wide (escape sequences take no room).
int screen_rows(std::string_view line, int columns);

// The progress block drawn for a terminal `columns` wide, with the scores at time `now`.
std::string format_entropy_progress(entropy_collection_state& state, int columns, double now);
