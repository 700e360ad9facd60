// The pad table (checksum prefixes, default marker, location, size, usage) and pad selection.
#include "store/pad_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/printable.h"
#include "base/session.h"
#include "format/checksum_fold.h"
#include "store/drive.h"
#include "store/labels.h"
#include "store/pad_files.h"
#include "store/preferences.h"
#include "store/shared_pad.h"

namespace {

constexpr std::size_t SHORT_CHECKSUM_LENGTH = 8;
constexpr std::size_t LOCATION_CAPACITY = 256;
constexpr std::uint64_t KB = 1024;
constexpr std::uint64_t MB = 1024 * KB;
constexpr std::uint64_t GB = 1024 * MB;

void report_unopened_pads_directory() {
    std::fprintf(message_stream(), "Error: Cannot open pads directory %s\n",
                 printable_text(get_current_pads_dir()).c_str());
}

// The range this copy sends from and what of it is used; a damaged record counts the whole pad.
void fill_usage(pad_list_entry& entry, std::uint64_t offset, std::uint64_t size,
                const shared_record_reading& sharing) {
    const shared_pad_record whole;
    const shared_pad_record& record = sharing.record ? *sharing.record : whole;
    const byte_range counted = counted_range(record, size);
    // The offset is clamped into this copy's range and counted from the range's start. With a
    // range of 1000 to 3000, offset 2500 gives 1500 used, or 75%; offset 500 gives 0, and offset
    // 5000 gives 2000, the whole range. std::clamp needs a start that is not above the end.
    const std::uint64_t used = std::clamp(offset, counted.start, counted.end) - counted.start;
    entry.used_text = format_size_text(used);
    entry.usage_percentage = usage_percentage(used, counted.end - counted.start);
    entry.range_text = sharing.record ? sending_range_name(record, size) : "damaged";
}

// The table entry of one directory entry, or nothing when it is not a listed pad.
std::optional<pad_list_entry> make_entry(const char* name, int unused_only,
                                         const label_table& labels) {
    if (!is_pad_file_name(name)) return std::nullopt;
    std::string path = std::string(get_current_pads_dir()) + "/" + name;
    // Cut to the same length as the paths of get_pad_path.
    if (path.size() >= PAD_PATH_CAPACITY) path.resize(PAD_PATH_CAPACITY - 1);
    // A FIFO, device or directory named like a pad is no pad, and must not hang the listing.
    bool not_regular = false;
    const unique_fd pad = open_regular_file(path.c_str(), O_RDONLY, not_regular);
    struct stat st {};
    // The size is taken from the open descriptor, so it belongs to the file that passed the type
    // check even if the name is replaced meanwhile.
    if (!pad || ::fstat(pad.get(), &st) != 0) return std::nullopt;
    pad_list_entry entry;
    // is_pad_file_name has made sure of 68 characters, so the checksum's length can be taken from
    // the name without reading past its end.
    entry.checksum.assign(name, CHECKSUM_HEX_LENGTH);
    const state_reading state = read_state_file(get_pad_path(entry.checksum).state_path);
    // A missing state file is accepted and reads as offset 0. One that exists but cannot be used
    // drops the pad from the list, since the offset it holds is unknown.
    if (state.status != state_status::OK && state.status != state_status::MISSING)
        return std::nullopt;
    // The used-bytes record can be ahead of the state file: a pad without a state file but with a
    // record of 5000 is listed at 5000, not as unused.
    const std::uint64_t offset = effective_pad_offset(state.offset, entry.checksum);
    // Only the value 1 filters. Offset 32 still passes, because the bytes before it are reserved
    // and no key material; offset 33 does not.
    if (unused_only == 1 && offset > PAD_RESERVED_BYTES) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A damaged record leaves the pad out of the unused list but not out of the full one, where
    // its range is shown as damaged.
    const shared_record_reading sharing = read_shared_pad_record(entry.checksum, size);
    // Entropy changes one copy only: a pad a partner may hold is never offered for it.
    if (unused_only == 1 && (!sharing.record || is_shared(*sharing.record))) return std::nullopt;
    entry.size_text = format_size_text(size);
    fill_usage(entry, offset, size, sharing);
    entry.label = label_of(labels, entry.checksum);
    char location[LOCATION_CAPACITY];
    get_directory_display(path.c_str(), location);
    entry.location = location;
    return entry;
}

}  // namespace

// The unit is chosen from the exact byte count and the number rounded afterwards: 1023 gives
// "1023B", 1536 gives "1.5KB", and 1048575, one byte short of a megabyte, gives "1024.0KB".
std::string format_size_text(std::uint64_t bytes) {
    char text[32];
    const double v = static_cast<double>(bytes);
    if (bytes < KB)
        std::snprintf(text, sizeof text, "%luB", static_cast<unsigned long>(bytes));
    else if (bytes < MB)
        std::snprintf(text, sizeof text, "%.1fKB", v / static_cast<double>(KB));
    else if (bytes < GB)
        std::snprintf(text, sizeof text, "%.1fMB", v / static_cast<double>(MB));
    else
        std::snprintf(text, sizeof text, "%.2fGB", v / static_cast<double>(GB));
    return text;
}

