/*
 * Records, per pad checksum, which bytes of a pad were sent and received, which messages used them
 * and which range this copy sends from. The record lives as lines of text that the formatter
 * writes and the parser accepts in one fixed order, so the two must change together. Reading goes
 * through the per-user directories, merges the records it finds and derives a fresh one from the
 * pad's state file when there is none. Storing formats the record once and writes it to each
 * directory, and the first directory decides the result. A record that cannot be read or parsed is
 * an error, not an empty record, so known use of a pad is not forgotten.
 */
#include "store/shared_pad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/atomic_output.h"
#include "base/fileio.h"
#include "base/flush_batch.h"
#include "base/printable.h"
#include "base/temporary_file.h"
#include "store/user_data.h"

// ---------------------------------------------------------------------------------------------
// The text form.

namespace {

constexpr const char* SHARED_SUBDIRECTORY = "shared";
// The header without its version. A first line that starts with this but differs from
// SHARED_RECORD_HEADER is reported as an unknown version instead of a foreign file.
constexpr std::string_view HEADER_STEM = "otp shared pad ";

// parse_message accepts exactly these two words; a change here alone would make newly written
// records unreadable.
const char* direction_word(message_direction direction) {
    return direction == message_direction::SENT ? "sent" : "received";
}

// Ranges are half-open: "sent 100 250" covers bytes 100 to 249, and a neighbour may start at 250.
void append_range_line(std::string& text, const char* word, byte_range r) {
    text += word;
    text += ' ' + std::to_string(r.start) + ' ' + std::to_string(r.end) + '\n';
}

}  // namespace

// The lines must come out in the order of the stage values, or parse_record_line refuses them. The
// sent and received ranges are written as they stand, so they must already be sorted and apart, as
// add_byte_range leaves them.
std::string format_shared_pad_record(const shared_pad_record& record) {
    std::string text = std::string(SHARED_RECORD_HEADER) + "\n";
    if (record.sending_range) append_range_line(text, "range", *record.sending_range);
    if (record.handed_over) text += "handed-over\n";
    for (const byte_range& r : record.sent) append_range_line(text, "sent", r);
    for (const byte_range& r : record.received) append_range_line(text, "received", r);
    // Messages keep the order they were remembered in, oldest first, because remember_message
    // drops from the front.
    for (const recorded_message& m : record.messages) {
        text += std::string("message ") + direction_word(m.direction) + ' ' +
                std::to_string(m.bytes.start) + ' ' + std::to_string(m.bytes.end) + ' ' +
                fingerprint_hex(m.fingerprint) + '\n';
    }
    return text;
}

namespace {

// Plain decimal: no sign, no leading zero, nothing beyond 64 bits.
bool parse_decimal(std::string_view text, std::uint64_t& value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. A lone "0" passes; "07" does
    // not.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 gives a bound of exactly that value and passes, while digit
        // 6 gives a bound one lower and fails.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Words separated by single blanks; an empty word (two blanks, a blank at an end) fails.
std::optional<std::vector<std::string_view>> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0;;) {
        const std::size_t blank = line.find(' ', at);
        // For the last word blank is npos, and substr cuts the oversized length to what is left.
        // After a trailing blank, at equals line.size(), which substr allows and answers with an
        // empty word, so the line fails. An empty line fails the same way.
        const std::string_view word = line.substr(at, blank - at);
        if (word.empty()) return std::nullopt;
        words.push_back(word);
        if (blank == std::string_view::npos) return words;
        at = blank + 1;
    }
}

// Refuses empty and reversed ranges. On failure r may be half filled, so use it only after true.
bool parse_range(std::string_view first, std::string_view second, byte_range& r) {
    return parse_decimal(first, r.start) && parse_decimal(second, r.end) && r.start < r.end;
}

// The order lines come in; each kind may follow only those before it.
enum stage : int { AFTER_HEADER, AFTER_RANGE, AFTER_HANDED_OVER, IN_SENT, IN_RECEIVED, IN_MESSAGES };

