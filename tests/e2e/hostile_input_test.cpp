// Encrypted data comes from someone else. Damaged or forged files and messages, fed to the
// built otp as a file, as an argument, through a pipe or typed on a terminal, must each end
// with their one error line and status 1: no crash, no signal, no allocation of what the
// input claims (the program runs under a 1 GiB address-space limit), no output file and no
// change to the pads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "format/binary_header.h"
#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"
#include "sanitizer.h"

namespace {

namespace fs = std::filesystem;
using otp_test::PtySession;
using otp_test::run_result;
using otp_test::Sandbox;

// AddressSanitizer reserves terabytes of address space at start, so a sanitized otp cannot
// start under the limit; there the sanitizer itself reports oversized allocations.
#ifdef OTP_TEST_ASAN
constexpr const char* LIMIT_AND_RUN = "exec \"$OTP\" \"$@\"";
#else
constexpr const char* LIMIT_AND_RUN = "ulimit -v 1048576 && exec \"$OTP\" \"$@\"";
#endif

constexpr std::size_t PAD_SIZE = 4096;
constexpr std::uint64_t TWO_TO_62 = std::uint64_t{1} << 62;
constexpr std::uint64_t TWO_TO_63 = std::uint64_t{1} << 63;
constexpr std::uint64_t TWO_TO_64_LESS_8 = ~std::uint64_t{0} - 7;
const std::string PLAINTEXT = "attack at dawn, bring maps";

const std::string ARMOR_BEGIN = "-----BEGIN OTP MESSAGE-----";
const std::string ARMOR_END = "-----END OTP MESSAGE-----";
const std::string BAD_MESSAGE = "Error: Invalid message format - missing BEGIN header";
const std::string BAD_ARMOR_FILE = "Error: Invalid ASCII armored format in file";
const std::string BAD_BASE64 = "Error: Invalid base64 data";
const std::string NO_PAD_DATA = "Error: Cannot load pad data";
const std::string BAD_OFFSET = "Error: Invalid Pad-Offset: ";

// Runs otp with args under the address-space limit; stdin is a pipe holding piped.
run_result run_limited(const Sandbox& box, const std::vector<std::string>& args,
                       std::string_view piped = {}) {
    std::vector<std::string> sh_args{"-c", LIMIT_AND_RUN, "otp"};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    return box.run_binary("/bin/sh", sh_args, piped);
}

// The 58-byte binary header through the program's exported codec (its bytes are pinned field
// by field in the codec's unit test), so the field offsets are written down in one place.
std::string header_bytes(const std::string& checksum, std::uint64_t offset, std::uint64_t size) {
    binary_header h;
    h.magic = BINARY_MAGIC;
    h.version = BINARY_FORMAT_VERSION;
    for (std::size_t i = 0; i < h.checksum.size(); ++i)
        h.checksum[i] =
            static_cast<std::uint8_t>(std::stoi(checksum.substr(2 * i, 2), nullptr, 16));
    h.pad_offset = offset;
    h.file_mode = 0100644;
    h.file_size = size;
    const auto bytes = encode_header(h);
    return std::string(bytes.begin(), bytes.end());
}

// An armor block with the given header values and body lines, line feeds only.
std::string armor(const std::string& checksum, const std::string& offset,
                  const std::vector<std::string>& body) {
    std::string block = ARMOR_BEGIN + "\nVersion: v0.3.16\nPad-ChkSum: " + checksum +
                        "\nPad-Offset: " + offset + "\n\n";
    for (const std::string& line : body) block += line + "\n";
    return block + ARMOR_END + "\n";
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Every file below the working directory with its content, to prove nothing was written.
std::map<std::string, std::string> snapshot(const Sandbox& box) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(box.work))
        files[fs::relative(entry.path(), box.work).string()] =
            entry.is_regular_file() ? otp_test::read_all(entry.path()) : "<dir>";
    return files;
}

// One hostile input and what otp must answer, its messages always on standard error: as a
// file, through a pipe and, for text that can be an argument, as the argument alone and after
// a word the program passes over.
struct hostile_case {
    std::string name;
    std::string bytes;
    std::string file_err;  // all of standard error for otp -d input.otp
    std::string text_err;  // all of standard error for otp -d < input.otp and otp -d "$block"
    bool as_argument;
    bool as_text_argument = false;  // holds no NUL byte, so can follow a word as an argument
};

