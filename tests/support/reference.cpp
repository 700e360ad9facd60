/*
 * Computes pad checksums, base64 and armor blocks from plain bytes, and reads blocks back. Both
 * checksum functions feed one fold that keeps its position between pieces, so a text in memory and
 * a file read in parts give the same digits. The armor writer cuts the encoder's output into
 * lines; the reader checks the lines in order and hands the joined body to the decoder. Malformed
 * input gives nullopt.
 */
#include "reference.h"
#include "program_texts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace otp_test {

namespace {

const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string BEGIN_LINE = "-----BEGIN OTP MESSAGE-----";
const std::string END_LINE = "-----END OTP MESSAGE-----";
constexpr std::size_t BODY_LINE = 64;

// The cast keeps bytes from 0x80 up positive: where char is signed, 0xff would otherwise become
// 0xffffffff and spoil the shifts and XORs.
unsigned byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// The views point into text itself, which reference_read_armor relies on to find a line's place. A
// line feed at the very end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);  // an unfinished last line
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Accepts only the form std::to_string writes: "0" and "10" pass, "" and "010" do not.
bool all_digits(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool lowercase_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

namespace {

// The fold's running lanes: each byte goes to lane p mod 32 with bits 8 to 31 of its position.
struct checksum_fold {
    std::array<unsigned, 32> lane{};
    std::string first;  // the first 32 bytes, XORed in at the end
    std::uint64_t position = 0;

    void add(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i, ++position) {
            const unsigned position_term =
                ((position >> 8) ^ (position >> 16) ^ (position >> 24)) & 0xff;
            // Up to position 255 the term is 0; the byte at position 256 goes to lane 0 XORed with
            // 1.
            lane[position % 32] ^= byte_at(bytes, i) ^ position_term;
            if (first.size() < 32) first += bytes[i];
        }
    }
    std::string hex() const {
        // Below 32 bytes first is not full, and the loop would read past its end.
        if (position < 32) return "";
        std::string text;
        for (std::size_t i = 0; i < 32; ++i) {
            char digits[3];
            // first[i] is already in lane[i], so this second XOR cancels it: a file of exactly 32
            // bytes gives 64 zeros.
            std::snprintf(digits, sizeof digits, "%02x", (lane[i] ^ byte_at(first, i)) & 0xff);
            text += digits;
        }
        return text;
    }
};

}  // namespace

std::string reference_checksum(std::string_view bytes) {
    checksum_fold fold;
    fold.add(bytes);
    return fold.hex();
}

// A file that cannot be opened gives the same empty string as one that is too short.
std::string reference_checksum_of_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    checksum_fold fold;
    std::vector<char> piece(1 << 20);
    std::size_t n = 0;
    while ((n = std::fread(piece.data(), 1, piece.size(), file)) > 0)
        fold.add(std::string_view(piece.data(), n));
    std::fclose(file);
    return fold.hex();
}

std::string reference_base64(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t present = std::min<std::size_t>(3, bytes.size() - i);
        unsigned group = 0;
        // Missing bytes count as zero. The single byte 0x4d gives the group 0x4d0000, whose first
        // sextets 19 and 16 are T and Q; the places beyond present become '=', so the text is
        // TQ==.
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < present ? byte_at(bytes, i + k) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= present ? ALPHABET[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::optional<std::string> reference_base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        unsigned group = 0;
        std::size_t padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Anywhere but in the last two places of the last group, '=' falls through to the
            // lookup, which does not find it and refuses the text.
            if (c == '=' && last && k >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const std::size_t value = ALPHABET.find(c);
            if (padding > 0 || value == std::string::npos) return std::nullopt;
            group = (group << 6) | static_cast<unsigned>(value);
        }
        for (std::size_t k = 0; k < 3 - padding; ++k)
            bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xff);
    }
    return bytes;
}

std::string reference_armor(std::string_view checksum, std::uint64_t offset,
                            std::string_view ciphertext) {
    std::string block = BEGIN_LINE + "\n";
    block += otp_test::VERSION_LINE + "\n";
    block += "Pad-ChkSum: " + std::string(checksum) + "\n";
    block += "Pad-Offset: " + std::to_string(offset) + "\n";
    block += "\n";
    const std::string body = reference_base64(ciphertext);
    for (std::size_t at = 0; at < body.size(); at += BODY_LINE)
        block += body.substr(at, BODY_LINE) + "\n";
    return block + END_LINE + "\n";
}

std::optional<reference_block> reference_read_armor(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != BEGIN_LINE) ++at;
    // The shortest block has six lines: BEGIN, three headers, the empty line and END. Without a
    // BEGIN line, at equals lines.size() and 0 remain.
    if (lines.size() - at < 6) return std::nullopt;
    const std::string_view checksum_line = lines[at + 2], offset_line = lines[at + 3];
    if (lines[at + 1] != VERSION_LINE || !checksum_line.starts_with("Pad-ChkSum: ") ||
        !offset_line.starts_with("Pad-Offset: ") || !lines[at + 4].empty())
        return std::nullopt;
    reference_block block;
    block.checksum = checksum_line.substr(12);
    const std::string_view offset_text = offset_line.substr(12);
    if (block.checksum.size() != 64 || !lowercase_hex(block.checksum) || !all_digits(offset_text))
        return std::nullopt;
    block.offset = std::stoull(std::string(offset_text));
    std::string body;
    std::size_t line = at + 5;
    for (; line < lines.size() && lines[line] != END_LINE; ++line) {
        // Every body line before the last is full.
        if (body.size() % BODY_LINE != 0 || lines[line].empty() || lines[line].size() > BODY_LINE)
            return std::nullopt;
        body += lines[line];
    }
    // The END line must be there, and ended by its line feed.
    if (line == lines.size()) return std::nullopt;
    // lines_of does not tell whether the last line had its line feed, so the END line's place in
    // text is worked out from its view.
    const std::size_t end_offset =
        static_cast<std::size_t>(lines[line].data() - text.data()) + END_LINE.size();
    if (end_offset >= text.size() || text[end_offset] != '\n') return std::nullopt;
    auto ciphertext = reference_base64_decode(body);
    if (!ciphertext) return std::nullopt;
    block.ciphertext = *ciphertext;
    return block;
}

}  // namespace otp_test