// Ranges of one direction are stored in order and apart, as add_byte_range leaves them.
bool append_stored_range(std::vector<byte_range>& ranges, byte_range r) {
    // Touching ranges are refused too, since add_byte_range would have joined them: after "10 20",
    // a range starting at 20 is damage and one starting at 21 is accepted.
    if (!ranges.empty() && r.start <= ranges.back().end) return false;
    if (ranges.size() == SHARED_RANGE_LIMIT) return false;
    ranges.push_back(r);
    return true;
}

// Expects five words: "message", direction, start, end and fingerprint. Unlike the sent and
// received ranges, message ranges may overlap and come in any order. The record changes only once
// the whole line has proved valid.
bool parse_message(const std::vector<std::string_view>& w, shared_pad_record& record) {
    if (w.size() != 5 || record.messages.size() == SHARED_MESSAGE_LIMIT) return false;
    recorded_message m;
    if (w[1] == "sent")
        m.direction = message_direction::SENT;
    else if (w[1] == "received")
        m.direction = message_direction::RECEIVED;
    else
        return false;
    const auto fingerprint = parse_fingerprint_hex(w[4]);
    if (!parse_range(w[2], w[3], m.bytes) || !fingerprint) return false;
    m.fingerprint = *fingerprint;
    record.messages.push_back(m);
    return true;
}

// One line after the header; false when it is damaged or out of its place.
bool parse_record_line(std::string_view line, stage& at, shared_pad_record& record) {
    const auto words = split_words(line);
    if (!words) return false;
    const auto& w = *words;
    byte_range r;
    // Demanding AFTER_HEADER makes the range line the first one and lets it appear once at most. A
    // line that fails its test here falls through the others to the final false.
    if (w[0] == "range" && w.size() == 3 && at == AFTER_HEADER && parse_range(w[1], w[2], r)) {
        record.sending_range = r;
        at = AFTER_RANGE;
        return true;
    }
    // Accepted with or without a range line before it. A second one fails, because the stage has
    // then passed AFTER_RANGE.
    if (w[0] == "handed-over" && w.size() == 1 && at <= AFTER_RANGE) {
        record.handed_over = true;
        at = AFTER_HANDED_OVER;
        return true;
    }
    // The stage may equal IN_SENT, so this kind can repeat; once a received or message line has
    // been seen, it is out of place.
    if (w[0] == "sent" && w.size() == 3 && at <= IN_SENT && parse_range(w[1], w[2], r)) {
        at = IN_SENT;
        return append_stored_range(record.sent, r);
    }
    if (w[0] == "received" && w.size() == 3 && at <= IN_RECEIVED && parse_range(w[1], w[2], r)) {
        at = IN_RECEIVED;
        return append_stored_range(record.received, r);
    }
    // No stage test is needed: messages are the last kind, and setting IN_MESSAGES shuts out the
    // kinds before.
    if (w[0] == "message") {
        at = IN_MESSAGES;
        return parse_message(w, record);
    }
    // An unknown word counts as damage instead of being skipped, so a line that may record used
    // bytes is not silently lost.
    return false;
}

// reason for a first line that is not this version's header.
std::string header_problem(std::string_view first_line) {
    // The version text comes from the file, so it goes through printable_text before it can reach
    // a terminal. A first line "otp shared pad x" gives "version x is not known".
    if (first_line.starts_with(HEADER_STEM))
        return "version " + printable_text(std::string(first_line.substr(HEADER_STEM.size()))) +
               " is not known";
    return "not a shared-pad record";
}

}  // namespace

// All or nothing: one bad line rejects the whole text, and reason is set only then. A header line
// alone is a valid record with nothing in it.
std::optional<shared_pad_record> parse_shared_pad_record(std::string_view text,
                                                         std::string& reason) {
    if (text.size() > SHARED_RECORD_SIZE_LIMIT) {
        reason = "larger than " + std::to_string(SHARED_RECORD_SIZE_LIMIT) + " bytes";
        return std::nullopt;
    }
    const std::size_t first_end = text.find('\n');
    if (text.substr(0, first_end) != SHARED_RECORD_HEADER) {
        reason = header_problem(text.substr(0, first_end));
        return std::nullopt;
    }
    if (first_end == std::string_view::npos) {
        reason = "line 1 is damaged";
        return std::nullopt;
    }
    shared_pad_record record;
    stage at = AFTER_HEADER;
    std::size_t number = 1;
    for (std::size_t start = first_end + 1; start < text.size();) {
        ++number;
        const std::size_t end = text.find('\n', start);
        // The last line needs its newline as well; otherwise "sent 100 2500" cut to "sent 100 25"
        // would pass as a smaller range.
        if (end == std::string_view::npos ||
            !parse_record_line(text.substr(start, end - start), at, record)) {
            reason = "line " + std::to_string(number) + " is damaged";
            return std::nullopt;
        }
        start = end + 1;
    }
    return record;
}

