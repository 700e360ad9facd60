// The one reader of armor blocks: its line rules, its three kinds of input, and its bounds.
#include "format/armor_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "format/armor.h"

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
// Plain body lines straight from the descriptor's buffer, against the line-by-line road.

struct body_outcome {
    armor_verdict verdict = armor_verdict::NOT_A_BLOCK;
    body_read last = body_read::END;
    bool decoded = false;  // every body line base64 and the whole a multiple of four
    std::vector<std::uint8_t> bytes;
    bool operator==(const body_outcome&) const = default;
};

// The block read as decryption reads it: with plain_lines, after every body line the plain
// lines that follow are decoded from the buffer, at most `most` at a time.
body_outcome read_body(int fd, bool plain_lines, std::size_t most) {
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    armor_reader reader;
    reader.input.fd = fd;
    body_outcome outcome;
    std::string_view text;
    outcome.verdict = read_armor_headers(reader, text);
    if (outcome.verdict != armor_verdict::BLOCK) return outcome;
    base64_stream stream;
    bool valid = true;
    body_read step = text.empty() ? next_armor_body(reader, text) : body_read::TEXT;
    for (; valid && step == body_read::TEXT; step = next_armor_body(reader, text)) {
        valid = base64_stream_feed(stream, text, outcome.bytes);
        for (std::size_t lines = 1; valid && plain_lines && lines > 0;) {
            const std::string_view buffered = buffered_armor_body(reader);
            const std::size_t at = outcome.bytes.size();
            const std::size_t room = std::min(most, buffered.size() / (ARMOR_LINE_WIDTH + 1));
            outcome.bytes.resize(at + room * ARMOR_LINE_BYTES + 3);
            std::size_t written = 0;
            lines = base64_stream_feed_lines(stream, buffered, most, outcome.bytes.data() + at,
                                             written);
            outcome.bytes.resize(at + written);
            skip_armor_body(reader, lines * (ARMOR_LINE_WIDTH + 1));
        }
    }
    outcome.last = step;
    outcome.decoded = valid && base64_stream_finish(stream, outcome.bytes);
    return outcome;
}

std::vector<std::uint8_t> body_bytes(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 151 + (i >> 8));
    return data;
}

// A block as the writer writes it, of a body long enough to cross the descriptor's first
// block, with a header line of extra characters that moves the body along the blocks.
std::string written_block(std::size_t size, std::size_t shift) {
    std::string block;
    generate_ascii_armor(CHECKSUM, 32, body_bytes(size), block);
    const std::size_t version_end = block.find('\n', B.size());
    block.insert(version_end, std::string(shift, 'v'));
    return block;
}

// Every line of the body, the text between the first body line and the END line, changed.
std::string each_body_line(const std::string& block,
                           const std::function<std::string(const std::string&)>& change) {
    const std::size_t body = block.find("\n\n") + 2;
    const std::size_t end = block.find(E);
    std::string out = block.substr(0, body);
    for (std::size_t at = body; at < end;) {
        const std::size_t feed = block.find('\n', at);
        out += change(block.substr(at, feed - at));
        at = feed + 1;
    }
    return out + block.substr(end);
}

// The block with erase bytes at `at` replaced by text.
std::string with(const std::string& block, std::size_t at, const std::string& text,
                 std::size_t erase = 0) {
    return block.substr(0, at) + text + block.substr(at + erase);
}

