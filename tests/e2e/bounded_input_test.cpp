// Input of any size, from a file, a pipe or an endless device, is read within bounds: text to
// encrypt is counted no further than 1 MiB, input before a block's BEGIN line and any one line
// no further than 1 MiB, and an armor block is decrypted as a stream in constant memory.
// Old faults: every input was read whole into memory first, so /dev/zero ended in
// std::bad_alloc and an abort, and a large block took several times its size in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"
#include "sanitizer.h"

namespace {

namespace fs = std::filesystem;
using otp_test::run_result;
using otp_test::Sandbox;
using otp_test::SandboxPad;

constexpr std::string_view BEGIN_LINE = "-----BEGIN OTP MESSAGE-----";
constexpr std::string_view END_LINE = "-----END OTP MESSAGE-----";
constexpr std::size_t BODY_LINE_WIDTH = 64;

const std::string TOO_LONG_BEYOND_COUNT =
    "Error: Message too long (more than 1048576 bytes, at most 4095). Use -f to encrypt a "
    "file.\n";
const std::string BAD_MESSAGE = "Error: Invalid message format - missing BEGIN header\n";
constexpr std::uint64_t MIB = 1 << 20;

// AddressSanitizer reserves terabytes of address space at start: no address limit there.
#ifdef OTP_TEST_ASAN
const std::string ADDRESS_LIMIT = "";
#else
const std::string ADDRESS_LIMIT = "ulimit -v 400000 && ";
#endif

// A pad that is the default, so that piped text goes to it.
struct default_pad : SandboxPad {
    default_pad() : SandboxPad(8192) {
        otp_test::set_default_pad(box, otp_test::pad_file(box, checksum).string());
    }
};

TEST(BoundedInput, EndlessInputEndsWithOneErrorLineUnderAnAddressLimit) {
    default_pad p;
    struct row {
        const char* name;
        std::string command;
        std::string err;
    };
    const std::string prefix = p.prefix();
    const row rows[] = {
        {"decrypt /dev/zero", "exec \"$OTP\" -d </dev/zero", BAD_MESSAGE},
        {"decrypt endless short lines", "yes | exec \"$OTP\" -d", BAD_MESSAGE},
        // Lines that are not body count too: these once ran at full speed for ever.
        {"decrypt endless empty lines", "yes '' | exec \"$OTP\" -d", BAD_MESSAGE},
        {"decrypt endless CR lines", "yes \"$(printf '\\r')\" | exec \"$OTP\" -d",
         BAD_MESSAGE},
        {"decrypt endless version lines after BEGIN",
         "(echo '-----BEGIN OTP MESSAGE-----'; yes 'Version: x') | exec \"$OTP\" -d",
         BAD_MESSAGE},
        {"decrypt endless empty lines after the headers",
         "(printf '%s\\n' '-----BEGIN OTP MESSAGE-----' 'Pad-ChkSum: " + p.checksum +
             "' 'Pad-Offset: 32'; yes '') | exec \"$OTP\" -d",
         BAD_MESSAGE},
        {"decrypt endless empty lines after a body line",
         "(printf '%s\\n' '-----BEGIN OTP MESSAGE-----' 'Pad-ChkSum: " + p.checksum +
             "' 'Pad-Offset: 32' '' 'QUJD'; yes '') | exec \"$OTP\" -d",
         "Error: Invalid base64 data\n"},
        {"pipe mode /dev/zero", "exec \"$OTP\" </dev/zero", TOO_LONG_BEYOND_COUNT},
        {"encrypt /dev/zero", "exec \"$OTP\" -e </dev/zero", TOO_LONG_BEYOND_COUNT},
        {"encrypt with a pad, /dev/zero", "exec \"$OTP\" -e " + prefix + " </dev/zero",
         TOO_LONG_BEYOND_COUNT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const run_result result = p.box.sh(ADDRESS_LIMIT + r.command, std::chrono::seconds(60));
        EXPECT_EQ(result.term_signal, 0);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(otp_test::state_offset(p.box, p.checksum), 32u);
    }
}

TEST(BoundedInput, PipedTextIsMeasuredUpToTheCountLimit) {
    default_pad p;
    struct row {
        std::size_t bytes;
        std::string err;
    };
    const auto too_long = [](std::size_t n) {
        return "Error: Message too long (" + std::to_string(n) +
               " bytes, at most 4095). Use -f to encrypt a file.\n";
    };
    const row rows[] = {
        {4096, too_long(4096)},
        {MIB, too_long(MIB)},
        {MIB + 1, TOO_LONG_BEYOND_COUNT},
        {3 * MIB, TOO_LONG_BEYOND_COUNT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bytes);
        const run_result result = p.box.run({}, std::string(r.bytes, 'x'));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(otp_test::state_offset(p.box, p.checksum), 32u);
    }
    // One trailing line feed is not part of the message.
    const run_result fits = p.box.run({}, std::string(4095, 'x') + "\n");
    EXPECT_EQ(fits.exit_code, 0) << fits.out;
    const auto opened = otp_test::open_armor(p.box, fits.out);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->plaintext, std::string(4095, 'x'));
}

// A block with its headers and no body line is the empty message. Old fault: the empty
// plaintext went to fwrite as a null pointer, which the sanitizer build reports.
TEST(BoundedInput, EmptyBodyDecryptsToNothingFromEveryChannel) {
    SandboxPad p(4096);
    const std::string block = otp_test::armor_for(p.checksum, p.content, 32, "");
    ASSERT_EQ(block.find("\n\n-----END"), block.find("\n\n"));
    p.box.write_file("empty.otp.asc", block);
    const run_result as_argument = p.box.run({"-d", block});
    EXPECT_EQ(as_argument.exit_code, 0);
    EXPECT_EQ(as_argument.out, "\n");
    EXPECT_EQ(as_argument.err, "");
    const run_result piped = p.box.run({"-d"}, block);
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.out, "\n");
    EXPECT_EQ(piped.err, "");
    const run_result file = p.box.run({"-d", "empty.otp.asc"});
    EXPECT_EQ(file.exit_code, 0);
    EXPECT_EQ(file.err,
              "File decrypted successfully: empty\n"
              "Note: ASCII format does not preserve original filename/permissions\n");
    EXPECT_EQ(file.out, "");
    EXPECT_EQ(p.box.read_file("empty"), "");
}

