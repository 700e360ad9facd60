// The pad checksum: the positional XOR fold that names a pad, and its verified record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Pad checksum.
// The checksum is 64 lowercase hexadecimal characters; functions hand it back in a
// std::string (the 65-byte buffer with its NUL becomes the string's own storage).
inline constexpr std::size_t CHECKSUM_HEX_LENGTH = 64;
inline constexpr std::size_t CHECKSUM_LANES = 32;

// True for exactly 64 lowercase hexadecimal characters: nothing else may name a pad file.
bool is_valid_pad_checksum(std::string_view text);

// Running state of the positional XOR fold over a stream of pad bytes.
struct checksum_fold_state {
    std::array<std::uint8_t, CHECKSUM_LANES> lanes{};
    std::uint64_t position = 0;  // absolute position of the next byte
};
// Folds the next bytes of the stream; any split of a stream gives the same state.
void fold_checksum_bytes(checksum_fold_state& state, std::span<const std::uint8_t> bytes);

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
// validate_pad_integrity's results.
enum pad_integrity : int {
    PAD_INTEGRITY_MATCH = 0,
    PAD_INTEGRITY_NULL_ARGUMENT = 1,
    PAD_INTEGRITY_NOT_COMPUTABLE = 2,
    PAD_INTEGRITY_MISMATCH = 3,
};
// 0 match, 1 a null argument, 2 checksum not computable, 3 mismatch (see pad_integrity).
int validate_pad_integrity(const char* pad_path, const char* expected_checksum);

// The checksum's lowercase hexadecimal form of 32 bytes, and back (the text must be a checksum).
std::string checksum_hex(std::span<const std::uint8_t, CHECKSUM_LANES> bytes);
std::array<std::uint8_t, CHECKSUM_LANES> checksum_bytes(std::string_view checksum);
