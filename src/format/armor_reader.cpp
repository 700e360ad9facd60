#include "format/armor_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "format/armor.h"
#include "format/checksum_fold.h"

namespace {

constexpr std::string_view VERSION_HEADER = "Version:";
constexpr std::string_view ANY_PAD_HEADER = "Pad-";
static_assert(ARMOR_CHECKSUM_HEADER.starts_with(ANY_PAD_HEADER) &&
              ARMOR_OFFSET_HEADER.starts_with(ANY_PAD_HEADER) &&
              AUTH_HEADER_MARKER.starts_with(ANY_PAD_HEADER));
constexpr std::string_view QUOTE_MARK = ">";
constexpr std::string_view QUOTE_PREFIX = "> ";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view line) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// ---------------------------------------------------------------------------------------------
// Lines from the three kinds of input.

line_read take_text_line(armor_input& input, std::string_view& line) {
    const std::size_t end = std::min(input.text.find('\n'), input.text.size());
    if (end > ARMOR_LINE_LIMIT) return line_read::TOO_LONG;
    line = input.text.substr(0, end);
    input.text.remove_prefix(std::min(end + 1, input.text.size()));
    return line_read::LINE;
}

line_read read_keyboard_line(armor_input& input, std::string_view& line) {
    input.typed.clear();
    int c = EOF;
    while ((c = getc_unlocked(input.keyboard)) != EOF && c != '\n') {
        if (input.typed.size() == ARMOR_LINE_LIMIT) return line_read::TOO_LONG;
        input.typed.push_back(static_cast<char>(c));
    }
    if (c == EOF && input.typed.empty()) return line_read::END_OF_INPUT;
    line = input.typed;
    return line_read::LINE;
}

// Blocks are read to this place of the buffer, a page boundary past room for the longest
// unfinished line: the kernel copies into page-aligned memory several times faster.
constexpr std::size_t BLOCK_PLACE = ARMOR_LINE_LIMIT + 4096;

// The unfinished line moved to just before the block's place, then the next block read there.
// A read error counts as the end of input, as it always has.
void fill_from_descriptor(armor_input& input) {
    // Not a whole number of huge pages: a message touches one small page, not 2 MiB.
    if (!input.blocks) input.blocks.emplace(BLOCK_PLACE + ARMOR_READ_BLOCK);
    char* const buffer = reinterpret_cast<char*>(input.blocks->data());
    const std::size_t kept = input.end - input.start;
    if (kept > 0) std::memmove(buffer + BLOCK_PLACE - kept, buffer + input.start, kept);
    input.start = BLOCK_PLACE - kept;
    input.end = BLOCK_PLACE;
    ssize_t got = -1;
    do {
        got = ::read(input.fd, buffer + BLOCK_PLACE, ARMOR_READ_BLOCK);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        input.at_end = true;
    else
        input.end += static_cast<std::size_t>(got);
    if (got > 0 && input.progress != nullptr) input.progress->add(static_cast<std::uint64_t>(got));
}

const char* buffered_bytes(armor_input& input) {
    return reinterpret_cast<const char*>(input.blocks->data()) + input.start;
}

line_read read_descriptor_line(armor_input& input, std::string_view& line) {
    for (;;) {
        const std::size_t have = input.end - input.start;
        const char* from = have > 0 ? buffered_bytes(input) : nullptr;
        const void* feed = have > 0 ? std::memchr(from, '\n', have) : nullptr;
        if (feed != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - from);
            if (length > ARMOR_LINE_LIMIT) return line_read::TOO_LONG;
            line = std::string_view(from, length);
            input.start += length + 1;
            return line_read::LINE;
        }
        if (have > ARMOR_LINE_LIMIT) return line_read::TOO_LONG;
        if (input.at_end) {
            if (have == 0) return line_read::END_OF_INPUT;
            line = std::string_view(from, have);
            input.start = input.end;
            return line_read::LINE;
        }
        fill_from_descriptor(input);
    }
}

// ---------------------------------------------------------------------------------------------
// Header values.

