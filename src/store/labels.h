// Names this user gives pads, ~/.otp/labels: one name per pad, each name for one pad, accepted
// wherever a checksum prefix is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t LABEL_MAX_LENGTH = 32;
inline constexpr std::size_t LABEL_LIMIT = 1000;
inline constexpr std::size_t LABELS_FILE_SIZE_LIMIT = 1 << 20;
inline constexpr const char* LABELS_HEADER = "otp labels 1";

struct pad_label {
    std::string checksum;
    std::string label;
    bool operator==(const pad_label&) const = default;
};
using label_table = std::vector<pad_label>;

// 1 to 32 letters, digits, '-' and '_'.
bool is_label_text(std::string_view text);
// The file's text: the header line, then "<checksum> <label>" per pad.
std::string format_label_table(const label_table& labels);
// nullopt with reason set when the text is damaged.
std::optional<label_table> parse_label_table(std::string_view text, std::string& reason);

// The labels of every labels file consulted; an empty table when there is none. nullopt with
// the error ("Damaged labels file ...: ...", for "Error: " or "Warning: " to precede) when one
// cannot be read or is damaged.
struct labels_reading {
    std::optional<label_table> labels;
    std::string error;
};
labels_reading read_labels();
std::string label_of(const label_table& labels, std::string_view checksum);
std::optional<std::string> checksum_of_label(const label_table& labels, std::string_view label);

// Why label cannot name the pad checksum: empty when it can. pad_checksums are the pads whose
// prefix a hexadecimal label must not be.
std::string label_refusal(const label_table& labels, std::string_view checksum,
                          std::string_view label, const std::vector<std::string>& pad_checksums);
// Gives the pad the label (replacing its old one) under the labels lock; 0, or 1 after its
// error on standard output.
int set_pad_label(std::string_view checksum, std::string_view label,
                  const std::vector<std::string>& pad_checksums);
// A deleted pad's label goes with it, a renamed pad's follows it. 0, or 1 after the error.
int remove_pad_label(std::string_view checksum);
int move_pad_label(std::string_view old_checksum, std::string_view new_checksum);
