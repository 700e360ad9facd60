// Encryption: text into an armor block, files into binary or armored encrypted files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/armor.h"
#include "format/auth.h"
#include "base/fileio.h"

// Text encryption.
inline constexpr std::size_t MESSAGE_MAX_LENGTH = 4095;
// A longer text is measured this far for the error, then reading stops.
inline constexpr std::size_t MESSAGE_COUNT_LIMIT = std::size_t{1} << 20;
// Prints the too-long error for a text of length bytes (beyond the count limit: "more than").
// Returns 1.
int report_message_too_long(std::size_t length);
// Where a text the caller did not give comes from (the UI asks for it, once the pad is found):
// the text, its whole length set (a longer one is refused), or nullopt after saying why.
using text_source = std::function<std::optional<std::string>(std::size_t& length)>;
// Encrypts text (or, with none, the text obtain gives) with the next unused bytes of the pad
// named by a checksum or prefix, and prints the armor block. 0 ok, 1 failure.
int encrypt_text(const char* pad_reference, std::optional<std::string_view> text,
                 const text_source& obtain = {});

// File encryption.
// Encrypts a file with the next unused bytes of the pad named by a checksum or prefix, into a
// binary encrypted file or (ascii non-zero) an ASCII-armored one. 0 ok, 1 failure.
int encrypt_file(const char* pad_reference, const char* input_path, const char* output_path,
                 int ascii);