// ---------------------------------------------------------------------------------------------
// Ranges and messages.

void add_byte_range(std::vector<byte_range>& ranges, byte_range bytes) {
    // An empty or reversed range uses no bytes and leaves the list untouched.
    if (bytes.start >= bytes.end) return;
    ranges.push_back(bytes);
    // Sorted by start, the ranges can be merged in one pass, since each can only meet the last one
    // merged.
    std::sort(ranges.begin(), ranges.end(),
              [](const byte_range& a, const byte_range& b) { return a.start < b.start; });
    std::vector<byte_range> merged;
    for (const byte_range& r : ranges) {
        // Touching ranges join as well: 10-20 and 20-30 become 10-30, which keeps the gap
        // append_stored_range insists on. The max matters when a range lies inside the one before:
        // 10-50 followed by 20-30 must still end at 50.
        if (!merged.empty() && r.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    // Joining the closest two counts the gap between them as used: never a byte reused, at
    // worst a warning too many.
    while (merged.size() > SHARED_RANGE_LIMIT) {
        // Index of the left range of the pair with the smallest gap; on a tie the lowest pair
        // stays. For 0-10, 20-30 and 33-40 the gaps are 10 and 3, so closest becomes 1 and the
        // join gives 20-40.
        std::size_t closest = 0;
        for (std::size_t i = 1; i + 1 < merged.size(); ++i)
            if (merged[i + 1].start - merged[i].end < merged[closest + 1].start - merged[closest].end)
                closest = i;
        merged[closest].end = merged[closest + 1].end;
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
    }
    ranges = std::move(merged);
}

// A message already recorded is left in its old place, so reading it again neither duplicates it
// nor makes it count as newer.
void remember_message(shared_pad_record& record, const recorded_message& message) {
    if (std::find(record.messages.begin(), record.messages.end(), message) !=
        record.messages.end())
        return;
    record.messages.push_back(message);
    // Keeps the newest SHARED_MESSAGE_LIMIT messages. A dropped one is unknown to colliding_bytes
    // from then on, so its own bytes, still listed as sent or received, are reported if it turns
    // up again.
    if (record.messages.size() > SHARED_MESSAGE_LIMIT)
        record.messages.erase(record.messages.begin(),
                              record.messages.end() -
                                  static_cast<std::ptrdiff_t>(SHARED_MESSAGE_LIMIT));
}

namespace {

// Adds to overlaps without clearing it, so calls for both directions merge into one sorted list.
// Ranges that merely touch share nothing: 10-20 against 20-30 gives the empty 20-20.
void add_overlaps(const std::vector<byte_range>& ranges, byte_range bytes,
                  std::vector<byte_range>& overlaps) {
    for (const byte_range& r : ranges) {
        const byte_range common{std::max(r.start, bytes.start), std::min(r.end, bytes.end)};
        if (common.start < common.end) add_byte_range(overlaps, common);
    }
}

}  // namespace

// For example, with 100-200 sent and 150-300 received, an unknown message at 120-180 collides on
// 120-180. If that same message is recorded as sent, only the received list is checked and 150-180
// remains. An empty result means no collision.
std::vector<byte_range> colliding_bytes(const shared_pad_record& record, byte_range bytes,
                                        const message_fingerprint& fingerprint) {
    const recorded_message* known = nullptr;
    for (const recorded_message& m : record.messages)
        if (m.bytes == bytes && m.fingerprint == fingerprint) known = &m;
    // A message recorded before used its own bytes: only the other direction's can collide.
    std::vector<byte_range> overlaps;
    if (known == nullptr || known->direction == message_direction::RECEIVED)
        add_overlaps(record.sent, bytes, overlaps);
    if (known == nullptr || known->direction == message_direction::SENT)
        add_overlaps(record.received, bytes, overlaps);
    return overlaps;
}

// ---------------------------------------------------------------------------------------------
// The sending range.

std::uint64_t pad_middle(std::uint64_t pad_size) {
    // Such a pad has no bytes after the reserve, and the subtraction below would wrap around.
    if (pad_size <= PAD_RESERVED_BYTES) return pad_size;
    // Rounds down, so an odd byte goes to the upper half: 1001 bytes after the reserve split into
    // 500 and 501.
    return PAD_RESERVED_BYTES + (pad_size - PAD_RESERVED_BYTES) / 2;
}

// The result lies within the pad and is not reversed, whatever the record holds; start equal to
// end means there is nothing to send from.
byte_range sending_range(const shared_pad_record& record, std::uint64_t pad_size) {
    byte_range r = record.sending_range.value_or(byte_range{PAD_RESERVED_BYTES, pad_size});
    r.start = std::max(r.start, PAD_RESERVED_BYTES);
    r.end = std::min(r.end, pad_size);
    // Must come after both limits. For a pad of 1000 bytes and a stored range 5000-9000, end drops
    // to 1000 and start follows it, giving an empty range instead of a reversed one.
    r.start = std::min(r.start, r.end);
    return r;
}

// Compares the stored range itself, not the one sending_range cuts to fit, so a range reaching
// past the pad's end is a "part". The pad size must be the real one, since the halves are worked
// out from it.
const char* sending_range_name(const shared_pad_record& record, std::uint64_t pad_size) {
    if (!record.sending_range) return "whole";
    const byte_range r = *record.sending_range;
    const std::uint64_t middle = pad_middle(pad_size);
    if (r == byte_range{PAD_RESERVED_BYTES, middle}) return "lower half";
    if (r == byte_range{middle, pad_size}) return "upper half";
    if (r == byte_range{PAD_RESERVED_BYTES, pad_size}) return "whole";
    return "part";
}

// Sent bytes alone do not count; it takes a handover or at least one received range.
bool is_shared(const shared_pad_record& record) {
    return record.handed_over || !record.received.empty();
}

// The reserved bytes are counted with the range that begins right after them. The lower half thus
// counts from 0 to the middle and the upper half from the middle to the end, and together they
// cover the pad once.
byte_range counted_range(const shared_pad_record& record, std::uint64_t pad_size) {
    if (!record.sending_range) return byte_range{0, pad_size};
    const byte_range r = sending_range(record, pad_size);
    if (r.start == PAD_RESERVED_BYTES) return byte_range{0, r.end};
    return r;
}

// ---------------------------------------------------------------------------------------------
// The record's files.

std::string shared_record_path(std::string_view checksum) {
    // Names the record in the first directory only, and is empty when no per-user directory is
    // known. Reading looks in the other directories too.
    const std::vector<std::string> dirs = user_data_directories();
    if (dirs.empty()) return {};
    return dirs.front() + "/" + SHARED_SUBDIRECTORY + "/" + std::string(checksum);
}

namespace {

// MISSING lets the search go on to the next directory; FAILED ends it, because a record that
// exists but cannot be read may list used bytes.
enum class file_status { FOUND, MISSING, FAILED };

// The whole of a record file, never through a link and never more than the limit allows.
file_status read_record_file(const std::string& path, std::string& text, std::string& error) {
    bool not_regular = false;
    unique_fd fd = open_regular_file(path.c_str(), O_RDONLY | O_NOFOLLOW, not_regular);
    // ENOTDIR means that part of the path is not a directory, so no record can be there. errno has
    // to be looked at before another call can change it.
    if (!fd && (errno == ENOENT || errno == ENOTDIR) && !not_regular) return file_status::MISSING;
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        error = not_regular ? "not a regular file" : std::strerror(errno);
        return file_status::FAILED;
    }
    // Checked before the buffer is sized, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > SHARED_RECORD_SIZE_LIMIT) {
        error = "larger than " + std::to_string(SHARED_RECORD_SIZE_LIMIT) + " bytes";
        return file_status::FAILED;
    }
    text.resize(static_cast<std::size_t>(st.st_size));
    const read_result r =
        read_fully(fd.get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    if (r.failed) {
        error = std::strerror(errno);
        return file_status::FAILED;
    }
    // The file may have shrunk since fstat; without this, the unread tail would stay in the text
    // as zero bytes.
    text.resize(r.count);
    return file_status::FOUND;
}

// Records found in more than one directory count together: the narrower range, every byte.
void merge_records(shared_pad_record& into, const shared_pad_record& other) {
    // Keeps what both ranges allow: 100-500 with 300-900 gives 300-500. The outer max stops end
    // from falling below start when the two do not meet. A record without a range narrows nothing.
    if (other.sending_range) {
        byte_range r = *other.sending_range;
        if (into.sending_range) {
            r.start = std::max(r.start, into.sending_range->start);
            r.end = std::max(r.start, std::min(r.end, into.sending_range->end));
        }
        into.sending_range = r;
    }
    into.handed_over = into.handed_over || other.handed_over;
    for (const byte_range& r : other.sent) add_byte_range(into.sent, r);
    for (const byte_range& r : other.received) add_byte_range(into.received, r);
    for (const recorded_message& m : other.messages) remember_message(into, m);
}

// A copy whose state file holds exactly the middle, unused by this user, was handed over.
shared_pad_record fresh_record(std::string_view checksum, std::uint64_t pad_size) {
    shared_pad_record record;
    const std::uint64_t middle = pad_middle(pad_size);
    const state_reading state = read_state_file(get_pad_path(checksum).state_path);
    // If the middle equals the reserve, the upper half is all there is to send from and a halved
    // pad could not be told from a whole one, so no range is derived. A used-bytes record beyond
    // the middle rules it out too. Without a derived range the whole pad is the sending range.
    if (middle > PAD_RESERVED_BYTES && state.status == state_status::OK &&
        state.offset == middle && read_used_record(checksum) <= middle)
        record.sending_range = byte_range{middle, pad_size};
    return record;
}

}  // namespace

// Returns either a record or an error text. One damaged or unreadable record fails the whole
// reading even when other directories hold good ones, since its used bytes would otherwise go
// unnoticed.
shared_record_reading read_shared_pad_record(std::string_view checksum, std::uint64_t pad_size) {
    shared_record_reading reading;
    bool found = false;
    shared_pad_record combined;
    for (const std::string& dir : user_data_directories()) {
        const std::string path = dir + "/" + SHARED_SUBDIRECTORY + "/" + std::string(checksum);
        std::string text, problem;
        const file_status status = read_record_file(path, text, problem);
        if (status == file_status::MISSING) continue;
        std::optional<shared_pad_record> record;
        // Both steps leave their explanation in problem, so the single error branch below serves a
        // failed read and a failed parse.
        if (status == file_status::FOUND) record = parse_shared_pad_record(text, problem);
        if (!record) {
            reading.error = std::string(status == file_status::FOUND ? "Damaged" : "Cannot read") +
                            " shared-pad record " + printable_text(path) + ": " + problem;
            return reading;
        }
        if (found) merge_records(combined, *record);
        else combined = std::move(*record);
        found = true;
    }
    // Derived only when no directory held a record. Nothing is written here, so a derived range
    // lasts only if the caller stores the record.
    reading.record = found ? std::move(combined) : fresh_record(checksum, pad_size);
    return reading;
}

// Takes the checksum from the caller's lock and does no locking itself. On nullopt the pad's use
// is unknown, and it must not be treated as unused. Null messages keeps it silent.
std::optional<shared_pad_record> load_shared_pad_record(const pad_use_lock& lock,
                                                        std::uint64_t pad_size,
                                                        std::FILE* messages) {
    shared_record_reading reading = read_shared_pad_record(lock.checksum, pad_size);
    if (!reading.record && messages != nullptr)
        std::fprintf(messages, "Error: %s\n", reading.error.c_str());
    // The move is written out because reading.record is a member, which a return statement would
    // otherwise copy.
    return std::move(reading.record);
}

namespace {

// One record file: a new file beside it, flushed and renamed over it. errno tells why not.
bool write_record_file(const std::string& dir, const std::string& checksum,
                       const std::string& text, record_durability durability) {
    // The temporary file sits in the record's own directory, so the rename stays within one file
    // system and replaces the record in a single step.
    const std::string stem = checksum + ".tmp.";
    temporary_file temp(dir.c_str(), stem.c_str(), "");
    // The order matters: the contents are flushed before the rename, or a crash could leave the
    // record's name on an incomplete file. The first step to fail stops the chain, and the old
    // record keeps its name.
    const bool stored = temp.created() && temp.write_all(text) &&
                        ::fsync(temp.descriptor()) == 0 && temp.close_descriptor() &&
                        temp.rename_to(dir + "/" + checksum);
    // Flushing the directory makes the rename itself last through a crash. Its outcome does not
    // change the result.
    if (stored && durability == record_durability::DIRECTORY_FLUSHED) sync_directory(dir.c_str());
    return stored;
}

}  // namespace

namespace {

// Takes the error as a number because errno may change before the report is made. The path shown
// is the one in the first directory, the only one whose failure is reported.
void report_store_failure(const pad_use_lock& lock, std::FILE* messages, const char* severity,
                          int error) {
    if (messages != nullptr)
        std::fprintf(messages, "%s: Cannot write shared-pad record %s: %s\n", severity,
                     printable_text(shared_record_path(lock.checksum)).c_str(),
                     std::strerror(error));
}

}  // namespace

// Writes the temporary files but leaves the replacement of the records to the batch, so 0 means
// staged, not stored.
int stage_shared_pad_record(const pad_use_lock& lock, const shared_pad_record& record,
                            flush_batch& batch, std::FILE* messages, const char* severity,
                            bool required) {
    const std::vector<std::string> dirs = ensure_user_data_directories(SHARED_SUBDIRECTORY);
    const std::string text = format_shared_pad_record(record);
    const std::string stem = lock.checksum + ".tmp.";
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        auto temp = std::make_unique<temporary_file>(dirs[i].c_str(), stem.c_str(), "");
        if (!temp->created() || !temp->write_all(text)) {
            if (i > 0) continue;  // only the first must take it
            // errno may still be 0 here, and strerror would then describe a success; EIO stands in
            // for it.
            report_store_failure(lock, messages, severity, errno != 0 ? errno : EIO);
            // Happens for the first directory only, so this call has added nothing to the batch
            // yet.
            return 1;
        }
        const bool first = i == 0;
        // The callback holds lock by reference and copies the messages and severity pointers, so
        // the lock, the stream and the text must outlive the batch's use of it. A failure in a
        // later directory is neither required nor reported.
        batch.add_replacement(std::move(temp), dirs[i] + "/" + lock.checksum, first && required,
                              [=, &lock](int error) {
                                  if (first) report_store_failure(lock, messages, severity, error);
                                  return false;
                              });
    }
    // With no directory the loop did nothing, and that is a failure, not an empty success.
    if (!dirs.empty()) return 0;
    report_store_failure(lock, messages, severity, errno != 0 ? errno : EIO);
    return 1;
}

// Written to every directory consulted, as the used-bytes record is: the first must take it.
int store_shared_pad_record(const pad_use_lock& lock, const shared_pad_record& record,
                            record_durability durability, std::FILE* messages,
                            const char* severity) {
    const std::vector<std::string> dirs = ensure_user_data_directories(SHARED_SUBDIRECTORY);
    const std::string text = format_shared_pad_record(record);
    int error = errno;
    bool stored = !dirs.empty() && write_record_file(dirs.front(), lock.checksum, text, durability);
    if (!stored) error = errno;
    // The other directories are tried only after the first has taken the record, and their
    // failures are ignored. read_shared_pad_record merges what it finds, so an older record left
    // there cannot hide bytes the first one lists.
    for (std::size_t i = 1; stored && i < dirs.size(); ++i)
        write_record_file(dirs[i], lock.checksum, text, durability);
    if (stored) return 0;
    report_store_failure(lock, messages, severity, error);
    return 1;
}
