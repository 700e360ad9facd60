// The one reader of armor blocks: its line rules, its three kinds of input, and its bounds.
#include "format/armor_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string CHECKSUM(64, 'c');
const std::string B = "-----BEGIN OTP MESSAGE-----\n";
const std::string E = "-----END OTP MESSAGE-----\n";
const std::string HEAD = B + "Pad-ChkSum: " + CHECKSUM + "\nPad-Offset: 32\n";
constexpr std::size_t MIB = std::size_t{1} << 20;

TEST(ArmorLine, EveryLineIsReadByTheSameRules) {
    const struct {
        std::string raw, normalized;
    } cases[] = {
        {"QUJD", "QUJD"},
        {"QUJD\r", "QUJD"},
        {"  QUJD \t\r", "QUJD"},
        {"\tPad-Offset: 32 ", "Pad-Offset: 32"},
        {"> QUJD", "QUJD"},
        {">  QUJD\r", "QUJD"},
        {"  > QUJD", "QUJD"},
        {">", ""},
        {"> ", ""},
        {" >\r", ""},
        {"\r", ""},
        {"", ""},
        // One level only, and only the mail form "> ".
        {"> > QUJD", "> QUJD"},
        {">> QUJD", ">> QUJD"},
        {">QUJD", ">QUJD"},
        // Blanks inside a line stay: "Pad-Offset:  32" keeps the value " 32".
        {"Pad-Offset:  32", "Pad-Offset:  32"},
        {"QU JD", "QU JD"},
        // Only a trailing CR goes; one inside stays.
        {"QU\rJD", "QU\rJD"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_armor_line(c.raw), c.normalized) << c.raw;
}

TEST(ArmorLine, TextBeginsABlockWhenItsFirstNonBlankLineIsTheBeginLine) {
    const struct {
        std::string text;
        bool block;
    } cases[] = {
        {B, true},
        {"-----BEGIN OTP MESSAGE-----", true},
        {"-----BEGIN OTP MESSAGE-----\r\nVersion: x\r\n", true},
        {"  -----BEGIN OTP MESSAGE-----  \n", true},
        {"> -----BEGIN OTP MESSAGE-----\n> Pad-Offset: 32\n", true},
        {"\n\r\n  \n" + B, true},
        {"-----BEGIN OTP MESSAGE-----trailing words", true},
        {"notes.otp.asc", false},
        {"hello\n" + B, false},
        {"> > " + B, false},
        {"", false},
        {"\n\n", false},
        {std::string(MIB + 1, 'x') + "\n" + B, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(begins_armor_block(c.text), c.block) << c.text.substr(0, 80);
}

// ---------------------------------------------------------------------------------------------

struct read_line {
    line_read result;
    std::string text;
    bool operator==(const read_line&) const = default;
};

std::vector<read_line> all_lines(armor_input& input) {
    std::vector<read_line> lines;
    for (;;) {
        std::string_view line;
        const line_read r = next_armor_line(input, line);
        lines.push_back({r, std::string(line)});
        if (r != line_read::LINE) return lines;
    }
}

// A descriptor holding text, read from its start.
int memory_descriptor(const std::string& text) {
    const int fd = memfd_create("armor", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

std::FILE* memory_stream(const std::string& text) {
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
    std::rewind(stream);
    return stream;
}

// The lines of text from the text itself, a descriptor and a stream.
std::vector<std::vector<read_line>> lines_from_every_input(const std::string& text) {
    armor_input from_text;
    from_text.text = text;
    armor_input from_fd;
    from_fd.fd = memory_descriptor(text);
    armor_input from_stream;
    from_stream.keyboard = memory_stream(text);
    std::vector<std::vector<read_line>> seen{all_lines(from_text), all_lines(from_fd),
                                             all_lines(from_stream)};
    ::close(from_fd.fd);
    std::fclose(from_stream.keyboard);
    return seen;
}

TEST(ArmorInput, TextDescriptorAndKeyboardGiveTheSameLines) {
    // A line across the descriptor's block boundary, one that fills a block to its end, one
    // of exactly the longest length, and no line feed after the last line.
    const std::string across = std::string(ARMOR_READ_BLOCK - 3, 'a') + "\nbcdef\n";
    const std::string to_the_end = std::string(ARMOR_READ_BLOCK - 1, 'a') + "\nb\n";
    const std::string longest = "x\n" + std::string(ARMOR_LINE_LIMIT, 'L') + "\ny";
    const struct {
        const char* name;
        std::string text;
        std::vector<read_line> lines;
    } cases[] = {
        {"empty", "", {{line_read::END_OF_INPUT, ""}}},
        {"one line", "abc\n", {{line_read::LINE, "abc"}, {line_read::END_OF_INPUT, ""}}},
        {"no final line feed", "abc", {{line_read::LINE, "abc"}, {line_read::END_OF_INPUT, ""}}},
        {"empty lines and CR kept raw",
         "\n\r\n a \n",
         {{line_read::LINE, ""},
          {line_read::LINE, "\r"},
          {line_read::LINE, " a "},
          {line_read::END_OF_INPUT, ""}}},
        {"line across the block boundary",
         across,
         {{line_read::LINE, std::string(ARMOR_READ_BLOCK - 3, 'a')},
          {line_read::LINE, "bcdef"},
          {line_read::END_OF_INPUT, ""}}},
        {"line ending at the block's end",
         to_the_end,
         {{line_read::LINE, std::string(ARMOR_READ_BLOCK - 1, 'a')},
          {line_read::LINE, "b"},
          {line_read::END_OF_INPUT, ""}}},
        {"longest line",
         longest,
         {{line_read::LINE, "x"},
          {line_read::LINE, std::string(ARMOR_LINE_LIMIT, 'L')},
          {line_read::LINE, "y"},
          {line_read::END_OF_INPUT, ""}}},
        {"one byte too long",
         "x\n" + std::string(ARMOR_LINE_LIMIT + 1, 'L') + "\ny\n",
         {{line_read::LINE, "x"}, {line_read::TOO_LONG, ""}}},
        {"too long without a line feed",
         std::string(ARMOR_LINE_LIMIT + 1, 'L'),
         {{line_read::TOO_LONG, ""}}},
    };
    for (const auto& c : cases) {
        const auto seen = lines_from_every_input(c.text);
        EXPECT_EQ(seen[0], c.lines) << c.name << ": text";
        EXPECT_EQ(seen[1], c.lines) << c.name << ": descriptor";
        EXPECT_EQ(seen[2], c.lines) << c.name << ": keyboard";
    }
}

// Guards the prompts after a pasted block: what follows the line holding the END line stays
// in the stream for them.
TEST(ArmorInput, KeyboardIsReadNoFurtherThanTheEndLine) {
    std::FILE* keyboard = memory_stream("chatter\n" + HEAD + "\nQUJD\n> " + E + "y\nmore\n");
    armor_reader reader;
    reader.input.text = "typed first\n";
    reader.input.keyboard = keyboard;
    reader.input.stop_after_end_line = true;
    std::string_view body;
    ASSERT_EQ(read_armor_headers(reader, body), armor_verdict::BLOCK);
    EXPECT_EQ(body, "QUJD");
    EXPECT_EQ(next_armor_body(reader, body), body_read::END);
    char rest[16] = {};
    ASSERT_NE(std::fgets(rest, sizeof rest, keyboard), nullptr);
    EXPECT_STREQ(rest, "y\n");
    std::fclose(keyboard);
}

// ---------------------------------------------------------------------------------------------

int parse(const std::string& text) {
    std::string checksum, body;
    std::uint64_t offset = 0;
    return parse_ascii_message(text, checksum, offset, body);
}

// Guards against endless input that never brings a body: blank lines, header lines and text
// before the BEGIN line all count, and were once read for ever.
TEST(ArmorBounds, LinesThatAreNotBodyAddUpToTheBound) {
    const std::size_t head = HEAD.size();
    const std::string v = "Version: x\n";
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"blank lines up to the bound", HEAD + std::string(ARMOR_PREAMBLE_LIMIT - head, '\n') + E,
         0},
        {"one blank line past it", HEAD + std::string(ARMOR_PREAMBLE_LIMIT - head + 1, '\n') + E,
         2},
        {"blank lines before the BEGIN line", std::string(ARMOR_PREAMBLE_LIMIT, '\n') + HEAD + E,
         2},
        {"CR lines",
         [] {
             std::string t;
             while (t.size() <= ARMOR_PREAMBLE_LIMIT) t += "\r\n";
             return HEAD + t + E;
         }(),
         2},
        {"version lines",
         [&] {
             std::string t = HEAD;
             while (t.size() <= ARMOR_PREAMBLE_LIMIT) t += v;
             return t + E;
         }(),
         2},
        {"text before the block", std::string(ARMOR_PREAMBLE_LIMIT, 'x') + "\n" + HEAD + E, 2},
        // Inside the body the same lines still count: the bound is for the whole block.
        {"blank lines after a body line",
         HEAD + "QUJD\n" + std::string(ARMOR_PREAMBLE_LIMIT, '\n') + E, 4},
        {"body lines do not count",
         HEAD +
             [] {
                 std::string t;
                 while (t.size() <= 2 * ARMOR_PREAMBLE_LIMIT) t += std::string(64, 'A') + "\n";
                 return t;
             }() +
             E,
         0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.name;
}

// A tag header among the body lines would come too late to hold back what was decrypted.
TEST(ArmorBounds, TagAfterTheBodyBeganDamagesTheBlock) {
    armor_reader reader;
    const std::string text = HEAD + "QUJD\nPad-MAC: 00\nREVG\n" + E;
    reader.input.text = text;
    std::string_view body;
    ASSERT_EQ(read_armor_headers(reader, body), armor_verdict::BLOCK);
    EXPECT_FALSE(reader.header.tag_claimed());
    EXPECT_EQ(next_armor_body(reader, body), body_read::DAMAGED);
    EXPECT_TRUE(reader.header.tag_refused);
}

TEST(ArmorBounds, InvalidOffsetIsKeptForItsMessage) {
    const struct {
        std::string line, shown;
    } cases[] = {
        {"Pad-Offset: -1", "-1"},   {"Pad-Offset: 0x20", "0x20"},
        {"Pad-Offset: +32", "+32"}, {"Pad-Offset:  32", " 32"},
        {"Pad-Offset: 032", "032"}, {"Pad-Offset: 0", "0"},
        {"Pad-Offset: 31", "31"},   {"Pad-Offset: ", ""},
        {"Pad-Offset: 3 2", "3 2"}, {"Pad-Offset: " + std::string(100, '9'), std::string(64, '9')},
    };
    for (const auto& c : cases) {
        armor_reader reader;
        const std::string text = B + "Pad-ChkSum: " + CHECKSUM + "\n" + c.line + "\n\nQUJD\n" + E;
        reader.input.text = text;
        std::string_view body;
        EXPECT_EQ(read_armor_headers(reader, body), armor_verdict::INVALID_OFFSET) << c.line;
        EXPECT_EQ(reader.header.offset_text, c.shown) << c.line;
    }
}

}  // namespace
