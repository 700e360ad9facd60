/*
 * Turns one typed reply into the checksum of a listed pad, after showing the pads as a table. One
 * entry point scans the pads itself and hands the list to the other, which also accepts a list the
 * caller has already scanned. An empty reply goes to the default pad and other text to a prefix or
 * label lookup. Both lookups search only the list on screen, so a filtered list limits what can be
 * chosen. Failure, cancelling and an unclear reply all come back as nullopt.
 */
#include "ui/pad_picker.h"

#include <cstdio>
#include <vector>

#include "ui/console.h"
#include "base/printable.h"
#include "store/pad_list.h"

namespace {

// Holds a whole 64-character checksum; read_reply drops whatever follows on a longer line.
constexpr std::size_t REPLY_CAPACITY = 64;

bool is_listed(const std::vector<pad_list_entry>& entries, const std::string& checksum) {
    for (const auto& e : entries)
        if (e.checksum == checksum) return true;
    return false;
}

// A default pad missing from the table is refused, for example a used pad while only unused ones
// are listed.
std::optional<std::string> select_default(const std::vector<pad_list_entry>& entries) {
    const std::string checksum = get_default_pad_checksum();
    if (checksum.empty() || !is_listed(entries, checksum)) {
        std::printf("No default pad available or default pad not in current list\n");
        return std::nullopt;
    }
    std::printf("Selected default pad: %.16s...\n\n", checksum.c_str());
    return checksum;
}

// The reply must not be empty: an empty prefix would match every entry, which is why the caller
// handles Enter first.
std::optional<std::string> select_by_prefix(const std::vector<pad_list_entry>& entries,
                                            const std::string& reply) {
    const pad_list_entry* first = nullptr;
    int matches = 0;
    for (const auto& e : entries) {
        // A checksum matches by its beginning, a label only as a whole. With reply "ab", a pad
        // "ab12..." and another pad labelled "ab" make two matches, so the reply is refused as
        // ambiguous; one pad matching both ways counts once.
        if (e.checksum.compare(0, reply.size(), reply) != 0 && e.label != reply) continue;
        if (matches++ == 0) first = &e;
    }
    if (matches == 0) {
        std::printf("No pad found matching '%s'\n", printable_text(reply).c_str());
        return std::nullopt;
    }
    if (matches > 1) {
        std::printf("Ambiguous prefix. Multiple matches found.\n");
        return std::nullopt;
    }
    return first->checksum;
}

}  // namespace

std::optional<std::string> select_pad_interactive(const char* title, const char* prompt,
                                                  int unused_only, int allow_cancel) {
    std::vector<pad_list_entry> entries;
    if (scan_pad_list(unused_only, entries) != 0) return std::nullopt;
    return select_listed_pad(entries, title, prompt, unused_only, allow_cancel);
}

std::optional<std::string> select_listed_pad(const std::vector<pad_list_entry>& entries,
                                             const char* title, const char* prompt, int unused_only,
                                             int allow_cancel) {
    std::printf("\n%s\n", title);
    if (entries.empty()) {
        if (unused_only == 1) {
            std::printf("No unused pads found.\n");
            std::printf(
                "Entropy can only be added to pads with 0%% usage (only reserved bytes used).\n");
        } else {
            std::printf("No pads found.\n");
        }
        return std::nullopt;
    }
    // The picker is a screen: its prefixes are underlined as the menus show them.
    print_pad_table(stdout, entries, true);
    std::printf("\n%s%s: ", prompt, allow_cancel ? " (or 'x' to cancel)" : "");
    std::fflush(stdout);
    const std::optional<std::string> reply = read_reply(REPLY_CAPACITY);
    if (!reply) {
        std::printf("Error: Failed to read input\n");
        return std::nullopt;
    }
    if (reply->empty()) return select_default(entries);
    // Tested before the lookup, so with allow_cancel set a lone x is never taken as a label.
    if (allow_cancel && (*reply == "x" || *reply == "X")) return std::nullopt;
    return select_by_prefix(entries, *reply);
}