int scan_pad_list(int unused_only, std::vector<pad_list_entry>& entries) {
    entries.clear();
    const labels_reading labels = read_labels();
    // Unreadable labels cost only the label column: the scan goes on with an empty table and can
    // still return 0.
    if (!labels.labels) std::fprintf(message_stream(), "Warning: %s\n", labels.error.c_str());
    const label_table names = labels.labels.value_or(label_table{});
    unique_dir dir(opendir(get_current_pads_dir()));
    if (!dir) {
        report_unopened_pads_directory();
        return 1;
    }
    // Entries come in directory order, unsorted. Once the limit is reached the scan stops without
    // a message and still returns 0, so a full table may not hold every pad.
    while (entries.size() < PAD_TABLE_LIMIT) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        if (auto e = make_entry(entry->d_name, unused_only, names))
            entries.push_back(std::move(*e));
    }
    return 0;
}

// Gives for each entry the shortest prefix length that sets it apart from the other entries passed
// in; pads that were filtered out do not count. For checksums starting 3a9, 3a7 and c04 the
// lengths are 3, 3 and 1. The cost grows with the square of the number of entries.
std::vector<int> compute_unique_prefix_lengths(const std::vector<pad_list_entry>& entries) {
    std::vector<int> lengths(entries.size(), 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t shared = 0;  // the longest prefix entry i shares with any other entry
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (i == j) continue;
            const std::string& a = entries[i].checksum;
            const std::string& b = entries[j].checksum;
            std::size_t n = 0;
            while (n < CHECKSUM_HEX_LENGTH && n < a.size() && n < b.size() && a[n] == b[n]) ++n;
            shared = std::max(shared, n);
        }
        // One character more than the longest shared prefix is the first that differs. The result
        // can exceed the 8 characters the table shows: 9 shared characters give 10.
        lengths[i] = static_cast<int>(shared + 1);
    }
    return lengths;
}

// Derived from the path in the preferences alone, without looking for the file. Empty when no
// default is set or its path does not look like a pad's.
std::string get_default_pad_checksum() {
    const std::optional<std::string> path = get_default_pad_path();
    if (!path) return {};
    return checksum_from_pad_path(*path).value_or(std::string());
}

void print_pad_table(std::FILE* out, const std::vector<pad_list_entry>& entries, bool underline) {
    const char* header = "%-8s %-2s %-12s %-12s %-12s %-8s %-10s %s\n";
    std::fprintf(out, header, "ChkSum", "D", "Dir", "Size", "Used", "% Used", "Range", "Label");
    std::fprintf(out, header, "--------", "--", "------------", "----------", "----------",
                 "------", "----------", "-----");
    const std::vector<int> prefix = compute_unique_prefix_lengths(entries);
    const std::string default_checksum = get_default_pad_checksum();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const pad_list_entry& e = entries[i];
        const std::string shown = e.checksum.substr(0, SHORT_CHECKSUM_LENGTH);
        // A unique prefix longer than the shown checksum underlines all of it; without the limit,
        // the second substr below would start past the end and throw.
        const std::size_t underlined =
            std::min<std::size_t>(static_cast<std::size_t>(prefix[i]), shown.size());
        const bool is_default = !default_checksum.empty() && e.checksum == default_checksum;
        char percentage[32];
        std::snprintf(percentage, sizeof percentage, "%.1f%%", e.usage_percentage);
        // The checksum is printed in two pieces without a width, since printf would count the
        // escape codes as columns. With a prefix length of 3, 3 characters are underlined and 5
        // follow plain, which fills the 8-character column. Both formats must take the same
        // arguments in the same order.
        std::fprintf(out,
                     underline ? "\033[4m%s\033[0m%s %-2s %-12s %-12s %-12s %-8s "
                               : "%s%s %-2s %-12s %-12s %-12s %-8s ",
                     printable_text(shown.substr(0, underlined)).c_str(),
                     printable_text(shown.substr(underlined)).c_str(), is_default ? "*" : "",
                     printable_text(e.location).c_str(), e.size_text.c_str(), e.used_text.c_str(),
                     percentage);
        // Without a label the range ends the line and is not padded, so no trailing spaces are
        // printed.
        if (e.label.empty())
            std::fprintf(out, "%s\n", e.range_text.c_str());
        else
            std::fprintf(out, "%-10s %s\n", e.range_text.c_str(), e.label.c_str());
    }
}

// The title appears only after a successful scan, and an empty directory is a success. Underlining
// depends on whether out itself is a terminal, so a redirected table has no escape codes.
int show_pad_list(std::FILE* out, const char* title) {
    std::vector<pad_list_entry> entries;
    if (scan_pad_list(0, entries) != 0) return 1;
    std::fprintf(out, "\n%s\n", title);
    if (entries.empty())
        std::fprintf(out, "No pads found.\n");
    else
        print_pad_table(out, entries, ::isatty(::fileno(out)) == 1);
    return 0;
}