// A line beyond the line bound is damage, not a reason to read on: among the headers (the
// first body line is read with them) the block is not recognised, later the body is bad.
TEST(BoundedInput, OverlongLineEndsTheReading) {
    SandboxPad p(4096);
    const std::string head = std::string(BEGIN_LINE) + "\nPad-ChkSum: " + p.checksum +
                             "\nPad-Offset: 32\n\n";
    const std::string overlong = std::string(2 * MIB, 'A') + "\n";
    const std::string end = std::string(END_LINE) + "\n";
    struct row {
        const char* name;
        std::string block, file_out, piped_err;
    };
    const row rows[] = {
        {"first body line", head + overlong + end, "Error: Invalid ASCII armored format in file\n",
         BAD_MESSAGE},
        {"later body line", head + "QUJD\n" + overlong + end, "Error: Invalid base64 data\n",
         "Error: Invalid base64 data\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        p.box.write_file("long.otp.asc", r.block);
        const run_result file = p.box.run({"-d", "long.otp.asc"});
        EXPECT_EQ(file.exit_code, 1);
        EXPECT_EQ(file.err, r.file_out);
        const run_result piped = p.box.run({"-d"}, r.block);
        EXPECT_EQ(piped.exit_code, 1);
        EXPECT_EQ(piped.out, "");
        EXPECT_EQ(piped.err, r.piped_err);
        EXPECT_FALSE(fs::exists(p.box.work / "long"));
    }
}

// Large blocks, written and checked a piece at a time so the test itself stays small.

std::uint8_t pad_byte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 2654435761u) >> 13 ^ i >> 20);
}
std::uint8_t plain_byte(std::uint64_t i) {
    return static_cast<std::uint8_t>(i * 31 + (i >> 12));
}

constexpr std::uint64_t PAD_OFFSET = 32;
constexpr std::size_t PIECE = 48 * 16384;  // whole base64 lines of 48 bytes

// A pad of size bytes in the sandbox; returns its checksum.
std::string write_large_pad(const Sandbox& box, std::uint64_t size) {
    const fs::path temp = box.root / "large.pad";
    {
        std::ofstream out(temp, std::ios::binary);
        std::vector<char> piece(PIECE);
        for (std::uint64_t at = 0; at < size; at += PIECE) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size - at));
            for (std::size_t k = 0; k < n; ++k) piece[k] = static_cast<char>(pad_byte(at + k));
            out.write(piece.data(), static_cast<std::streamsize>(n));
        }
    }
    const std::string checksum = otp_test::reference_checksum_of_file(temp.string());
    fs::create_directories(box.pads_dir());
    fs::rename(temp, box.pads_dir() / (checksum + ".pad"));
    return checksum;
}

