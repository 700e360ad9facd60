/*
 * Keeps a table that pairs pad checksums with user-chosen labels, stored as a small text file in
 * the user data directories. Reading parses each directory's file as a whole and merges the
 * results; one damaged or unreadable file fails the entire read. Setting, removing and moving a
 * label hand a callback to change_labels, which takes a lock, reads the table afresh, applies the
 * callback and writes the result out. The lock has to span that read and the write, or two runs
 * could overwrite each other's change. Readers take no lock, because a labels file is replaced by
 * rename and is seen either old or new.
 */
#include "store/labels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "base/atomic_output.h"
#include "base/fileio.h"
#include "base/printable.h"
#include "base/session.h"
#include "base/temporary_file.h"
#include "format/checksum_fold.h"
#include "store/user_data.h"

namespace {

constexpr const char* LABELS_FILE = "labels";
// Separate from the labels file because that one is replaced by rename: a lock on it would stay
// with the old inode while another run locked the new one.
constexpr const char* LABELS_LOCK_FILE = "labels.lock";

// Explicit ASCII ranges, so the locale has no say. Space and newline are excluded, which keeps a
// label from breaking the line format.
bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Also true for empty text, so label_refusal rejects empty labels before it asks.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One "<checksum> <label>" line; false when it is damaged or repeats a pad or a label.
bool parse_label_line(std::string_view line, label_table& labels) {
    // The length test comes first, so the index of the separator is in range and at least one
    // label character follows it.
    if (line.size() <= CHECKSUM_HEX_LENGTH + 1 || line[CHECKSUM_HEX_LENGTH] != ' ') return false;
    pad_label entry{std::string(line.substr(0, CHECKSUM_HEX_LENGTH)),
                    std::string(line.substr(CHECKSUM_HEX_LENGTH + 1))};
    if (!is_valid_pad_checksum(entry.checksum) || !is_label_text(entry.label)) return false;
    // Quadratic over a whole file, but bounded by LABEL_LIMIT: 1000 lines cost at most 499,500
    // comparisons.
    for (const pad_label& l : labels)
        if (l.checksum == entry.checksum || l.label == entry.label) return false;
    if (labels.size() == LABEL_LIMIT) return false;
    labels.push_back(std::move(entry));
    return true;
}

}  // namespace

bool is_label_text(std::string_view text) {
    return !text.empty() && text.size() <= LABEL_MAX_LENGTH &&
           std::all_of(text.begin(), text.end(), is_label_character);
}

// Every line, the last included, ends in a newline, as parse_label_table demands. Entries are not
// checked here.
std::string format_label_table(const label_table& labels) {
    std::string text = std::string(LABELS_HEADER) + "\n";
    for (const pad_label& l : labels) text += l.checksum + " " + l.label + "\n";
    return text;
}

std::optional<label_table> parse_label_table(std::string_view text, std::string& reason) {
    if (text.size() > LABELS_FILE_SIZE_LIMIT) {
        reason = "larger than " + std::to_string(LABELS_FILE_SIZE_LIMIT) + " bytes";
        return std::nullopt;
    }
    // An empty file has no newline and is refused here, so it counts as damaged and not as an
    // empty table.
    const std::size_t first_end = text.find('\n');
    if (first_end == std::string_view::npos || text.substr(0, first_end) != LABELS_HEADER) {
        reason = "not a labels file of this version";
        return std::nullopt;
    }
    label_table labels;
    std::size_t number = 1;
    // A file holding just the header is 13 bytes: the newline is at 12, start is 13, and the loop
    // ends at once with an empty table.
    for (std::size_t start = first_end + 1; start < text.size();) {
        ++number;
        // A last line without its newline is damaged. Otherwise a file cut short could turn
        // "backup" into the equally valid label "back".
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos ||
            !parse_label_line(text.substr(start, end - start), labels)) {
            reason = "line " + std::to_string(number) + " is damaged";
            return std::nullopt;
        }
        start = end + 1;
    }
    return labels;
}

