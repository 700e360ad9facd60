// Reading binary encrypted files: what the format check cannot hand over is still refused;
// well-formed files of any version decrypt.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "ops/decrypt.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::from_hex;
using otp_test::little_endian;
using otp_test::read_all;

constexpr std::size_t PAD_SIZE = 1024;

struct header_fields {
    std::string magic = std::string("OTP\0", 4);
    std::uint16_t version = 1;
    std::uint64_t offset = 32;
    std::uint32_t mode = 0100600;
    std::optional<std::uint64_t> size;  // nullopt: the body's length
};

header_fields magic_of(const std::string& magic) {
    header_fields f;
    f.magic = magic;
    return f;
}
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
        for (std::size_t i = 0; i < plain.size() && f.offset + i < pad.size(); ++i)
            body[i] = static_cast<char>(plain[i] ^ pad[f.offset + i]);
        return f.magic + little_endian(f.version, 2) + from_hex(checksum) +
               little_endian(f.offset, 8) + little_endian(f.mode, 4) +
               little_endian(f.size.value_or(plain.size()), 8) + body;
    }

    // Runs the reader on bytes written to in.otp; stdout in out.
    int decrypt(const std::string& bytes, std::string& out) const {
        otp_test::write_all(root / "in.otp", bytes);
        unique_fd fd(::open((root / "in.otp").c_str(), O_RDONLY));
        testing::internal::CaptureStdout();
        const int rc = decrypt_binary_file(std::move(fd), "out.bin");
        out = testing::internal::GetCapturedStdout();
        return rc;
    }
};

// Hostile sizes, offsets and headers cut at 4 bytes or more are refused through the program
// in hostile_input_test; here are only the inputs its format check never lets through to the
// reader, which must still refuse them on its own.
TEST_F(BinaryFileReader, InputsThatNeverPassTheFormatCheckAreStillRefused) {
    const std::string whole = encrypted("data", header_fields{});
    const struct {
        const char* name;
        std::string bytes;
        std::string out;
    } cases[] = {
        {"Empty", "", "Error: Cannot read binary header\n"},
        {"CutTo1", whole.substr(0, 1), "Error: Cannot read binary header\n"},
        {"CutTo2", whole.substr(0, 2), "Error: Cannot read binary header\n"},
        {"CutTo3", whole.substr(0, 3), "Error: Cannot read binary header\n"},
        {"WrongMagic", encrypted("data", magic_of("OTP1")), "Error: Invalid binary format\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(decrypt(c.bytes, out), 1);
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
        fs::remove(root / "out.bin");
        std::string out;
        header_fields f;
        f.version = c.version;
        EXPECT_EQ(decrypt(encrypted("plain text", f) + c.trailer, out), 0);
        EXPECT_EQ(out,
                  "Decrypting binary file...\nFile size: 10 bytes\n"
                  "File decrypted successfully: out.bin\nRestored permissions and metadata\n");
        EXPECT_EQ(read_all(root / "out.bin"), "plain text");
    }
}

// Guards against a forged header reading the reserved area: an offset below 32 is refused
// before anything is decrypted; 32, the first byte a message can use, decrypts.
TEST_F(BinaryFileReader, OffsetInsideTheReservedAreaIsRefused) {
    const struct {
        std::uint64_t offset;
        int result;
        std::string out;
    } cases[] = {
        {0, 1, "Error: Invalid Pad-Offset: 0\n"},
        {1, 1, "Error: Invalid Pad-Offset: 1\n"},
        {31, 1, "Error: Invalid Pad-Offset: 31\n"},
        {32, 0,
         "Decrypting binary file...\nFile size: 5 bytes\n"
         "File decrypted successfully: out.bin\nRestored permissions and metadata\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        fs::remove(root / "out.bin");
        std::string out;
        header_fields f;
        f.offset = c.offset;
        EXPECT_EQ(decrypt(encrypted("early", f), out), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(fs::exists(root / "out.bin"), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(read_all(root / "out.bin"), "early");
        }
    }
}

TEST_F(BinaryFileReader, MissingPadIsNamed) {
    fs::remove(pads / (checksum + ".pad"));
    std::string out;
    EXPECT_EQ(decrypt(encrypted("data", header_fields{}), out), 1);
    const std::string expected_start =
        "Decrypting binary file...\nFile size: 4 bytes\n"
        "Error: Required pad not found: " +
        checksum + "\nAvailable pads:\n";
    EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
    EXPECT_FALSE(fs::exists(root / "out.bin"));
}

}  // namespace
