// Reference forms of the pad checksum and the ASCII armor, written to be read, not to be
// fast: the tests build their expectations from these, never from the program's own code,
// so a fault shared by the program and a helper cannot pass unseen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace otp_test {

// The 64 lowercase hex digits of the checksum of a file holding bytes; "" when it holds
// fewer than 32 bytes.
std::string reference_checksum(std::string_view bytes);
// The same checksum of the file at path, read a piece at a time, for pads too large to hold.
std::string reference_checksum_of_file(const std::string& path);

// Standard base64 with '=' padding, no line breaks.
std::string reference_base64(std::string_view bytes);
// The bytes of a base64 text as the encoder writes it; nullopt for anything else (a length
// that is no multiple of four, a character outside the alphabet, '=' not at the end).
std::optional<std::string> reference_base64_decode(std::string_view text);

// The armor block that carries ciphertext taken from the pad at offset.
std::string reference_armor(std::string_view checksum, std::uint64_t offset,
                            std::string_view ciphertext);

struct reference_block {
    std::string checksum;
    std::uint64_t offset = 0;
    std::string ciphertext;
};
// The first armor block in text, read back; nullopt unless it is exactly as the writer
// lays blocks out (every header line, body lines of 64 characters but the last, the END line).
std::optional<reference_block> reference_read_armor(std::string_view text);

}  // namespace otp_test