// The value after name ("Pad-Offset: "); a line of the name alone, its blank trimmed away as
// at the end of every line, has the empty value.
bool header_value(std::string_view text, std::string_view name, std::string_view& value) {
    if (text.starts_with(name)) {
        value = text.substr(name.size());
        return true;
    }
    if (text == name.substr(0, name.size() - 1)) {
        value = {};
        return true;
    }
    return false;
}

// Digits only, as the writer writes them: no sign, blank, prefix or leading zero, and no
// value beyond 64 bits.
std::optional<std::uint64_t> plain_decimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A value that would point into the reserved area or elsewhere than it seems is never used:
// the block is refused whatever other offset lines it has.
void take_offset(armor_header_scan& scan, std::string_view value) {
    scan.offset_seen = true;
    const auto offset = plain_decimal(value);
    if (offset && *offset >= ARMOR_RESERVED_BYTES) {
        scan.offset = *offset;
        return;
    }
    if (!scan.offset_invalid) scan.offset_text.assign(value.substr(0, ARMOR_SHOWN_VALUE_LENGTH));
    scan.offset_invalid = true;
}

void note_tag_line(armor_header_scan& scan, std::string_view text) {
    auth_tag tag{};
    const auth_result parsed = parse_auth_header(text, tag);
    if (parsed == AUTH_ABSENT) return;
    if (parsed != AUTH_OK || scan.tag_claimed())
        scan.tag_refused = true;
    else
        scan.tag = tag;
}

armor_verdict verdict_of(const armor_header_scan& scan) {
    if (!scan.complete()) return armor_verdict::NOT_A_BLOCK;
    return scan.offset_invalid ? armor_verdict::INVALID_OFFSET : armor_verdict::BLOCK;
}

// False once the lines that are not body pass their bound.
bool count_framing(armor_reader& reader, std::string_view raw) {
    reader.framing += raw.size() + 1;
    return reader.framing <= ARMOR_PREAMBLE_LIMIT;
}

}  // namespace

std::string_view normalize_armor_line(std::string_view line) {
    line = trim_blanks(line);
    if (line == QUOTE_MARK) return {};
    if (line.starts_with(QUOTE_PREFIX)) line = trim_blanks(line.substr(QUOTE_PREFIX.size()));
    return line;
}

bool begins_armor_block(std::string_view text) {
    armor_input input;
    input.text = text;
    std::string_view line;
    while (next_armor_line(input, line) == line_read::LINE) {
        const std::string_view normalized = normalize_armor_line(line);
        if (!normalized.empty()) return normalized.starts_with(ARMOR_BEGIN_LINE);
    }
    return false;
}

line_read next_armor_line(armor_input& input, std::string_view& line) {
    line = {};
    if (input.done) return line_read::END_OF_INPUT;
    line_read got = line_read::END_OF_INPUT;
    if (!input.text.empty())
        got = take_text_line(input, line);
    else if (input.keyboard != nullptr)
        got = read_keyboard_line(input, line);
    else if (input.fd >= 0)
        got = read_descriptor_line(input, line);
    if (got == line_read::LINE && input.stop_after_end_line &&
        line.find(ARMOR_END_LINE) != std::string_view::npos)
        input.done = true;
    return got;
}

scanned_line scan_armor_line(std::string_view line, armor_header_scan& scan) {
    const std::string_view text = normalize_armor_line(line);
    if (text.empty()) return {armor_line::BLANK, text};
    if (text == ARMOR_BEGIN_LINE) {
        scan.begin_seen = true;
        return {armor_line::BEGIN, text};
    }
    if (text == ARMOR_END_LINE) return {armor_line::END, text};
    if (!scan.begin_seen) return {armor_line::OUTSIDE, text};
    // Most lines of a block are body lines: only a line that can begin a header is examined.
    if (text[0] != ANY_PAD_HEADER[0] && text[0] != VERSION_HEADER[0])
        return {armor_line::BODY, text};
    std::string_view value;
    if (header_value(text, ARMOR_CHECKSUM_HEADER, value)) {
        scan.checksum.assign(value.substr(0, CHECKSUM_HEX_LENGTH));
        scan.checksum_seen = true;
        return {armor_line::HEADER, text};
    }
    if (header_value(text, ARMOR_OFFSET_HEADER, value)) {
        take_offset(scan, value);
        return {armor_line::HEADER, text};
    }
    if (text.starts_with(VERSION_HEADER) || text.starts_with(ANY_PAD_HEADER))
        return {armor_line::OTHER_HEADER, text};
    return {armor_line::BODY, text};
}