// The armored encryption of length plaintext bytes at PAD_OFFSET of the large pad.
void write_large_armor(const fs::path& path, const std::string& checksum, std::uint64_t length) {
    std::ofstream out(path, std::ios::binary);
    out << BEGIN_LINE << "\nVersion: v0.3.16\nPad-ChkSum: " << checksum
        << "\nPad-Offset: " << PAD_OFFSET << "\n\n";
    std::vector<std::uint8_t> piece(PIECE);
    for (std::uint64_t at = 0; at < length; at += PIECE) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, length - at));
        for (std::size_t k = 0; k < n; ++k)
            piece[k] = plain_byte(at + k) ^ pad_byte(PAD_OFFSET + at + k);
        // Whole 48-byte lines but the last: the base64 of each piece ends on a line end.
        const std::string text = otp_test::reference_base64(
            std::string_view(reinterpret_cast<const char*>(piece.data()), n));
        for (std::size_t line = 0; line < text.size(); line += BODY_LINE_WIDTH)
            out << std::string_view(text).substr(line, BODY_LINE_WIDTH) << '\n';
    }
    out << END_LINE << "\n";
}

// True when the file holds exactly length plaintext bytes, then the trailer.
::testing::AssertionResult holds_plaintext(const fs::path& path, std::uint64_t length,
                                           const std::string& trailer = "") {
    if (fs::file_size(path) != length + trailer.size())
        return ::testing::AssertionFailure() << fs::file_size(path) << " bytes";
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(PIECE);
    std::uint64_t at = 0;
    while (in.read(piece.data(), PIECE) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        for (std::size_t k = 0; k < n; ++k)
            if (at + k < length ? static_cast<std::uint8_t>(piece[k]) != plain_byte(at + k)
                                : piece[k] != trailer[at + k - length])
                return ::testing::AssertionFailure() << "wrong byte at " << at + k;
        at += n;
    }
    return ::testing::AssertionSuccess();
}

struct measured_run {
    int status = -1;
    long max_rss_kib = 0;  // of the shell and every process it waited for
};

// Runs a shell command line in the sandbox and takes its peak memory through the peak-memory
// driver (wait4 in a fresh process, which the test binary's own memory cannot reach).
measured_run run_measured(const Sandbox& box, const std::string& command_line) {
    const fs::path result = box.work / ".peak_rss";
    const auto run = box.run_binary(OTP_PEAK_RSS_DRIVER,
                                    {result.string(), "/bin/sh", "-c", command_line});
    measured_run r;
    r.status = run.exit_code;
    std::ifstream in(result);
    in >> r.max_rss_kib;
    return r;
}

constexpr long RSS_BOUND_KIB = 64 * 1024;

// Guards the measurement itself: a child forked from the test binary carried the binary's own
// peak across exec, so in a run of many tests in one process a small command read as large.
TEST(StreamedDecryption, MeasuredPeakIsTheCommandsOwnNotTheTestBinarys) {
    Sandbox box;
    std::vector<std::uint8_t> ballast(2 * RSS_BOUND_KIB * 1024);
    for (std::size_t i = 0; i < ballast.size(); i += 4096) ballast[i] = 1;
    const auto r = run_measured(box, "exit 3");
    EXPECT_EQ(r.status, 3);
    EXPECT_GT(r.max_rss_kib, 0);
    EXPECT_LT(r.max_rss_kib, RSS_BOUND_KIB);
    EXPECT_EQ(ballast[4096], 1);
}

// Beyond what is held for the pad check, so the block is decrypted as a stream.
TEST(StreamedDecryption, LargeBlockFromAPipeAndAFileComesOutWhole) {
    Sandbox box;
    const std::uint64_t length = 40 * MIB + 5;
    const std::string checksum = write_large_pad(box, PAD_OFFSET + length + 1000);
    write_large_armor(box.work / "big.otp.asc", checksum, length);
    const auto piped = run_measured(box, "cat big.otp.asc | \"$OTP\" -d >piped.out 2>piped.err");
    EXPECT_EQ(piped.status, 0) << box.read_file("piped.err");
    EXPECT_EQ(box.read_file("piped.err"), "");
    EXPECT_TRUE(holds_plaintext(box.work / "piped.out", length, "\n"));
    const auto file = run_measured(box, "\"$OTP\" -d big.otp.asc -o file.out >file.txt 2>&1");
    EXPECT_EQ(file.status, 0) << box.read_file("file.txt");
    EXPECT_TRUE(holds_plaintext(box.work / "file.out", length));
#ifndef OTP_TEST_ASAN
    EXPECT_LT(piped.max_rss_kib, RSS_BOUND_KIB);
    EXPECT_LT(file.max_rss_kib, RSS_BOUND_KIB);
#endif
}

// The lines of text, line feeds dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t feed = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, feed - at));
        at = feed + 1;
    }
    return lines;
}

