// Reading binary encrypted files: hostile headers and bodies each end with their one error
// and no output; well-formed files of any version decrypt.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "crypto.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::from_hex;
using otp_test::little_endian;
using otp_test::read_all;

// Used for sizes and offsets at the very top of the 64-bit range, where adding to them wraps
// round.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
// Small enough that an offset just below, at or past the pad's end is easy to build.
constexpr std::size_t PAD_SIZE = 1024;

// The defaults describe a well-formed file, so a test changes one field and knows that this field
// alone causes the outcome.
struct header_fields {
    // The explicit length keeps the closing zero byte, at which a string built from the bare
    // literal would stop.
    std::string magic = std::string("OTP\0", 4);
    std::uint16_t version = 1;
    std::uint64_t offset = 32;
    std::uint32_t mode = 0100600;
    // Kept apart from the body so that a header can claim a size the body does not have.
    std::optional<std::uint64_t> size;  // nullopt: the body's length
};

header_fields magic_of(const std::string& magic) {
    header_fields f;
    f.magic = magic;
    return f;
}
header_fields size_of(std::uint64_t size) {
    header_fields f;
    f.size = size;
    return f;
}
header_fields offset_of(std::uint64_t offset) {
    header_fields f;
    f.offset = offset;
    return f;
}

// Provides one pad, stored under its checksum and also kept in memory, so that encrypted() can
// build matching files without going through the program's own encryption.
class BinaryFileReader : public otp_test::PadDirFixture {
   protected:
    std::string pad = otp_test::pad_content(PAD_SIZE, 11);
    std::string checksum;

    void SetUp() override {
        PadDirFixture::SetUp();
        checksum = otp_test::checksum_of("ab12");
        add_file(checksum + ".pad", pad);
        feed_stdin("");
    }

    std::string encrypted(const std::string& plain, const header_fields& f) const {
        std::string body = plain;
        // Stops at the pad's end, so an offset past it builds a file without indexing outside pad;
        // the remaining bytes stay plain. With offset 1021 and "data", three bytes are combined
        // with the pad and the fourth is not.
        for (std::size_t i = 0; i < plain.size() && f.offset + i < pad.size(); ++i)
            body[i] = static_cast<char>(plain[i] ^ pad[f.offset + i]);
        // Fixed little-endian layout: 4 bytes of magic, 2 of version, 32 of checksum, 8 of offset,
        // 4 of mode and 8 of size, 58 in all, then the body.
        return f.magic + little_endian(f.version, 2) + from_hex(checksum) +
               little_endian(f.offset, 8) + little_endian(f.mode, 4) +
               little_endian(f.size.value_or(plain.size()), 8) + body;
    }

    // Runs the reader on bytes written to in.otp; stdout in out.
    int decrypt(const std::string& bytes, std::string& out) const {
        otp_test::write_all(root / "in.otp", bytes);
        unique_fd fd(::open((root / "in.otp").c_str(), O_RDONLY));
        testing::internal::CaptureStdout();
        // The reader takes over the descriptor. "out.bin" is a relative name and the tests look
        // for it under root, so root has to be the working directory.
        const int rc = decrypt_binary_file(std::move(fd), "out.bin");
        out = testing::internal::GetCapturedStdout();
        return rc;
    }
};

TEST_F(BinaryFileReader, EveryCutInsideTheHeaderIsReported) {
    const std::string whole = encrypted("data", header_fields{});
    // Runs from an empty file up to 57 bytes, where only the last byte of the size field is
    // absent.
    for (std::size_t length = 0; length < 58; ++length) {
        std::string out;
        EXPECT_EQ(decrypt(whole.substr(0, length), out), 1) << length;
        EXPECT_EQ(out, "Error: Cannot read binary header\n") << length;
        EXPECT_FALSE(fs::exists(root / "out.bin")) << length;
    }
}

