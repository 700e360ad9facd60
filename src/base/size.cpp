/*
 * Turns size texts such as "1.5K" into byte counts and draws the progress line of long work. The
 * two jobs share no state; progress goes to the session's message stream.
 */
#include "base/size.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/session.h"

namespace {

constexpr std::size_t UNIT_MAX_LENGTH = 3;
constexpr double TWO_TO_THE_64 = 18446744073709551616.0;
constexpr double MEGABYTE = 1048576.0;

struct size_unit {
    const char* name;
    std::uint64_t multiplier;
};

constexpr size_unit SIZE_UNITS[] = {
    {"K", 1ULL << 10}, {"KB", 1ULL << 10}, {"M", 1ULL << 20}, {"MB", 1ULL << 20},
    {"G", 1ULL << 30}, {"GB", 1ULL << 30}, {"T", 1ULL << 40}, {"TB", 1ULL << 40},
};

// The multiplier of a unit text (at most three characters, any case), 0 when unknown.
std::uint64_t unit_multiplier(const char* unit) {
    // A number without a unit counts plain bytes.
    if (*unit == '\0') return 1;
    // The zero fill terminates the copy. A longer unit is cut to three characters and still cannot
    // match, as the table's names have at most two: "kbytes" becomes "KBY".
    char upper[UNIT_MAX_LENGTH + 1] = {};
    for (std::size_t i = 0; i < UNIT_MAX_LENGTH && unit[i] != '\0'; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(unit[i])));
    for (const size_unit& u : SIZE_UNITS)
        if (std::strcmp(upper, u.name) == 0) return u.multiplier;
    return 0;
}

}  // namespace

std::uint64_t parse_size_string(const char* text) {
    if (text == nullptr) return 0;
    char* rest = nullptr;
    const double number = std::strtod(text, &rest);
    // Written as a negation so that NaN fails too; text without a number gives 0 from strtod and
    // also ends here. Zero is the one failure value, so a size of 0 cannot be told from an error.
    if (!(number > 0) || !std::isfinite(number)) return 0;
    while (std::isspace(static_cast<unsigned char>(*rest))) ++rest;
    const std::uint64_t multiplier = unit_multiplier(rest);
    if (multiplier == 0) return 0;
    const double bytes = static_cast<double>(multiplier) * number;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so it is refused
    // first. "1.5K" gives 1024 * 1.5 = 1536.
    if (bytes >= TWO_TO_THE_64) return 0;
    return static_cast<std::uint64_t>(bytes);
}

void show_progress(std::uint64_t done, std::uint64_t total, std::time_t start_time) {
    double elapsed = std::difftime(std::time(nullptr), start_time);
    // The clock counts whole seconds, so a young pass would otherwise divide by zero.
    if (elapsed < 1) elapsed = 1;
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    const double rate = static_cast<double>(done) / elapsed;
    const double eta = (static_cast<double>(total) - static_cast<double>(done)) / rate;
    std::fprintf(message_stream(), "\rProgress: %.1f%% (%.1f MB/s, ETA: %.0fs)    ", percent,
                 rate / MEGABYTE, eta);
    // The line ends without a line feed, so a buffered stream might not show it until flushed.
    std::fflush(message_stream());
}