class HostileInput : public ::testing::Test {
   protected:
    void SetUp() override {
        pad = otp_test::pad_content(PAD_SIZE, 7);
        checksum = otp_test::add_pad(box, pad);
    }

    void expect_refused(const hostile_case& c) {
        SCOPED_TRACE(c.name);
        box.write_file("input.otp", c.bytes);
        const auto before = snapshot(box);

        struct channel {
            const char* label;
            std::vector<std::string> args;
            std::string piped;
            std::string out, err;
        };
        std::vector<channel> channels{
            {"file", {"-d", "input.otp"}, "", "", c.file_err},
            {"pipe", {"-d"}, c.bytes, "", c.text_err + "\n"},
        };
        if (c.as_argument)
            channels.push_back({"argument", {"-d", c.bytes}, "", "", c.text_err + "\n"});
        if (c.as_text_argument)
            channels.push_back(
                {"argument after a word", {"-d", "x", c.bytes}, "", "", c.text_err + "\n"});
        for (const channel& ch : channels) {
            SCOPED_TRACE(ch.label);
            const run_result r = run_limited(box, ch.args, ch.piped);
            EXPECT_EQ(r.term_signal, 0) << r.err;
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, ch.out);
            EXPECT_EQ(r.err, ch.err);
            EXPECT_EQ(snapshot(box), before) << "the run left or changed files";
        }
    }

    // A valid encrypted file of PLAINTEXT at offset 32.
    std::string valid_binary() const {
        return header_bytes(checksum, 32, PLAINTEXT.size()) +
               otp_test::xor_with_pad(PLAINTEXT, pad, 32);
    }
    std::vector<std::string> valid_body() const {
        return {otp_test::reference_base64(otp_test::xor_with_pad(PLAINTEXT, pad, 32))};
    }

    Sandbox box;
    std::string pad, checksum;
};

// Binary data as a message is no block at all.
hostile_case binary_case(std::string name, std::string bytes, std::string file_out) {
    return {std::move(name), std::move(bytes), std::move(file_out), BAD_MESSAGE, false};
}