TEST_F(BinaryFileReader, HostileFieldsEndWithTheirError) {
    const std::string head = "Decrypting binary file...\n";
    // The expected text shows how far the reader got. A wrong magic ends it before the first
    // message, whereas size and offset are found wanting only after the size is printed.
    // StretchPastThePadEnd needs bytes 1021 to 1024 of a pad whose last index is 1023.
    // OffsetPlusSizeOverflows adds 4 to MAX - 1, which wraps to 2, so comparing the plain sum with
    // the pad's length would let it through.
    const struct {
        const char* name;
        header_fields fields;
        std::string plain;
        std::string out;
    } cases[] = {
        {"WrongMagic", magic_of("OTP1"), "data", "Error: Invalid binary format\n"},
        {"BodyCutShort", size_of(5), "data",
         head + "File size: 5 bytes\nError: Cannot read encrypted data\n"},
        {"SizeTwoToThe40", size_of(std::uint64_t{1} << 40), "data",
         head + "File size: 1099511627776 bytes\nError: Cannot read encrypted data\n"},
        {"SizeTwoToThe63", size_of(std::uint64_t{1} << 63), "data",
         head + "File size: 9223372036854775808 bytes\nError: Cannot read encrypted data\n"},
        {"SizeAllOnes", size_of(MAX), "data",
         head + "File size: 18446744073709551615 bytes\nError: Cannot read encrypted data\n"},
        {"StretchPastThePadEnd", offset_of(PAD_SIZE - 3), "data",
         head + "File size: 4 bytes\nError: Cannot read pad data\n"},
        {"OffsetPastThePadEnd", offset_of(PAD_SIZE + 1), "data",
         head + "File size: 4 bytes\nError: Cannot read pad data\n"},
        {"OffsetTwoToThe63", offset_of(std::uint64_t{1} << 63), "data",
         head + "File size: 4 bytes\nError: Cannot read pad data\n"},
        {"OffsetPlusSizeOverflows", offset_of(MAX - 1), "data",
         head + "File size: 4 bytes\nError: Cannot read pad data\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(decrypt(encrypted(c.plain, c.fields), out), 1);
        EXPECT_EQ(out, c.out);
        EXPECT_FALSE(fs::exists(root / "out.bin"));
    }
}

TEST_F(BinaryFileReader, AnyVersionAndTrailingBytesAreAccepted) {
    const struct {
        const char* name;
        std::uint16_t version;
        std::string trailer;
    } cases[] = {{"Version1", 1, ""},
                 {"Version2", 2, ""},
                 {"Version65535", 65535, ""},
                 {"TrailingBytes", 1, "ignored tail"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Output left by the round before could otherwise pass for this round's.
        fs::remove(root / "out.bin");
        std::string out;
        header_fields f;
        f.version = c.version;
        // The trailer is added after the header was built, so the size field still says 10 and the
        // reader must stop there.
        EXPECT_EQ(decrypt(encrypted("plain text", f) + c.trailer, out), 0);
        EXPECT_EQ(out,
                  "Decrypting binary file...\nFile size: 10 bytes\n"
                  "File decrypted successfully: out.bin\nRestored permissions and metadata\n");
        EXPECT_EQ(read_all(root / "out.bin"), "plain text");
    }
}

// The offset is taken as given, reserved area included.
TEST_F(BinaryFileReader, OffsetZeroUsesTheReservedBytes) {
    std::string out;
    header_fields f;
    f.offset = 0;
    EXPECT_EQ(decrypt(encrypted("early", f), out), 0);
    EXPECT_EQ(read_all(root / "out.bin"), "early");
}

TEST_F(BinaryFileReader, MissingPadIsNamed) {
    // Only the file goes; encrypted() works from the copy in memory and can still name this pad's
    // checksum in the header.
    fs::remove(pads / (checksum + ".pad"));
    std::string out;
    EXPECT_EQ(decrypt(encrypted("data", header_fields{}), out), 1);
    const std::string expected_start =
        "Decrypting binary file...\nFile size: 4 bytes\n"
        "Error: Required pad not found: " +
        checksum + "\nAvailable pads:\n";
    // Compares just the start, leaving open what the list of available pads prints after its
    // heading.
    EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
    EXPECT_FALSE(fs::exists(root / "out.bin"));
}

}  // namespace
