// One pad, two people: encryption takes bytes only from the range this copy sends from and
// records what it sent; reading a message moves this copy past the bytes the partner used and
// reports bytes that two messages used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "format/fingerprint.h"
#include "store/pad_files.h"
#include "store/pad_handle.h"
#include "store/shared_pad.h"

// Under the pad's use lock, before encrypting needed bytes from offset (the next unused byte)
// of a pad of pad_size bytes: loads the pad's record into record and lifts offset to the start of the sending range.
// 0 when the range has room; 1 after "Error: Not enough pad space remaining" and "Need: %lu
// bytes, Available: %lu bytes" (counted within the range), or after the record's error.
int plan_sending(const pad_use_lock& lock, std::uint64_t pad_size, std::uint64_t& offset,
                 std::uint64_t needed, shared_pad_record& record);
// Where the next message from the open pad would start if it were sent now, as the use lock
// and plan_sending decide it, found without the lock and without a word printed: a guess that
// another run may make wrong before the lock is had.
std::uint64_t likely_sending_offset(const pad_handle& pad);
// Records the bytes a message was sent with, in batch after its offset's steps, so the record
// takes its place only once the offset has. 0; 1 after the error.
int stage_sent_message(const pad_use_lock& lock, shared_pad_record& record, byte_range bytes,
                       const message_fingerprint& fingerprint, flush_batch& batch);

// A message just decrypted with the pad open in pad, checked against its checksum: the bytes it
// took (its own and the 32 of its tag's key) and its fingerprint.
struct message_read {
    const pad_handle& pad;
    byte_range bytes;
    message_fingerprint fingerprint{};
};
// Before its plaintext is handed out: reports every stretch of the message's bytes that another
// message recorded here used as well ("Warning: Pad bytes %lu to %lu of this message were also
// used ...", on standard error), moves the next unused byte past the message when its bytes lie
// in this copy's sending range beyond it (used-bytes record, then state file; never back), and
// records the message. Nothing here stops the decryption: what fails is a warning on messages.
void note_message_read(const message_read& message, std::FILE* messages);

// Entropy changes one copy only: 1 after the reason for a pad that was handed over, or from
// which a message was read, or whose record cannot be read; 0 for a pad that may be changed.
int refuse_entropy_for_shared_pad(std::string_view checksum);
