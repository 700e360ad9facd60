// The pad table, pad selection and lookup by checksum prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t PAD_TABLE_LIMIT = 100;  // pads listed at most, in directory order

struct pad_list_entry {
    std::string checksum;  // the first 64 characters of the pad file's name
    std::string size_text;
    // The bytes used of the range this copy sends from: the whole pad or its lower half with
    // the reserved bytes, or the upper half.
    std::string used_text;
    double usage_percentage = 0.0;
    std::string location;    // from get_directory_display
    std::string range_text;  // "whole", "lower half", "upper half", "part", or "damaged"
    std::string label;       // this user's name for the pad, or empty
};

// A byte count in 1024-based units: "1023B", "1.0KB", "1.0MB", "1.00GB".
std::string format_size_text(std::uint64_t bytes);
// Up to PAD_TABLE_LIMIT pads of the current pads directory (when unused_only is 1, only unused
// pads no partner may hold a copy of): 0; 1 with "Error: Cannot open pads directory ..." when
// the directory cannot be opened.
int scan_pad_list(int unused_only, std::vector<pad_list_entry>& entries);
// Per entry, the length of the shortest prefix no other entry shares: 1 to 64, or 65.
std::vector<int> compute_unique_prefix_lengths(const std::vector<pad_list_entry>& entries);
// The checksum named by the default pad preference, or empty.
std::string get_default_pad_checksum();
// Column header, separator and one row per entry; with underline, each row's unique prefix is
// underlined (for a terminal; a pipe gets plain text).
void print_pad_table(std::FILE* out, const std::vector<pad_list_entry>& entries, bool underline);
// "\n<title>" and the table of all pads on out (underlined when out is a terminal), or "No pads
// found."; 1 when the pads directory cannot be opened (its error printed), else 0.
int show_pad_list(std::FILE* out, const char* title);

// Pad lookup by checksum prefix or label. A label names its pad when that pad is in the pads
// directory; a label that is also a prefix of another pad's checksum matches both.
enum class pad_match { SCANNED, NO_DIRECTORY, LABELS_DAMAGED };
// The checksums of the pads a reference names (at most 100), in directory order. Prints
// nothing.
pad_match find_pads_matching(const char* reference, std::vector<std::string>& matches);
// The one pad a reference names, or nullopt when it names none or several. Prints nothing.
std::optional<std::string> pad_named_by(const char* reference);
// The full checksum of the one pad a reference names, or nullopt with the reason printed (on
// the message stream; no match lists the pads, and nothing waits for an answer).
std::optional<std::string> find_pad_by_prefix(const char* prefix);
// The checksum named by a default pad path: the first 64 characters of its base name when
// that is at least 68 characters long and contains ".pad"; else nullopt.
std::optional<std::string> checksum_from_pad_path(std::string_view path);
// The checksums of every pad file in the current pads directory, in directory order.
std::vector<std::string> pad_checksums_in_directory();