namespace {

// The labels file at path: an empty table when there is none.
labels_reading read_labels_file(const std::string& path) {
    labels_reading reading;
    bool not_regular = false;
    unique_fd fd = open_regular_file(path.c_str(), O_RDONLY | O_NOFOLLOW, not_regular);
    // A missing file or directory means no labels yet; other failures must be reported, or a later
    // write would replace names that merely could not be read.
    if (!fd && (errno == ENOENT || errno == ENOTDIR) && !not_regular) {
        reading.labels = label_table{};
        return reading;
    }
    struct stat st {};
    std::string text, reason;
    bool read = fd && ::fstat(fd.get(), &st) == 0;
    // The size is checked before memory is reserved for it; exactly 1,048,576 bytes still passes.
    if (read && static_cast<std::uint64_t>(st.st_size) <= LABELS_FILE_SIZE_LIMIT) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const read_result r =
            read_fully(fd.get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size());
        read = !r.failed;
        // A file that shrank after fstat yields fewer bytes, and the unread tail must not reach
        // the parser as zeros.
        text.resize(r.count);
    } else if (read) {
        // Nothing failed in the system here, so errno is set by hand for the strerror below.
        errno = EFBIG;
        read = false;
    }
    if (!read) {
        reading.error = "Cannot read labels file " + printable_text(path) + ": " +
                        (not_regular ? "not a regular file" : std::strerror(errno));
        return reading;
    }
    reading.labels = parse_label_table(text, reason);
    if (!reading.labels)
        reading.error = "Damaged labels file " + printable_text(path) + ": " + reason;
    return reading;
}

}  // namespace

labels_reading read_labels() {
    labels_reading all;
    // With no directories to consult the result is an empty table, not nullopt, which would mean
    // an error.
    all.labels = label_table{};
    for (const std::string& dir : user_data_directories()) {
        // An entry is taken when both its checksum and its label are new. If the first file has A
        // as "x", a second file's A as "y" and B as "x" are both skipped, so the merged table
        // stays one to one.
        labels_reading one = read_labels_file(dir + "/" + LABELS_FILE);
        if (!one.labels) return one;
        // The first directory's names win where two files disagree.
        for (pad_label& l : *one.labels)
            if (label_of(*all.labels, l.checksum).empty() &&
                !checksum_of_label(*all.labels, l.label))
                all.labels->push_back(std::move(l));
    }
    return all;
}

// Compares full checksums, not prefixes. Empty means no label, which is unambiguous because a
// stored label has at least one character.
std::string label_of(const label_table& labels, std::string_view checksum) {
    for (const pad_label& l : labels)
        if (l.checksum == checksum) return l.label;
    return {};
}

std::optional<std::string> checksum_of_label(const label_table& labels, std::string_view label) {
    for (const pad_label& l : labels)
        if (l.label == label) return l.checksum;
    return std::nullopt;
}

std::string label_refusal(const label_table& labels, std::string_view checksum,
                          std::string_view label, const std::vector<std::string>& pad_checksums) {
    const std::string shown = printable_text(label);
    if (!is_label_text(label))
        return "Error: Invalid label '" + shown + "': use 1 to " +
               std::to_string(LABEL_MAX_LENGTH) + " letters, digits, '-' or '_'";
    // A pad may be given the label it already has; only another owner is a refusal.
    const auto owner = checksum_of_label(labels, label);
    if (owner && *owner != checksum)
        return "Error: Label '" + shown + "' already names pad " + owner->substr(0, 16) + "...";
    // Labelled pads count too, even when the caller's list lacks them. With a pad whose checksum
    // starts "cafe", the label "cafe" is refused, while "cafe-1" passes because '-' is not
    // hexadecimal.
    std::vector<std::string> known = pad_checksums;
    for (const pad_label& l : labels) known.push_back(l.checksum);
    // Such a label would change what a prefix typed for another pad means.
    if (is_lower_hex(label))
        for (const std::string& c : known)
            if (c.starts_with(label))
                return "Error: Label '" + shown + "' is the beginning of the checksum of pad " +
                       c.substr(0, 16) + "...";
    // A full table still lets a labelled pad change its name, since the new entry replaces the old
    // one.
    if (label_of(labels, checksum).empty() && labels.size() >= LABEL_LIMIT)
        return "Error: Too many labels (at most " + std::to_string(LABEL_LIMIT) + ")";
    return {};
}

