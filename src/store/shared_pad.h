// This user's record of a pad shared with a partner, ~/.otp/shared/<checksum>: the range of pad
// bytes this copy sends from, whether a copy was handed over, and the pad bytes of the messages
// sent and read here, with the fingerprints that tell those messages apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/fingerprint.h"
#include "store/pad_files.h"

// Pad bytes [start, end).
struct byte_range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const byte_range&) const = default;
};

enum class message_direction { SENT, RECEIVED };

struct recorded_message {
    message_direction direction = message_direction::SENT;
    byte_range bytes;
    message_fingerprint fingerprint{};
    bool operator==(const recorded_message&) const = default;
};

struct shared_pad_record {
    std::optional<byte_range> sending_range;  // none: the whole pad past the reserved bytes
    bool handed_over = false;
    std::vector<byte_range> sent;      // in order, merged where they meet
    std::vector<byte_range> received;  // the same
    std::vector<recorded_message> messages;  // oldest first
    bool operator==(const shared_pad_record&) const = default;
};

// Bounds that keep the record small however long a pad is used: the ranges of one direction
// (the two closest are joined beyond it) and the messages told apart (the oldest forgotten).
inline constexpr std::size_t SHARED_RANGE_LIMIT = 2048;
inline constexpr std::size_t SHARED_MESSAGE_LIMIT = 4096;
inline constexpr std::size_t SHARED_RECORD_SIZE_LIMIT = 1 << 20;
inline constexpr const char* SHARED_RECORD_HEADER = "otp shared pad 1";

// The record's text: the header line, "range <start> <end>", "handed-over", then one line per
// range ("sent <start> <end>", "received <start> <end>") and per message ("message sent|received
// <start> <end> <fingerprint>").
std::string format_shared_pad_record(const shared_pad_record& record);
// The record a text holds; nullopt with reason set when it is damaged.
std::optional<shared_pad_record> parse_shared_pad_record(std::string_view text,
                                                         std::string& reason);

// Adds bytes to ranges, joining what meets or overlaps; past SHARED_RANGE_LIMIT the two
// ranges with the smallest gap between them become one.
void add_byte_range(std::vector<byte_range>& ranges, byte_range bytes);
// Adds the message, unless it is recorded already, and forgets the oldest past the limit.
void remember_message(shared_pad_record& record, const recorded_message& message);
// Stretches of bytes that another message recorded here used too: bytes this user sent, or
// read in an earlier message, unless that was this very message (same bytes, same fingerprint).
std::vector<byte_range> colliding_bytes(const shared_pad_record& record, byte_range bytes,
                                        const message_fingerprint& fingerprint);

// The first byte of a pad's upper half: 32 + (size - 32) / 2.
std::uint64_t pad_middle(std::uint64_t pad_size);
// The bytes this copy sends from; never the reserved bytes, never past the pad's end.
byte_range sending_range(const shared_pad_record& record, std::uint64_t pad_size);
// "lower half", "upper half" or "whole" for the table; "part" for any other range.
const char* sending_range_name(const shared_pad_record& record, std::uint64_t pad_size);
// A pad that may have a partner: handed over, or a message read from it.
bool is_shared(const shared_pad_record& record);
// The bytes the pad table counts for this copy: the whole pad or its lower half with the
// reserved bytes, the upper half, or the range itself.
byte_range counted_range(const shared_pad_record& record, std::uint64_t pad_size);

// ~/.otp/shared/<checksum> in the first directory that is written.
std::string shared_record_path(std::string_view checksum);

// The record of a pad, read without a lock, for showing; nullopt with the error ("Damaged
// shared-pad record ...: ...", for "Error: " or "Warning: " to precede) when a record is there
// and cannot be read or is damaged.
struct shared_record_reading {
    std::optional<shared_pad_record> record;
    std::string error;
};
// A pad without any record gets a fresh one: the whole pad, or its upper half for a copy whose
// state file starts at the middle and was never used by this user (a handed-over copy).
shared_record_reading read_shared_pad_record(std::string_view checksum, std::uint64_t pad_size);
// The same under the pad's use lock, which later writes need; the error is printed to messages
// as "Error: ..." (nullptr: not printed).
std::optional<shared_pad_record> load_shared_pad_record(const pad_use_lock& lock,
                                                        std::uint64_t pad_size,
                                                        std::FILE* messages);
// How far a write of the record goes to disk. A changed range must survive a crash, so its
// directory is flushed after the rename; for the messages alone the record before is as safe
// as the one after, and the rename's atomicity is enough.
enum class record_durability { RECORD_FLUSHED, DIRECTORY_FLUSHED };
// Writes the record under the pad's use lock: a new file, flushed and renamed over the old one,
// and with DIRECTORY_FLUSHED the directory flushed. 0; 1 after "<severity>: Cannot write
// shared-pad record %s: %s" on messages (nullptr: not printed).
int store_shared_pad_record(const pad_use_lock& lock, const shared_pad_record& record,
                            record_durability durability, std::FILE* messages,
                            const char* severity = "Error");
// The same with RECORD_FLUSHED, its flush and rename left to batch.finish() beside the other
// files of the change, which prints the message when they fail; with required, a failure there
// keeps what was added after it out of place. 0, or 1 after the message for a new file that
// could not be written at once.
int stage_shared_pad_record(const pad_use_lock& lock, const shared_pad_record& record,
                            flush_batch& batch, std::FILE* messages,
                            const char* severity = "Error", bool required = true);