TEST(PlainBodyLines, EveryBlockReadsAsTheLineByLineRoadReadsIt) {
    constexpr std::size_t SIZE = 800 * 1024;  // 1.07 MiB of text: across the first block
    const std::string block = written_block(SIZE, 0);
    const std::size_t body = block.find("\n\n") + 2;
    const std::size_t middle = body + 65 * 4000;  // the start of a line
    const std::size_t boundary = ARMOR_READ_BLOCK;
    const std::size_t at_boundary = boundary - (boundary - body) % 65;  // the line there
    const struct {
        const char* name;
        std::string text;
        bool read;  // the whole body decoded, up to the END line or the end of input
    } cases[] = {
        {"as written", block, true},
        {"CRLF line ends", each_body_line(block, [](auto& l) { return l + "\r\n"; }), true},
        {"quoted", each_body_line(block, [](auto& l) { return "> " + l + "\n"; }), true},
        {"every other line CRLF",
         each_body_line(block, [n = 0](auto& l) mutable { return l + (++n % 2 ? "\r\n" : "\n"); }),
         true},
        {"blank line inside the body", with(block, middle, "\n"), true},
        {"quoted blank line inside the body", with(block, middle, ">\n"), true},
        {"bad character", with(block, middle + 17, "*", 1), false},
        {"bad character at the block boundary", with(block, boundary, "*", 1), false},
        {"bad character before the block boundary", with(block, boundary - 1, "*", 1), false},
        {"byte past ASCII", with(block, middle + 40, "\xc3", 1), false},
        {"'=' inside a line", with(block, middle + 8, "=", 1), true},
        {"line of 60 characters", with(block, middle + 60, "", 4), true},
        {"lines of 60 and 4 characters", with(block, middle + 60, "\n"), true},
        {"line of 68 characters", with(block, middle + 64, "QUJD"), true},
        {"line of 63 characters, the rest out of step", with(block, middle + 63, "", 1), false},
        {"two lines joined at the block boundary", with(block, at_boundary + 64, "", 1), true},
        {"blank after a line", with(block, middle + 64, " "), true},
        {"header line inside the body", with(block, middle, "Pad-Offset: 32\n"), false},
        {"tag line inside the body", with(block, middle, "Pad-MAC: 00\n"), false},
        {"version line inside the body", with(block, middle, "Version: x\n"), true},
        {"no END line", block.substr(0, block.find(E)), true},
        {"no line feed at the end", block.substr(0, block.size() - 1), true},
        {"END line inside the body", with(block, middle, E), true},
        {"body wrapped at 76",
         [&] {
             std::string joined;
             each_body_line(block, [&](auto& l) { return joined += l, std::string(); });
             std::string wrapped;
             for (std::size_t at = 0; at < joined.size(); at += 76)
                 wrapped += joined.substr(at, 76) + "\n";
             return block.substr(0, body) + wrapped + E;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = memory_descriptor(c.text);
        const body_outcome by_line = read_body(fd, false, 0);
        EXPECT_EQ(by_line.decoded && by_line.last == body_read::END, c.read);
        EXPECT_EQ(read_body(fd, true, std::size_t{1} << 20), by_line);
        EXPECT_EQ(read_body(fd, true, 7), by_line);
        ::close(fd);
    }
    EXPECT_EQ(read_body(memory_descriptor(block), true, 7).bytes, body_bytes(SIZE));
}

// Guards the lines cut by the descriptor's blocks: the first block ends at every place of a
// line, its line feed included, and lines are taken whole from the next block on.
TEST(PlainBodyLines, BlockBoundaryAtEveryPlaceOfALine) {
    constexpr std::size_t SIZE = 780 * 1024;
    for (std::size_t shift = 0; shift <= ARMOR_LINE_WIDTH; ++shift) {
        SCOPED_TRACE(shift);
        const std::string block = written_block(SIZE, shift);
        const int fd = memory_descriptor(block);
        const body_outcome fast = read_body(fd, true, std::size_t{1} << 20);
        EXPECT_TRUE(fast.decoded);
        EXPECT_EQ(fast.bytes, body_bytes(SIZE));
        EXPECT_EQ(read_body(fd, false, 0), fast);
        ::close(fd);
        // A bad character in the last byte of the first block, and the first of the next.
        for (const std::size_t at : {ARMOR_READ_BLOCK - 1, ARMOR_READ_BLOCK}) {
            const int bad = memory_descriptor(with(block, at, "*", 1));
            const body_outcome by_line = read_body(bad, false, 0);
            EXPECT_EQ(read_body(bad, true, std::size_t{1} << 20), by_line) << at;
            EXPECT_FALSE(by_line.decoded) << at;
            ::close(bad);
        }
    }
}

// A pipe hands the text over in pieces that end anywhere, fewer than a line at times.
TEST(PlainBodyLines, PipeInSmallPiecesReadsAsTheWhole) {
    const std::string block = written_block(200 * 1024, 3);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        for (std::size_t at = 0, n = 1; at < block.size(); at += n, n = n % 97 + 13)
            if (::write(ends[1], block.data() + at, std::min(n, block.size() - at)) < 0) break;
        ::close(ends[1]);
    });
    std::vector<std::uint8_t> bytes;
    std::size_t plain = 0;
    const auto read_block = [&] {
        armor_reader reader;
        reader.input.fd = ends[0];
        std::string_view text;
        if (read_armor_headers(reader, text) != armor_verdict::BLOCK) return false;
        base64_stream stream;
        for (body_read step = body_read::TEXT; step == body_read::TEXT;
             step = next_armor_body(reader, text)) {
            if (!base64_stream_feed(stream, text, bytes)) return false;
            for (std::size_t lines = 1; lines > 0; plain += lines) {
                const std::string_view buffered = buffered_armor_body(reader);
                const std::size_t at = bytes.size();
                bytes.resize(at + buffered.size() / 65 * ARMOR_LINE_BYTES + 3);
                std::size_t written = 0;
                lines = base64_stream_feed_lines(stream, buffered, SIZE_MAX, bytes.data() + at,
                                                 written);
                bytes.resize(at + written);
                skip_armor_body(reader, lines * 65);
            }
        }
        return base64_stream_finish(stream, bytes);
    };
    const bool whole = read_block();
    // Whatever happened, the writer is let finish.
    char rest[4096];
    while (::read(ends[0], rest, sizeof rest) > 0) {
    }
    writer.join();
    ::close(ends[0]);
    ASSERT_TRUE(whole);
    EXPECT_EQ(bytes, body_bytes(200 * 1024));
    EXPECT_GT(plain, 3000u);  // most lines went the plain road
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