namespace {

// Writes the labels to dir: a new file, flushed, renamed over the old one, the directory flushed.
bool write_labels_file(const std::string& dir, const label_table& labels) {
    // Created in the target directory because rename cannot cross file systems. The fsync must
    // precede the rename, or a crash could leave the final name on incomplete contents.
    temporary_file temp(dir.c_str(), "labels.tmp.", "");
    const bool written = temp.created() && temp.write_all(format_label_table(labels)) &&
                         ::fsync(temp.descriptor()) == 0 && temp.close_descriptor() &&
                         temp.rename_to(dir + "/" + LABELS_FILE);
    if (written) sync_directory(dir.c_str());
    return written;
}

// Runs change on the labels under the labels lock (in the first directory) and writes them to
// every directory consulted, the first of which must take them. 0, or 1 after the error.
int change_labels(const std::function<bool(label_table&)>& change) {
    const std::vector<std::string> dirs = ensure_user_data_directories("");
    const std::string first = dirs.empty() ? std::string() : dirs.front();
    const std::string path = first + "/" + LABELS_FILE;
    const std::string lock_path = first + "/" + LABELS_LOCK_FILE;
    // Held until the function returns, so it covers the read, the change and all the writes.
    unique_fd lock(first.empty() ? -1
                                 : ::open(lock_path.c_str(),
                                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock || !lock_exclusive(lock.get())) {
        std::fprintf(message_stream(), "Error: Cannot write labels file %s: %s\n",
                     printable_text(path).c_str(), std::strerror(errno));
        return 1;
    }
    labels_reading reading = read_labels();
    if (!reading.labels) {
        std::fprintf(message_stream(), "Error: %s\n", reading.error.c_str());
        return 1;
    }
    // The callback has printed its own error when it returns false, and nothing has been written.
    if (!change(*reading.labels)) return 1;
    if (!write_labels_file(first, *reading.labels)) {
        std::fprintf(message_stream(), "Error: Cannot write labels file %s: %s\n",
                     printable_text(path).c_str(), std::strerror(errno));
        return 1;
    }
    // Failures in the further directories are ignored: 0 reports that the first one took the
    // change.
    for (std::size_t i = 1; i < dirs.size(); ++i) write_labels_file(dirs[i], *reading.labels);
    return 0;
}

void drop_label(label_table& labels, std::string_view checksum) {
    std::erase_if(labels, [&](const pad_label& l) { return l.checksum == checksum; });
}

}  // namespace

int set_pad_label(std::string_view checksum, std::string_view label,
                  const std::vector<std::string>& pad_checksums) {
    return change_labels([&](label_table& labels) {
        // Checked inside the lock, against the very table that will be written, so no other run
        // can claim the label in between.
        const std::string refusal = label_refusal(labels, checksum, label, pad_checksums);
        if (!refusal.empty()) {
            std::fprintf(message_stream(), "%s\n", refusal.c_str());
            return false;
        }
        // The old entry goes first, leaving the pad with a single line; for a pad without a label
        // this does nothing.
        drop_label(labels, checksum);
        labels.push_back(pad_label{std::string(checksum), std::string(label)});
        return true;
    });
}

int remove_pad_label(std::string_view checksum) {
    // This unlocked look spares unlabelled pads the lock and the rewrite. If it fails,
    // change_labels reads again and reports the error.
    const labels_reading reading = read_labels();
    if (reading.labels && label_of(*reading.labels, checksum).empty()) return 0;
    return change_labels([&](label_table& labels) {
        drop_label(labels, checksum);
        return true;
    });
}

int move_pad_label(std::string_view old_checksum, std::string_view new_checksum) {
    const labels_reading reading = read_labels();
    if (reading.labels && label_of(*reading.labels, old_checksum).empty()) return 0;
    return change_labels([&](label_table& labels) {
        // The entry keeps its label and its place. new_checksum must not have an entry of its own,
        // since a repeated checksum makes the file unreadable to parse_label_line.
        for (pad_label& l : labels)
            if (l.checksum == old_checksum) l.checksum = std::string(new_checksum);
        return true;
    });
}
