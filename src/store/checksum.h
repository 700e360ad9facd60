// The pad checksum of a pad file: read in parallel, with progress, or trusted from its verified
// record.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bulk.h"
#include "format/checksum_fold.h"
#include "store/pad_handle.h"

// 0 and the checksum in `checksum`; 1 when the file cannot be opened or is under 32 bytes.
int calculate_checksum(const std::string& filename, std::string& checksum);
// The same value and results; with display non-zero and expected_size above 10 MiB it shows
// progress.
int calculate_checksum_with_progress(const std::string& filename, std::string& checksum,
                                     int display, std::uint64_t expected_size);
// The same with `workers` threads folding consecutive ranges of the file (0: as many as pay).
int calculate_checksum_with_progress(const std::string& filename, std::string& checksum,
                                     int display, std::uint64_t expected_size, unsigned workers);
// The pad's content checksum, 0 or 1 as calculate_checksum. When the verified-checksum record
// for name_checksum names the open file's identity, the pad is not read and the checksum is
// name_checksum; otherwise it is computed in full and the record follows the outcome.
int checksum_pad_trusting_record(const std::string& pad_path, std::string_view name_checksum,
                                 std::string& computed);
// Always the full checksum; the record is refreshed on a match and removed on a mismatch.
// 0 computed (match or not), 1 the pad could not be opened or read.
int checksum_pad_and_record(const std::string& pad_path, std::string_view name_checksum,
                            std::string& computed);
// The same for an open pad, named by the checksum it was opened under. The record is trusted
// only on file systems where every write moves the change time.
int checksum_pad_trusting_record(const pad_handle& pad, std::string& computed);
int checksum_pad_and_record(const pad_handle& pad, std::string& computed);

// Pad bytes a full checksum pass keeps as it reads them, for a caller that uses them next and
// need not read them a second time. start_at is asked only when the pass runs (a trusted
// record reads nothing), for the offset of the first byte to keep.
struct pad_capture {
    std::uint64_t length = 0;  // how many bytes to keep; the pass keeps those within the file
    std::function<std::uint64_t()> start_at;
    // Set by the pass, only when it read every byte it kept: the pad's bytes from start, kept
    // of them.
    std::uint64_t start = 0;
    std::uint64_t kept = 0;
    std::optional<page_buffer> bytes;
};
// checksum_pad_trusting_record, keeping in capture what a full pass reads of its range.
int checksum_pad_trusting_record(const pad_handle& pad, std::string& computed,
                                 pad_capture& capture);
// The kept bytes from offset on, at most length of them: empty when the byte at offset was
// not kept.
std::span<const std::uint8_t> kept_pad_bytes(const pad_capture& capture, std::uint64_t offset,
                                             std::uint64_t length);
// validate_pad_integrity's results.
enum pad_integrity : int {
    PAD_INTEGRITY_MATCH = 0,
    PAD_INTEGRITY_NULL_ARGUMENT = 1,
    PAD_INTEGRITY_NOT_COMPUTABLE = 2,
    PAD_INTEGRITY_MISMATCH = 3,
};
// 0 match, 1 a null argument, 2 checksum not computable, 3 mismatch (see pad_integrity).
int validate_pad_integrity(const char* pad_path, const char* expected_checksum);
// The open pad's content against the checksum it was opened under, trusting the record as
// checksum_pad_trusting_record does: PAD_INTEGRITY_MATCH, _NOT_COMPUTABLE or _MISMATCH.
int check_pad_integrity(const pad_handle& pad);

// For a pad whose full checksum, begun when its status was `checksummed`, was just found to be
// `checksum`: writes the verified record for the file at pad_path as it is now, so the next
// operation need not read it again. Nothing is written when it may hold other bytes since (another
// file, size or modification time); mode changes and renames since the checksum do not matter.
void record_checksummed_pad(const std::string& pad_path, std::string_view checksum,
                            const struct stat& checksummed);