// Accepts a full path or a bare file name and works on the text only. Unlike is_pad_file_name it
// also takes names longer than 68 characters, and keeps just the leading checksum part.
std::optional<std::string> checksum_from_pad_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (base.size() < PAD_FILE_NAME_LENGTH || base.find(".pad") == std::string_view::npos)
        return std::nullopt;
    return std::string(base.substr(0, CHECKSUM_HEX_LENGTH));
}

namespace {

// Bounds the matches gathered for one reference; a search that reaches it is ambiguous anyway.
constexpr std::size_t MAX_CANDIDATES = 100;

// Judges the name only, so a directory named like a pad passes here although make_entry would not
// list it. An empty prefix accepts all pad names that do not begin with a dot.
bool is_candidate(std::string_view name, std::string_view prefix) {
    return !name.starts_with('.') && is_pad_file_name(name) && name.starts_with(prefix);
}

void report_no_match(const char* prefix) {
    std::FILE* out = message_stream();
    std::fprintf(out, "No pads found matching '%s'\n", printable_text(prefix).c_str());
    std::fprintf(out, "Available pads:\n");
    // Shown for the next attempt only: nothing waits for an answer on this failure.
    show_pad_list(out, "Available pads:");
}

// Shows 16 characters, twice what the table shows, so that candidates alike in their first 8 can
// still be told apart.
void report_ambiguous(const char* prefix, const std::vector<std::string>& candidates) {
    std::FILE* out = message_stream();
    std::fprintf(out, "Multiple matches found for '%s':\n", printable_text(prefix).c_str());
    for (const auto& c : candidates)
        std::fprintf(out, "  %s...\n", printable_text(std::string_view(c).substr(0, 16)).c_str());
    std::fprintf(out, "Please be more specific with your prefix.\n");
}

}  // namespace

// A reference is tried both as a checksum prefix and as a label. If "abc" labels one pad and also
// begins another pad's checksum, both are returned and the callers see an ambiguity instead of one
// meaning winning. With LABELS_DAMAGED or NO_DIRECTORY the matches stay empty.
pad_match find_pads_matching(const char* reference, std::vector<std::string>& matches) {
    matches.clear();
    // A damaged labels file could hide which pad a name means: nothing is guessed.
    std::optional<std::string> labelled;
    if (is_label_text(reference)) {
        const labels_reading labels = read_labels();
        if (!labels.labels) return pad_match::LABELS_DAMAGED;
        labelled = checksum_of_label(*labels.labels, reference);
    }
    unique_dir dir(opendir(get_current_pads_dir()));
    if (!dir) return pad_match::NO_DIRECTORY;
    while (matches.size() < MAX_CANDIDATES) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        // One condition covers both meanings, so a pad that fits as prefix and as label is added
        // once. A label whose pad is not in this directory adds nothing.
        if (is_candidate(entry->d_name, reference) ||
            (labelled && is_candidate(entry->d_name, *labelled)))
            matches.emplace_back(entry->d_name, CHECKSUM_HEX_LENGTH);
    }
    return pad_match::SCANNED;
}

// The silent counterpart of find_pad_by_prefix: no match, several matches and a failed search all
// give nullopt, and the caller cannot tell them apart.
std::optional<std::string> pad_named_by(const char* reference) {
    std::vector<std::string> matches;
    if (find_pads_matching(reference, matches) != pad_match::SCANNED || matches.size() != 1)
        return std::nullopt;
    return matches.front();
}

std::optional<std::string> find_pad_by_prefix(const char* prefix) {
    std::vector<std::string> candidates;
    switch (find_pads_matching(prefix, candidates)) {
        case pad_match::LABELS_DAMAGED:
            // pad_match carries no text, so the labels are read again to obtain the error message.
            std::fprintf(message_stream(), "Error: %s\n", read_labels().error.c_str());
            return std::nullopt;
        case pad_match::NO_DIRECTORY:
            report_unopened_pads_directory();
            return std::nullopt;
        case pad_match::SCANNED:
            break;
    }
    if (candidates.empty()) {
        report_no_match(prefix);
        return std::nullopt;
    }
    if (candidates.size() > 1) {
        report_ambiguous(prefix, candidates);
        return std::nullopt;
    }
    return candidates.front();
}

// Has no upper limit, unlike the table and the prefix search. A directory that cannot be opened
// gives the same empty result as one without pads.
std::vector<std::string> pad_checksums_in_directory() {
    std::vector<std::string> checksums;
    unique_dir dir(opendir(get_current_pads_dir()));
    if (!dir) return checksums;
    while (const dirent* entry = readdir(dir.get()))
        if (is_candidate(entry->d_name, ""))
            checksums.emplace_back(entry->d_name, CHECKSUM_HEX_LENGTH);
    return checksums;
}