TEST_F(HostileInput, TheFixtureFileDecrypts) {
    // Without this the refusals below could come from a broken fixture, not from the checks.
    box.write_file("good.otp", valid_binary());
    const run_result r = box.run({"-d", "good.otp", "-o", "good.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(box.read_file("good.txt"), PLAINTEXT);
    const run_result text = box.run({"-d", armor(checksum, "32", valid_body())});
    ASSERT_EQ(text.exit_code, 0) << text.out << text.err;
    EXPECT_EQ(text.out, PLAINTEXT + "\n");
}

TEST_F(HostileInput, DecryptRefusesTruncatedBinaryHeaderAtEveryLength) {
    const std::string whole = valid_binary();
    for (std::size_t length = 0; length < 58; ++length) {
        // Fewer than four bytes cannot even be told apart as binary or armored.
        const std::string error =
            length < 4 ? "Error: Cannot read file header\n" : "Error: Cannot read binary header\n";
        expect_refused(binary_case("header cut to " + std::to_string(length) + " bytes",
                                   whole.substr(0, length), error));
    }
}

TEST_F(HostileInput, DecryptRefusesBinarySizesAndOffsetsBeyondTheDataOrThePad) {
    const std::string body = otp_test::xor_with_pad(PLAINTEXT, pad, 32);
    const auto decrypting = [](std::uint64_t size, const std::string& error) {
        return "Decrypting binary file...\nFile size: " + std::to_string(size) + " bytes\n" +
               error + "\n";
    };
    const std::string short_data = "Error: Cannot read encrypted data";
    const std::string short_pad = "Error: Cannot read pad data";
    const std::uint64_t n = PLAINTEXT.size();
    struct row {
        std::string name;
        std::uint64_t offset, size;
        std::string data, error;
    };
    const row rows[] = {
        {"body cut short", 32, n, body.substr(0, n / 2), short_data},
        {"body one byte short", 32, n, body.substr(0, n - 1), short_data},
        {"no body", 32, n, "", short_data},
        {"size 2^40", 32, std::uint64_t{1} << 40, body, short_data},
        {"size 2^63", 32, TWO_TO_63, body, short_data},
        {"size 2^64-1", 32, ~std::uint64_t{0}, body, short_data},
        {"offset at the pad's end", PAD_SIZE, n, body, short_pad},
        {"offset reaching past the pad's end", PAD_SIZE - n / 2, n, body, short_pad},
        {"offset one past the pad's end", PAD_SIZE + 1, n, body, short_pad},
        {"offset 2^62", TWO_TO_62, n, body, short_pad},
        {"offset 2^63", TWO_TO_63, n, body, short_pad},
        {"offset + size overflowing 64 bits", TWO_TO_64_LESS_8, n, body, short_pad},
    };
    for (const row& r : rows)
        expect_refused(binary_case(r.name, header_bytes(checksum, r.offset, r.size) + r.data,
                                   decrypting(r.size, r.error)));
    // Guards against a forged header reading the reserved area: refused before anything else.
    for (const std::uint64_t offset : {0u, 1u, 31u})
        expect_refused(binary_case("offset " + std::to_string(offset),
                                   header_bytes(checksum, offset, n) + body,
                                   BAD_OFFSET + std::to_string(offset) + "\n"));
}

TEST_F(HostileInput, DecryptRefusesRandomBytes) {
    std::string bytes = otp_test::pad_content(65536, 99);
    bytes[0] = 'R';  // never the binary magic, whatever the generator gives
    expect_refused({"random bytes", bytes, BAD_ARMOR_FILE + "\n", BAD_MESSAGE, false});
}

TEST_F(HostileInput, DecryptRefusesHostileArmorBlocks) {
    const std::string long_checksum(200, 'x');
    const std::string dotted_checksum = "../../" + std::string(58, 'a');
    std::string long_traversal;
    while (long_traversal.size() < 200) long_traversal += "../";
    long_traversal.resize(200);
    // Pads planted wherever a checksum taken as a path would lead, so that such a lookup
    // would find a pad instead of failing by chance.
    for (const fs::path& planted : {box.work / "outside.pad", box.pads_dir() / ".pad",
                                    box.root / (dotted_checksum.substr(6) + ".pad"),
                                    box.pads_dir() / (upper(checksum) + ".pad"),
                                    box.pads_dir() / (long_checksum.substr(0, 64) + ".pad")})
        otp_test::write_all(planted, pad);
    const std::string offset = "32";
    const std::vector<std::string> body = valid_body();
    const std::string whole = armor(checksum, offset, body);
    // A block cut short on the way: three characters into its body, or inside its header.
    const std::string cut_in_body = whole.substr(0, whole.find(body[0]) + 3);
    const std::string cut_in_header = whole.substr(0, whole.find("Pad-Offset: ") + 5);
    const std::string not_found = "Error: Required pad not found: ";
    struct row {
        std::string name, block, error;
        std::string file_error = "";  // when the file mode words it differently
    };
    const row rows[] = {
        {"block cut inside its body", cut_in_body, BAD_BASE64},
        {"block cut inside its header", cut_in_header, BAD_MESSAGE, BAD_ARMOR_FILE},
        {"no offset line",
         ARMOR_BEGIN + "\nPad-ChkSum: " + checksum + "\n\n" + body[0] + "\n" + ARMOR_END + "\n",
         BAD_MESSAGE, BAD_ARMOR_FILE},
        {"END before BEGIN", ARMOR_END + "\n" + armor(checksum, offset, body), BAD_MESSAGE,
         BAD_ARMOR_FILE},
        {"no BEGIN line", whole.substr(whole.find('\n') + 1), BAD_MESSAGE, BAD_ARMOR_FILE},
        {"no checksum line",
         ARMOR_BEGIN + "\nVersion: v0.3.16\nPad-Offset: 32\n\n" + body[0] + "\n" + ARMOR_END + "\n",
         BAD_MESSAGE, BAD_ARMOR_FILE},
        {"nothing at all", "", BAD_MESSAGE, "Error: Cannot read file header"},
        {"character outside base64", armor(checksum, offset, {"QUJD", "QU!D"}), BAD_BASE64},
        {"base64 of a length not a multiple of 4", armor(checksum, offset, {"QUJDR"}), BAD_BASE64},
        {"base64 with a blank", armor(checksum, offset, {"QUJD QUJD"}), BAD_BASE64},
        {"base64 with a byte above 0x7f", armor(checksum, offset, {"QUJ\xc3\xa9"}), BAD_BASE64},
        {"200-character checksum", armor(long_checksum, offset, body),
         not_found + long_checksum.substr(0, 64)},
        {"upper-case checksum", armor(upper(checksum), offset, body), not_found + upper(checksum)},
        {"checksum leading out of the pads directory", armor("../outside", offset, body),
         not_found + "../outside"},
        {"64-character checksum leading out of the pads directory",
         armor(dotted_checksum, offset, body), not_found + dotted_checksum},
        {"empty checksum", armor("", offset, body), not_found},
        {"200-character checksum leading out, kept to its first 64",
         armor(long_traversal, offset, body), not_found + long_traversal.substr(0, 64)},
        {"checksum of no pad here", armor(std::string(64, 'a'), offset, body),
         not_found + std::string(64, 'a')},
        {"offset at the pad's end", armor(checksum, std::to_string(PAD_SIZE), body), NO_PAD_DATA},
        {"offset plus size past the pad's end",
         armor(checksum, std::to_string(PAD_SIZE - PLAINTEXT.size() / 2), body), NO_PAD_DATA},
        {"offset 2^63", armor(checksum, std::to_string(TWO_TO_63), body), NO_PAD_DATA},
        {"offset + size overflowing 64 bits",
         armor(checksum, std::to_string(TWO_TO_64_LESS_8), body), NO_PAD_DATA},
        // Guards against offsets read loosely, which once read the pad elsewhere than the
        // block seemed to say (a sign or blank skipped, "0x20" as 0) or in the reserved area.
        {"offset beyond 64 bits", armor(checksum, "99999999999999999999999", body),
         BAD_OFFSET + "99999999999999999999999"},
        {"negative offset", armor(checksum, "-1", body), BAD_OFFSET + "-1"},
        {"hexadecimal offset", armor(checksum, "0x20", body), BAD_OFFSET + "0x20"},
        {"offset with a plus sign", armor(checksum, "+32", body), BAD_OFFSET + "+32"},
        {"offset after a second blank", armor(checksum, " 32", body), BAD_OFFSET + " 32"},
        {"offset with a leading zero", armor(checksum, "032", body), BAD_OFFSET + "032"},
        {"offset of digits then letters", armor(checksum, "32abc", body), BAD_OFFSET + "32abc"},
        {"empty offset", armor(checksum, "", body), BAD_OFFSET},
        {"offset 0", armor(checksum, "0", body), BAD_OFFSET + "0"},
        {"offset 31, inside the reserved area", armor(checksum, "31", body), BAD_OFFSET + "31"},
        {"offset with a control byte", armor(checksum, "3\x1b[2J2", body),
         BAD_OFFSET + "3\\x1b[2J2"},
        // 73728 bytes of data, far beyond the pad, still small enough for one argument.
        {"body longer than the pad",
         armor(checksum, offset, std::vector<std::string>(1536, std::string(64, 'A'))),
         NO_PAD_DATA},
    };
    for (const row& r : rows) {
        const std::string file_error = r.file_error.empty() ? r.error : r.file_error;
        // Only a text that begins with the BEGIN line is taken as a message argument.
        const bool as_argument = r.block.starts_with(ARMOR_BEGIN);
        expect_refused({r.name, r.block, file_error + "\n", r.error, as_argument, true});
    }
}

TEST_F(HostileInput, DecryptRefusesHostileBlocksTypedOnATerminal) {
    otp_test::write_all(box.work / "outside.pad", pad);
    const std::vector<std::string> body = valid_body();
    struct row {
        std::string block, error;
    };
    const row rows[] = {
        {armor(checksum, "32", {"QUJD", "QU!D"}), BAD_BASE64},
        {armor("../outside", "32", body), "Error: Required pad not found: ../outside"},
        {armor(checksum, std::to_string(TWO_TO_64_LESS_8), body), NO_PAD_DATA},
        {armor(checksum, "-1", body), BAD_OFFSET + "-1"},
        {armor(checksum, "16", body), BAD_OFFSET + "16"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.block);
        PtySession session(box, "/bin/sh", {"-c", LIMIT_AND_RUN, "otp", "-d"});
        session.send(r.block);
        EXPECT_TRUE(session.expect(r.error + "\r\n")) << session.output();
        EXPECT_EQ(session.wait_exit(), 1) << session.output();
    }
}

}  // namespace