armor_verdict read_armor_headers(armor_reader& reader, std::string_view& first_body) {
    first_body = {};
    for (;;) {
        std::string_view raw;
        const line_read got = next_armor_line(reader.input, raw);
        if (got == line_read::TOO_LONG) return armor_verdict::NOT_A_BLOCK;
        if (got == line_read::END_OF_INPUT) {
            reader.ended = true;
            return verdict_of(reader.header);
        }
        const scanned_line line = scan_armor_line(raw, reader.header);
        if (line.kind == armor_line::BODY) {
            first_body = line.text;
            return verdict_of(reader.header);
        }
        if (line.kind == armor_line::END) {
            reader.ended = true;
            return verdict_of(reader.header);
        }
        if (line.kind == armor_line::OTHER_HEADER) note_tag_line(reader.header, line.text);
        if (!count_framing(reader, raw)) return armor_verdict::NOT_A_BLOCK;
    }
}

body_read next_armor_body(armor_reader& reader, std::string_view& text) {
    text = {};
    while (!reader.ended) {
        std::string_view raw;
        const line_read got = next_armor_line(reader.input, raw);
        if (got == line_read::TOO_LONG) return body_read::DAMAGED;
        if (got == line_read::END_OF_INPUT) break;
        const scanned_line line = scan_armor_line(raw, reader.header);
        if (line.kind == armor_line::BODY) {
            text = line.text;
            return body_read::TEXT;
        }
        if (line.kind == armor_line::END) break;
        // Values the bytes already decoded were not taken with: the block is damaged.
        if (line.kind == armor_line::HEADER) return body_read::DAMAGED;
        // A tag after the first body line would come too late to hold back what came before.
        if (line.kind == armor_line::OTHER_HEADER && line.text.starts_with(AUTH_HEADER_MARKER)) {
            reader.header.tag_refused = true;
            return body_read::DAMAGED;
        }
        if (!count_framing(reader, raw)) return body_read::DAMAGED;
    }
    reader.ended = true;
    return body_read::END;
}

std::string_view buffered_armor_body(armor_reader& reader) {
    armor_input& input = reader.input;
    const bool from_descriptor = input.text.empty() && input.keyboard == nullptr && input.fd >= 0;
    if (reader.ended || input.done || !from_descriptor) return {};
    // Read on only where the next line would be read for as well: a terminal or a pipe may have
    // nothing more to give until the block's last line is answered.
    constexpr std::size_t LINE = ARMOR_LINE_WIDTH + 1;
    const auto has_line = [&] {
        const std::size_t have = input.end - input.start;
        return have >= LINE || (have > 0 && std::memchr(buffered_bytes(input), '\n', have));
    };
    while (!has_line() && !input.at_end) fill_from_descriptor(input);
    if (input.end == input.start) return {};
    return {buffered_bytes(input), input.end - input.start};
}

void skip_armor_body(armor_reader& reader, std::size_t bytes) {
    reader.input.start += std::min(bytes, reader.input.end - reader.input.start);
}

void drain_armor_input(armor_reader& reader) {
    std::string_view raw;
    while (next_armor_line(reader.input, raw) == line_read::LINE) {
    }
    reader.ended = true;
}

int parse_ascii_message(std::string_view text, std::string& checksum_out, std::uint64_t& offset_out,
                        std::string& body_out) {
    checksum_out.clear();
    body_out.clear();
    offset_out = 0;
    armor_reader reader;
    reader.input.text = text;
    try {
        std::string_view piece;
        const armor_verdict verdict = read_armor_headers(reader, piece);
        checksum_out = reader.header.checksum;
        offset_out = reader.header.offset;
        if (verdict == armor_verdict::NOT_A_BLOCK) return 2;
        if (verdict == armor_verdict::INVALID_OFFSET) return 3;
        body_read step = piece.empty() ? next_armor_body(reader, piece) : body_read::TEXT;
        for (; step == body_read::TEXT; step = next_armor_body(reader, piece))
            body_out.append(piece);
        return step == body_read::DAMAGED ? 4 : 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