// The block with each body line (counted from 0) written as form gives it, line feed included.
std::string reformed(const std::string& block,
                     const std::function<std::string(std::size_t, const std::string&)>& form) {
    const std::size_t body = block.find("\n\n") + 2;
    const std::size_t end = block.find(END_LINE);
    std::string out = block.substr(0, body);
    const std::vector<std::string> lines = lines_of(block.substr(body, end - body));
    for (std::size_t i = 0; i < lines.size(); ++i) out += form(i, lines[i]);
    return out + block.substr(end);
}

// Guards the road that decodes lines as the writer writes them straight from the input's
// blocks, and falls back to the line rules for any other line: a large block whose body changes
// its form along the way, across the 1 MiB blocks of the input and before and past the 16 MiB
// held for the pad check, comes out whole from a file and a pipe. A bad character past the
// held part stops it with the error, nothing in a file, and on a pipe exactly the whole 1 MiB
// pieces decoded before it.
TEST(StreamedDecryption, BodyThatChangesItsFormAlongTheWayComesOutWhole) {
    Sandbox box;
    const std::uint64_t length = 20 * MIB + 7;
    const std::string checksum = write_large_pad(box, PAD_OFFSET + length + 1000);
    write_large_armor(box.work / "plain.otp.asc", checksum, length);
    const std::string block = box.read_file("plain.otp.asc");
    const auto in = [](std::size_t i, std::size_t from, std::size_t count) {
        return i >= from && i < from + count;
    };
    const auto form = [&](std::size_t i, const std::string& line) {
        if (in(i, 16000, 300) || in(i, 400000, 100)) return line + "\r\n";
        if (in(i, 32200, 300) || in(i, 410000, 3)) return "> " + line + "\n";
        if (i == 48000 || i == 360000) return "\n" + line + "\n";
        if (in(i, 64400, 200) || in(i, 420000, 2))
            return line.substr(0, 60) + "\n" + line.substr(60) + "\n";
        if (in(i, 80500, 100)) return line + " \t\n";
        if (in(i, 96000, 10) && i % 2 == 0) return line;  // joined with the next: 128 characters
        return line + "\n";
    };
    const std::string changed = reformed(block, form);
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        box.write_file("changed.otp.asc", changed);
        fs::remove(box.work / "changed.out");
        const run_result r = pipe ? box.sh("cat changed.otp.asc | \"$OTP\" -d >changed.out")
                                  : box.run({"-d", "changed.otp.asc", "-o", "changed.out"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(holds_plaintext(box.work / "changed.out", length, pipe ? "\n" : ""));
    }
    // A bad character in a body line past the held 16 MiB.
    const std::size_t bad_line = 400050;
    const std::string damaged = reformed(block, [&](std::size_t i, const std::string& line) {
        return form(i, i == bad_line ? line.substr(0, 10) + "*" + line.substr(11) : line);
    });
    box.write_file("damaged.otp.asc", damaged);
    const run_result file = box.run({"-d", "damaged.otp.asc", "-o", "damaged.out"});
    EXPECT_EQ(file.exit_code, 1);
    EXPECT_EQ(file.err, "Error: Invalid base64 data\n");
    EXPECT_FALSE(fs::exists(box.work / "damaged.out"));
    const run_result piped = box.sh("cat damaged.otp.asc | \"$OTP\" -d >damaged.out");
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(piped.err, "Error: Invalid base64 data\n");
    // The lines before it: the 48 bytes of each, the last group held back.
    const std::uint64_t decoded = 48 * std::uint64_t{bad_line} - 3;
    EXPECT_TRUE(holds_plaintext(box.work / "damaged.out", decoded / MIB * MIB));
}

TEST(StreamedDecryption, OneGibibyteArmoredFileDecryptsInUnder64MiB) {
#ifdef OTP_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's own memory would be measured; the release build checks it";
#endif
    Sandbox box;
    const std::uint64_t length = 1024 * MIB;
    const std::string checksum = write_large_pad(box, PAD_OFFSET + length);
    write_large_armor(box.work / "huge.otp.asc", checksum, length);
    const auto r = run_measured(box, "exec \"$OTP\" -d huge.otp.asc -o huge.out >huge.txt 2>&1");
    EXPECT_EQ(r.status, 0) << box.read_file("huge.txt");
    EXPECT_EQ(box.read_file("huge.txt"),
              "File decrypted successfully: huge.out\n"
              "Note: ASCII format does not preserve original filename/permissions\n");
    EXPECT_LT(r.max_rss_kib, RSS_BOUND_KIB);
    EXPECT_TRUE(holds_plaintext(box.work / "huge.out", length));
}

}  // namespace
