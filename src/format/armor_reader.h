// Reading an armor block: from a text, a descriptor or the keyboard, by one set of rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bulk.h"
#include "format/auth.h"

// No line is longer than this; the lines that are not body (before the BEGIN line, headers,
// blank lines, the END line) add up to no more than the other bound, so endless input that
// never brings a body ends in an error.
inline constexpr std::size_t ARMOR_LINE_LIMIT = std::size_t{1} << 20;
inline constexpr std::uint64_t ARMOR_PREAMBLE_LIMIT = std::uint64_t{1} << 20;
// A descriptor is read this much at a time.
inline constexpr std::size_t ARMOR_READ_BLOCK = std::size_t{1} << 20;
// Pad offsets inside the reserved area never carry a message.
inline constexpr std::uint64_t ARMOR_RESERVED_BYTES = 32;
// Values shown in a message are cut to this length.
inline constexpr std::size_t ARMOR_SHOWN_VALUE_LENGTH = 64;

// A line as every reader takes it: one trailing carriage return and the blanks at either end
// removed, and one level of "> " mail quoting ("> " or a bare ">") taken away.
std::string_view normalize_armor_line(std::string_view line);
// True when the first line of text that is not blank begins with the BEGIN line, read by
// the same rules: a text to take as a block rather than as a file name.
bool begins_armor_block(std::string_view text);

// Where a block's lines come from: the text first, then the descriptor (read in large blocks)
// or the keyboard stream (a byte at a time, so that nothing after the line holding the END
// line is taken from it for the prompts that follow).
struct armor_input {
    std::string_view text;
    int fd = -1;
    std::FILE* keyboard = nullptr;
    bool stop_after_end_line = false;
    // Told of every block read from the descriptor, for a long file's progress line.
    shared_progress* progress = nullptr;
    // The reader's own: the descriptor's blocks (untouched pages cost nothing), a typed line.
    std::optional<page_buffer> blocks;
    std::size_t start = 0, end = 0;
    std::string typed;
    bool at_end = false;
    bool done = false;
};
enum class line_read { LINE, END_OF_INPUT, TOO_LONG };
// The next line without its line feed, as it stands (not normalized); the view holds until
// the next call. A line longer than ARMOR_LINE_LIMIT is not read on.
line_read next_armor_line(armor_input& input, std::string_view& line);

// The headers of a block.
struct armor_header_scan {
    bool begin_seen = false;
    bool checksum_seen = false;
    bool offset_seen = false;
    bool offset_invalid = false;  // a "Pad-Offset: " value that is not a decimal of 32 or more
    std::string offset_text;      // that value, at most ARMOR_SHOWN_VALUE_LENGTH characters
    std::string checksum;         // at most 64 characters of the last "Pad-ChkSum: " line
    std::uint64_t offset = 0;
    std::optional<auth_tag> tag;
    bool tag_refused = false;  // a second, malformed or misplaced "Pad-MAC:" line
    bool complete() const { return begin_seen && checksum_seen && offset_seen; }
    // Any "Pad-MAC:" line, well formed or not, claims a tag that must then match.
    bool tag_claimed() const { return tag.has_value() || tag_refused; }
};
enum class armor_line { OUTSIDE, BLANK, BEGIN, END, HEADER, OTHER_HEADER, BODY };
struct scanned_line {
    armor_line kind;
    std::string_view text;  // the line normalized
};
// What a line is; checksum, offset and tag headers are taken into scan. Lines before the
// BEGIN line are OUTSIDE (an END line there still ends the scan).
scanned_line scan_armor_line(std::string_view line, armor_header_scan& scan);

// A block being read: headers first, then its body a line at a time.
struct armor_reader {
    armor_input input;
    armor_header_scan header;
    std::uint64_t framing = 0;  // bytes of the lines read that were not body
    bool ended = false;         // the END line or the end of input was reached
};
enum class armor_verdict { BLOCK, NOT_A_BLOCK, INVALID_OFFSET };
// Reads to the first body line, left in first_body (empty when the block ended first).
armor_verdict read_armor_headers(armor_reader& reader, std::string_view& first_body);
enum class body_read { TEXT, END, DAMAGED };
// The next body line's text; END at the END line or the end of input; DAMAGED for a line
// that cannot be part of a body read so far (a checksum, offset or tag header, a line too
// long, framing past its bound), after which the block is not read on.
body_read next_armor_body(armor_reader& reader, std::string_view& text);
// Body lines straight from the descriptor's buffer, for a decoder that takes whole lines as the
// writer writes them (ARMOR_LINE_WIDTH characters of the alphabet and a line feed), lines no
// rule of next_armor_body changes: the bytes buffered past the reader's place, with a whole
// line or such a line's length in them where the input has that (it is read no further than
// next_armor_line would read it for the next line). Empty where every line must go through
// next_armor_body: for text and keyboard input, and once the block ended.
std::string_view buffered_armor_body(armor_reader& reader);
// Moves the reader past bytes of what buffered_armor_body gave, whole plain lines only.
void skip_armor_body(armor_reader& reader, std::size_t bytes);
// Reads what is left of the block: a damaged block typed at the keyboard is read to its
// end, so that its lines are not taken for the answers that follow.
void drain_armor_input(armor_reader& reader);

// The whole of a block in a text: 0 recognised, with its body lines joined; 1 out of memory;
// 2 not a block; 3 an invalid "Pad-Offset: " value; 4 a damaged body.
int parse_ascii_message(std::string_view text, std::string& checksum_out, std::uint64_t& offset_out,
                        std::string& body_out);
