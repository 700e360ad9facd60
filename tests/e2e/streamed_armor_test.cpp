// Armored file encryption through the built program: the block is written line by line as the
// ciphertext is made, byte for byte the reference block whatever the size, with its tag in the
// header when authentication is on, into a file or a FIFO, and in memory that does not grow
// with the file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "sandbox.h"
#include "sanitizer.h"

namespace {

using otp_test::read_all;
using otp_test::state_offset;
namespace fs = otp_test::fs;

constexpr std::uint64_t MIB = 1024 * 1024;

void set_authentication(const otp_test::SandboxPad& pad, bool on) {
    pad.box.write_file(
        pad.box.home / ".otp" / "otp.conf",
        otp_test::preferences_text(otp_test::pad_file(pad.box, pad.checksum).string()) +
            (on ? "authentication=yes\n" : ""));
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The tag as OpenSSL computes Poly1305 over data with the key given in hex.
std::string openssl_poly1305(const otp_test::Sandbox& box, const std::string& key_hex,
                             const std::string& data) {
    box.write_file("mac.in", data);
    const auto r = box.sh("openssl mac -macopt hexkey:" + key_hex + " -in mac.in Poly1305");
    std::string tag = r.out;
    for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
    return tag;
}

// Encrypts in.bin into out.asc, or through a FIFO of that name whose reader copies the
// bytes to out.asc; the result of otp.
otp_test::run_result encrypt_armored(const otp_test::SandboxPad& pad, bool fifo) {
    if (!fifo) return pad.box.run({"-f", "in.bin", pad.prefix(), "-a", "-o", "out.asc"});
    return pad.box.sh(
        "rm -f out.asc fifo && mkfifo fifo && { cat fifo > out.asc & } && \"$OTP\" -f in.bin " +
        pad.prefix() + " -a -o fifo; status=$?; wait; exit $status");
}

struct sized_case {
    std::uint64_t size;
    bool fifo;
};
// Lengths around a body line (48 bytes) and around the 1 MiB pieces the ciphertext is made in,
// whose lines do not end where a piece does.
const sized_case SIZES[] = {
    {1, false},  {47, true},        {48, false},          {49, false},
    {MIB, true}, {MIB + 31, false}, {3 * MIB + 17, true}, {2 * MIB - 1, false},
};

std::uint64_t total_of(bool tagged) {
    std::uint64_t total = 0;
    for (const sized_case& c : SIZES) total += c.size + (tagged ? 32 : 0);
    return total;
}

// Guards the body lines at the joins of pieces: a line cut where a piece ends, a byte of the
// last line lost or doubled, or padding put on a line that is not the last would differ.
TEST(StreamedArmor, BlockIsTheReferenceBlockForEverySizeIntoAFileOrAFifo) {
    otp_test::SandboxPad pad(32 + total_of(false) + 64);
    std::uint64_t offset = 32;
    for (const sized_case& c : SIZES) {
        SCOPED_TRACE(std::to_string(c.size) + (c.fifo ? " fifo" : " file"));
        const std::string input = otp_test::pad_content(c.size, static_cast<std::uint32_t>(c.size));
        pad.box.write_file("in.bin", input);
        const auto r = encrypt_armored(pad, c.fifo);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(read_all(pad.box.resolve("out.asc")) ==
                    otp_test::armor_for(pad.checksum, pad.content, offset, input));
        offset += c.size;
        EXPECT_EQ(state_offset(pad.box, pad.checksum), offset);
    }
}

// Guards the tag line that comes before the body: written in place once the body is done into
// a file, from a first pass into a FIFO. A tag over other bytes, a placeholder left in place, or
// a header whose length changed would differ from OpenSSL's tag and the reference block.
TEST(StreamedArmor, TaggedBlockCarriesTheTagOfItsWholeBodyIntoAFileOrAFifo) {
    otp_test::SandboxPad pad(32 + total_of(true) + 64);
    set_authentication(pad, true);
    std::uint64_t offset = 32;
    for (const sized_case& c : SIZES) {
        SCOPED_TRACE(std::to_string(c.size) + (c.fifo ? " fifo" : " file"));
        const std::string input = otp_test::pad_content(c.size, static_cast<std::uint32_t>(c.size));
        pad.box.write_file("in.bin", input);
        const auto r = encrypt_armored(pad, c.fifo);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string block = read_all(pad.box.resolve("out.asc"));
        const std::string offset_line = "Pad-Offset: " + std::to_string(offset) + "\n";
        const std::size_t tag_at = block.find(offset_line + "Pad-MAC: ");
        ASSERT_NE(tag_at, std::string::npos) << block.substr(0, 300);
        const std::size_t line_at = tag_at + offset_line.size();
        const std::size_t line_end = block.find('\n', line_at);
        const std::string tag = block.substr(line_at + 9, line_end - line_at - 9);
        std::string untagged = block;
        untagged.erase(line_at, line_end + 1 - line_at);
        EXPECT_TRUE(untagged == otp_test::armor_for(pad.checksum, pad.content, offset, input));
        const std::string ciphertext = otp_test::xor_with_pad(input, pad.content, offset);
        const std::string data = "otp-armor-mac-1" + otp_test::from_hex(pad.checksum) +
                                 otp_test::little_endian(offset, 8) +
                                 otp_test::little_endian(c.size, 8) + ciphertext;
        EXPECT_EQ(tag, openssl_poly1305(
                           pad.box, hex(std::string_view(pad.content).substr(offset + c.size, 32)),
                           data));
        const auto back = pad.box.run({"-d", "out.asc", "-o", "back.bin"});
        ASSERT_EQ(back.exit_code, 0) << back.out;
        EXPECT_TRUE(read_all(pad.box.resolve("back.bin")) == input);
        offset += c.size + 32;
        EXPECT_EQ(state_offset(pad.box, pad.checksum), offset);
    }
}

// Guards the fingerprint of a tagged block past the 16 MiB held in memory, taken as its
// ciphertext goes to the spool: reading the block notes the very message its encryption noted
// (a wrong fingerprint reads as another message on the same pad bytes, and is warned about).
TEST(StreamedArmor, TaggedBlockPastTheHeldPartIsReadAsTheMessageItsEncryptionNoted) {
    constexpr std::uint64_t size = 20 * MIB + 5;
    otp_test::SandboxPad pad(32 + size + 32 + 64);
    set_authentication(pad, true);
    const std::string input = otp_test::pad_content(size, 11);
    pad.box.write_file("in.bin", input);
    ASSERT_EQ(encrypt_armored(pad, false).exit_code, 0);
    for (const char* out : {"back.bin", "again.bin"}) {
        SCOPED_TRACE(out);
        const auto back = pad.box.run({"-d", "out.asc", "-o", out});
        EXPECT_EQ(back.exit_code, 0);
        EXPECT_EQ(back.err, std::string("File decrypted successfully: ") + out +
                                "\nNote: ASCII format does not preserve original "
                                "filename/permissions\n");
        EXPECT_TRUE(read_all(pad.box.resolve(out)) == input);
    }
}

// Peak memory of a shell command line and every process it waited for, taken by the
// peak-memory driver (wait4 in a freshly executed process, out of the test binary's reach).
long peak_kib(const otp_test::Sandbox& box, const std::string& command_line, int& status) {
    const fs::path result = box.work / ".peak_rss";
    status = box.run_binary(OTP_PEAK_RSS_DRIVER, {result.string(), "/bin/sh", "-c", command_line})
                 .exit_code;
    long kib = 0;
    std::ifstream in(result);
    in >> kib;
    return kib;
}

// Bounds well below the file's 64 MiB, with room for the buffers each side keeps.
constexpr long ENCRYPT_BOUND_KIB = 16 * 1024;
constexpr long DECRYPT_BOUND_KIB = 32 * 1024;

// Guards against holding the file: the old code kept the whole ciphertext and the whole block
// in memory (about 245 MB for these 64 MiB) and wrote the block only at the end.
TEST(StreamedArmor, SixtyFourMebibyteFileEncryptsAndDecryptsInConstantMemory) {
#ifdef OTP_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's own memory would be measured; the release build checks it";
#endif
    constexpr std::uint64_t size = 64 * MIB;
    otp_test::SandboxPad pad(32 + 3 * (size + 32) + 64);
    pad.box.write_file("in.bin", otp_test::pad_content(size, 5));
    for (const bool tagged : {false, true}) {
        SCOPED_TRACE(tagged ? "tagged" : "untagged");
        set_authentication(pad, tagged);
        int status = -1;
        const long encrypted = peak_kib(
            pad.box, "\"$OTP\" -f in.bin " + pad.prefix() + " -a -o in.otp.asc >enc.txt 2>&1",
            status);
        ASSERT_EQ(status, 0) << pad.box.read_file("enc.txt");
        const long decrypted =
            peak_kib(pad.box, "\"$OTP\" -d in.otp.asc -o back.bin >dec.txt 2>&1", status);
        ASSERT_EQ(status, 0) << pad.box.read_file("dec.txt");
        EXPECT_EQ(pad.box.sh("cmp in.bin back.bin").exit_code, 0);
        EXPECT_LT(encrypted, ENCRYPT_BOUND_KIB);
        EXPECT_LT(decrypted, DECRYPT_BOUND_KIB);
    }
    // The two passes into a FIFO hold no more.
    int status = -1;
    const long streamed =
        peak_kib(pad.box,
                 "mkfifo fifo && { cat fifo > fifo.asc & } && \"$OTP\" -f in.bin " + pad.prefix() +
                     " -a -o fifo >enc.txt 2>&1; s=$?; wait; exit $s",
                 status);
    ASSERT_EQ(status, 0) << pad.box.read_file("enc.txt");
    EXPECT_LT(streamed, ENCRYPT_BOUND_KIB);
    EXPECT_EQ(pad.box.run({"-d", "fifo.asc", "-o", "fifo.bin"}).exit_code, 0);
    EXPECT_EQ(pad.box.sh("cmp in.bin fifo.bin").exit_code, 0);
}

}  // namespace
