/*
 * Keeps two copies of one pad from spending the same bytes. Sending goes through plan_sending,
 * which loads the record and lifts the offset into this copy's range, and then stage_sent_message,
 * which adds the spent bytes to that same record. Reading goes through note_message_read, which
 * takes the lock, compares the message with the record, and stages the updated record and offset
 * in one flush batch. The record's received ranges later decide whether
 * refuse_entropy_for_shared_pad lets the pad be changed.
 */
#include "ops/shared_use.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/flush_batch.h"
#include "base/session.h"

namespace {

// Any stat failure gives nullopt, not just a missing file.
std::optional<std::uint64_t> pad_file_size(const std::string& pad_path) {
    struct stat st {};
    if (::stat(pad_path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The cast makes the argument match %lu whatever type std::uint64_t stands for on the platform.
unsigned long lu(std::uint64_t n) {
    return static_cast<unsigned long>(n);
}

}  // namespace

int plan_sending(const pad_use_lock& lock, std::uint64_t pad_size, std::uint64_t& offset,
                 std::uint64_t needed, shared_pad_record& record) {
    // The caller's record is overwritten only after a successful load; on failure both it and
    // offset stay as they were.
    auto loaded = load_shared_pad_record(lock, pad_size, message_stream());
    if (!loaded) return 1;
    record = std::move(*loaded);
    const byte_range range = sending_range(record, pad_size);
    offset = std::max(offset, range.start);
    // The end is exclusive, and the comparison keeps the unsigned subtraction from wrapping. With
    // a range of 32 to 544 and offset 500, 44 bytes are available: a need of 44 passes, 45 is
    // refused. The offset stays lifted even when the need is refused.
    const std::uint64_t available = offset >= range.end ? 0 : range.end - offset;
    if (available < needed) {
        std::fprintf(message_stream(), "Error: Not enough pad space remaining\n");
        std::fprintf(message_stream(), "Need: %lu bytes, Available: %lu bytes\n", lu(needed),
                     lu(available));
        return 1;
    }
    return 0;
}

int stage_sent_message(const pad_use_lock& lock, shared_pad_record& record, byte_range bytes,
                       const message_fingerprint& fingerprint, flush_batch& batch) {
    // The record in memory changes before it is staged, so it holds the message even when staging
    // returns an error.
    add_byte_range(record.sent, bytes);
    remember_message(record, recorded_message{message_direction::SENT, bytes, fingerprint});
    return stage_shared_pad_record(lock, record, batch, message_stream());
}

namespace {

// This copy's next unused byte as encryption would take it, without a word printed.
std::uint64_t next_unused_byte(const std::string& checksum) {
    const state_reading state = read_state_file(get_pad_path(checksum).state_path);
    // A state file that is missing or unusable counts as 0, leaving the used-bytes record and the
    // reserved bytes to decide. State 100 and record 180 give 180; 0 and 0 give
    // PAD_RESERVED_BYTES, 32.
    const std::uint64_t from_state = state.status == state_status::OK ? state.offset : 0;
    return std::max({from_state, read_used_record(checksum), PAD_RESERVED_BYTES});
}

}  // namespace

// Only the range's start is applied, not its end, so the result may lie where no room is left;
// plan_sending is what checks for room.
std::uint64_t likely_sending_offset(const pad_handle& pad) {
    const std::uint64_t next = next_unused_byte(pad.checksum);
    const shared_record_reading reading = read_shared_pad_record(pad.checksum, pad.size());
    if (!reading.record) return next;
    return std::max(next, sending_range(*reading.record, pad.size()).start);
}

namespace {

void warn_collisions(const shared_pad_record& record, const message_read& message) {
    // Ranges are half-open, so the last byte shown is end - 1: a range of 100 to 150 is reported
    // as bytes 100 to 149.
    for (const byte_range& r : colliding_bytes(record, message.bytes, message.fingerprint))
        std::fprintf(stderr,
                     "Warning: Pad bytes %lu to %lu of this message were also used for another "
                     "message. Anyone holding both messages can read both. Do not send with this "
                     "pad again until you have talked to your partner.\n",
                     lu(r.start), lu(r.end - 1));
}

// The used-bytes record before the state file: it alone keeps this user's next message past
// the bytes when the pads directory cannot be written, so the state file is not written when
// the record was not.
void move_next_unused_byte(const pad_use_lock& lock, std::uint64_t to, std::FILE* messages,
                           flush_batch& batch) {
    // Both callbacks capture by value, so they stay usable if the batch runs them after this
    // function has returned.
    const auto record_failed = [=](const std::string&) {
        std::fprintf(messages,
                     "Warning: Cannot record that this message used pad bytes up to %lu: a reply "
                     "with this pad could reuse them\n",
                     lu(to));
    };
    if (stage_used_records(lock, to, batch, record_failed) != 0) return;
    stage_state_file(lock.checksum, to, batch, [=](int) {
        std::fprintf(messages,
                     "Warning: Failed to update state file; pad bytes up to %lu are recorded as "
                     "used in ~/.otp/used only\n",
                     lu(to));
    });
}

void record_received(const pad_use_lock& lock, shared_pad_record& record,
                     const message_read& message, std::FILE* messages, flush_batch& batch) {
    // stage_sent_message stores its messages as SENT, so the user's own message is looked up under
    // that direction. Counting it as received would make refuse_entropy_for_shared_pad take it for
    // proof of another copy.
    const recorded_message sent{message_direction::SENT, message.bytes, message.fingerprint};
    // Reading one's own message again is no news of a partner.
    if (std::find(record.messages.begin(), record.messages.end(), sent) != record.messages.end())
        return;
    const recorded_message received{message_direction::RECEIVED, message.bytes,
                                    message.fingerprint};
    // Reading the same received message again adds no second entry and stages no write.
    if (std::find(record.messages.begin(), record.messages.end(), received) !=
        record.messages.end())
        return;
    add_byte_range(record.received, message.bytes);
    remember_message(record, received);
    // Only a warning when it fails: the offset after it goes on to disk all the same.
    stage_shared_pad_record(lock, record, batch, messages, "Warning", false);
}

}  // namespace

void note_message_read(const message_read& message, std::FILE* messages) {
    const std::string& checksum = message.pad.checksum;
    // Held until the function returns, past batch.finish(), so the record and offset are read,
    // compared and written under one lock.
    const auto lock = lock_pad_for_use(message.pad, nullptr);
    const std::uint64_t size = message.pad.size();
    if (!lock) {
        std::fprintf(messages,
                     "Warning: Cannot record that this message used pad bytes up to %lu: a reply "
                     "with this pad could reuse them\n",
                     lu(message.bytes.end));
        return;
    }
    const shared_record_reading reading = read_shared_pad_record(checksum, size);
    // The comparison uses the record as it stood before this message is added to it below.
    if (reading.record)
        warn_collisions(*reading.record, message);
    else
        std::fprintf(messages, "Warning: %s; this message was not checked against others\n",
                     reading.error.c_str());
    // Without a readable record the range is unknown: moving as for the whole pad wastes bytes
    // at worst.
    const byte_range range = sending_range(reading.record.value_or(shared_pad_record{}), size);
    const std::uint64_t next = next_unused_byte(checksum);
    // Capped at the range's end, so this copy is never moved into the partner's bytes. With a
    // range of 32 to 544 and next at 200, a message at 300 to 400 moves it to 400, and one at 500
    // to 600 moves it to 544. One at 600 to 700 lies outside the range and one at 100 to 150 lies
    // behind next, so neither moves it.
    const std::uint64_t to = std::min(message.bytes.end, range.end);
    // All of it flushed at once: the record of what was read first, as it goes in place
    // whatever becomes of the offset, then the offset.
    flush_batch batch;
    shared_pad_record record;
    if (reading.record) {
        // reading is const, so record_received gets a copy it can add to.
        record = *reading.record;
        record_received(*lock, record, message, messages, batch);
    }
    if (message.bytes.start < range.end && message.bytes.end > range.start && to > next)
        move_next_unused_byte(*lock, to, messages, batch);
    batch.finish();
}

int refuse_entropy_for_shared_pad(std::string_view checksum) {
    const auto size = pad_file_size(get_pad_path(checksum).pad_path);
    if (!size) return 0;  // the workflow reports a missing pad itself
    const shared_record_reading reading = read_shared_pad_record(checksum, *size);
    const std::string shown(checksum.substr(0, 16));
    // A record that cannot be read refuses the change, since it might have shown a second copy.
    if (!reading.record) {
        std::fprintf(message_stream(), "Error: %s\n", reading.error.c_str());
        return 1;
    }
    if (reading.record->handed_over) {
        std::fprintf(message_stream(),
                     "Error: Entropy cannot be added to pad %s...: a copy of it was handed over, "
                     "and the two copies must stay the same\n",
                     shown.c_str());
        return 1;
    }
    // Catches a pad this user never handed over: a received message shows that another copy
    // exists.
    if (!reading.record->received.empty()) {
        std::fprintf(message_stream(),
                     "Error: Entropy cannot be added to pad %s...: messages from another copy "
                     "were read with it, and the copies must stay the same\n",
                     shown.c_str());
        return 1;
    }
    return 0;
}
