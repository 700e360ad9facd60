// Resolving a checksum prefix to the one pad of the current pads directory it names.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "crypto.h"
#include "pads.h"
#include "state.h"
#include "util.h"

namespace {

// Two matches already make a prefix ambiguous, so stopping here shortens the printed list but
// never changes the outcome.
constexpr std::size_t MAX_CANDIDATES = 100;

// The comparison is case-sensitive, and an empty prefix accepts each visible pad name.
bool is_candidate(std::string_view name, std::string_view prefix) {
    return !name.starts_with('.') && is_pad_file_name(name) && name.starts_with(prefix);
}

void report_no_match(const char* prefix) {
    std::printf("No pads found matching '%s'\n", printable_text(prefix).c_str());
    std::printf("Available pads:\n");
    // The list only shows what could be typed next time; the choice is not used.
    select_pad_interactive("Available pads:", "Available pads (press Enter to continue)", 0, 0);
}

void report_ambiguous(const char* prefix, const std::vector<std::string>& candidates) {
    std::printf("Multiple matches found for '%s':\n", printable_text(prefix).c_str());
    for (const auto& c : candidates) std::printf("  %.16s...\n", c.c_str());
    std::printf("Please be more specific with your prefix.\n");
}

}  // namespace

std::optional<std::string> find_pad_by_prefix(const char* prefix) {
    std::vector<std::string> candidates;
    {
        // The block closes the directory before any report runs, so it is not held open while the
        // interactive list waits for the user.
        unique_dir dir(opendir(get_current_pads_dir()));
        if (!dir) {
            std::printf("Error: Cannot open pads directory %s\n",
                        printable_text(get_current_pads_dir()).c_str());
            return std::nullopt;
        }
        while (candidates.size() < MAX_CANDIDATES) {
            const dirent* entry = readdir(dir.get());
            // Null marks the end of the directory or a read error; either way the names found so
            // far decide.
            if (entry == nullptr) break;
            // Built from a pointer and a count, the entry keeps just the leading checksum
            // characters; the name must be at least that long.
            if (is_candidate(entry->d_name, prefix))
                candidates.emplace_back(entry->d_name, CHECKSUM_HEX_LENGTH);
        }
    }
    if (candidates.empty()) {
        report_no_match(prefix);
        return std::nullopt;
    }
    // Matches are never ranked: several give no result, and the user has to type more.
    if (candidates.size() > 1) {
        report_ambiguous(prefix, candidates);
        return std::nullopt;
    }
    return candidates.front();
}
