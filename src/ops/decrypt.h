// Decryption: armored messages and files, binary encrypted files.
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

#include "base/fileio.h"
#include "format/armor.h"
#include "format/armor_reader.h"
#include "format/auth.h"

// Message decryption, a block read by the rules of format/armor_reader.h.
// The modes: where the block comes from, what is printed and where.
enum decrypt_mode : int {
    DECRYPT_INTERACTIVE_TEXT = 0,  // prompts, warnings and questions; "Decrypted: ..."
    DECRYPT_QUIET_TEXT = 1,        // only the plaintext on stdout, errors on stderr
    DECRYPT_VERBOSE_FILE = 2,      // a block from a file, printed as "Decrypted: ..."
    DECRYPT_FILE_OUTPUT = 3,       // a block from a file, plaintext into an output file
};
// What decryption may ask, answered by the UI; an empty question is answered no.
struct decrypt_questions {
    // The pad's content does not match the block's checksum: true decrypts anyway.
    std::function<bool()> continue_despite_mismatch;
    // The menus' keyboard, where the rest of a block typed there is read line by line; without
    // one, the rest is read from standard input as a stream.
    std::FILE* keyboard = nullptr;
};
// Text modes: source is the block, or nullopt to read it from standard input (any length).
// File modes: source is the file's path; output_path (file output mode) may be null to
// derive it from the source. 0 ok, 1 failure after its message.
int universal_decrypt(std::optional<std::string_view> source, const char* output_path, int mode,
                      const decrypt_questions& questions = {});
// Text mode by the session's interactive flag, for a block whose first lines were typed
// already: typed_first, then the rest read from the questions' keyboard (or standard input).
int decrypt_text_continued(std::string_view typed_first, const decrypt_questions& questions);
// Interactive or quiet text mode by the session's interactive flag; the first argument is
// not used. This and decrypt_text_continued: 0 ok, 1 failure after its message.
int decrypt_text(const char* first_argument, std::optional<std::string_view> message);
// An armored file into output_path (null: derived). 0 ok, 1 failure after its message.
int decrypt_ascii_file(const char* input_path, const char* output_path);

// Ciphertext held on disk while its tag is checked, in an unnamed file only this process can
// reach; it holds ciphertext alone, never plaintext.
struct ciphertext_spool {
    unique_fd fd;
    std::uint64_t size = 0;
};
// False after "Error: Cannot create temporary file: %s" on messages.
bool open_ciphertext_spool(ciphertext_spool& spool, std::FILE* messages);
// False after "Error: Cannot write temporary file: %s" on messages.
bool append_to_spool(ciphertext_spool& spool, std::span<const std::uint8_t> bytes,
                     std::FILE* messages);
bool read_from_spool(const ciphertext_spool& spool, std::uint64_t at, std::span<std::uint8_t> out);

// The messages of a refused tag, and of a missing one while authentication=yes.
void report_authentication_failed(std::FILE* messages);
void report_not_authenticated(std::FILE* messages);
// Lets a message without a tag be read while authentication is on, with a warning.
void allow_unauthenticated_message();

// Pad bytes for decryption.
// 0 and out holding size bytes of the pad at offset, read from the current pads directory.
// Failures leave out empty: 1 no checksum, 2 pad not readable (or the checksum is not one),
// 3 its size cannot be taken, 4 pad size < offset + size (or the sum overflows), 5 no memory,
// 6 the pad cannot be opened, 7 the seek fails, 8 fewer than size bytes read. Prints nothing.
int load_pad_data(std::string_view checksum, std::uint64_t offset, std::uint64_t size,
                  std::vector<std::uint8_t>& out);

// Binary encrypted files.
// Decrypts a binary encrypted file read from input, positioned at its start, and closes it.
// 0 ok, 1 failure.
int decrypt_binary_file(unique_fd input, const char* output_path);
// True when the file begins with the binary magic.
bool is_binary_encrypted_file(const char* path);
// Decrypts a file, binary or ASCII-armored as its first four bytes say. 0 ok, 1 failure.
int decrypt_file(const char* input_path, const char* output_path);
