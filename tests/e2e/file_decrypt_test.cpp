// File decryption from the command line: round trips of both formats, the format told by
// content alone, restored permissions, the state left alone, and failures that leave nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "menu_screen.h"
#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::directory_entries;
using otp_test::mode_of;
using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::read_all;
using otp_test::set_default_pad;
using otp_test::state_file;

// One pad serves all the encryptions of a test. The largest use is the round trip, whose nine
// cases add up to 611294 bytes of the 1048576 here.
constexpr std::size_t PAD_SIZE = 1 << 20;

// The size is that of the plaintext, not of the encrypted file. The tests expect this report on
// standard error.
std::string binary_success(std::size_t size, const std::string& output) {
    return "Decrypting binary file...\nFile size: " + std::to_string(size) +
           " bytes\nFile decrypted successfully: " + output +
           "\nRestored permissions and metadata\n";
}

std::string ascii_success(const std::string& output) {
    return "File decrypted successfully: " + output +
           "\nNote: ASCII format does not preserve original filename/permissions\n";
}

struct OnePad : otp_test::SandboxPad {
    OnePad() : SandboxPad(PAD_SIZE, 9) {}
    // Encrypts content written to name into encrypted; the run must succeed.
    void encrypt(const std::string& name, const std::string& content, const std::string& encrypted,
                 bool ascii = false, unsigned mode = 0644) const {
        // The mode is set on the input file because the binary format stores it and decryption
        // brings it back.
        box.write_file(name, content, mode);
        std::vector<std::string> args = {"-f", name, prefix(), "-o", encrypted};
        if (ascii) args.push_back("-a");
        const auto r = box.run(args);
        // A failed ASSERT leaves just this function, so the calling test goes on and fails again
        // at its own checks.
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
};

TEST(FileDecrypt, BothFormatsRoundTripByteForByte) {
    const struct {
        // The binary sizes include one byte below, exactly at and one byte above 65536, where
        // reading in blocks could lose or repeat a byte.
        std::size_t size;
        bool ascii;
    } cases[] = {{1, false}, {65535, false}, {65536, false}, {65537, false},    {300001, false},
                 {1, true},  {6141, true},   {6142, true},   {100 * 1024, true}};
    OnePad p;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.ascii ? " ascii" : " binary"));
        // The content depends on the size, so the out.bin left by the case before cannot pass for
        // the new result. That file is not removed between cases: a name given with -o may replace
        // an existing file.
        const std::string plain = pad_content(c.size, static_cast<std::uint32_t>(c.size));
        p.encrypt("in.bin", plain, "enc", c.ascii);
        const auto r = p.box.run({"-d", "enc", "-o", "out.bin"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, c.ascii ? ascii_success("out.bin") : binary_success(c.size, "out.bin"));
        EXPECT_EQ(read_all(p.box.work / "out.bin"), plain);
    }
}

// Guards against a second decryption without -o replacing the first one's decrypted.bin.
TEST(FileDecrypt, WithoutOutputNameWritesDecryptedBinHereButNeverOverAFile) {
    OnePad p;
    // The encrypted file lies in a subdirectory to show that the result goes to the current
    // directory and not beside its input.
    fs::create_directory(p.box.work / "sub");
    p.encrypt("in.bin", "fresh plaintext", "sub/in.otp");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-d", "sub/in.otp"}, {"decrypt", "sub/in.otp"}}) {
        // The round before left a file of this name, which would make the first run of this round
        // fail.
        fs::remove(p.box.work / "decrypted.bin");
        auto r = p.box.run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, binary_success(15, "decrypted.bin"));
        EXPECT_EQ(read_all(p.box.work / "decrypted.bin"), "fresh plaintext");
        EXPECT_EQ(mode_of(p.box.work / "decrypted.bin"), 0644u);
        // The older file differs in content from the plaintext, so a replacement would show.
        p.box.write_file("decrypted.bin", "an older file of that name", 0600);
        r = p.box.run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(
            r.err,
            "Decrypting binary file...\nFile size: 15 bytes\n"
            "Error: Output file decrypted.bin already exists (choose another name with -o)\n");
        EXPECT_EQ(read_all(p.box.work / "decrypted.bin"), "an older file of that name");
        // Neither the successful run nor the refused one may leave a file beside the input.
        EXPECT_EQ(directory_entries(p.box.work / "sub"), std::vector<std::string>{"in.otp"});
    }
}

// Guards against a message making a file others may write: the stored permissions pass
// through the user's file-creation mask, and special bits never come back.
TEST(FileDecrypt, PermissionsComeBackThroughTheUmaskButNeverSpecialBits) {
    // The second number is the first without its set-user, set-group and sticky bits: 04755 comes
    // back as 0755.
    const struct {
        unsigned mode;
        unsigned restored;
    } modes[] = {{0755, 0755},  {0600, 0600},  {0444, 0444},  {0666, 0666},
                 {04755, 0755}, {02750, 0750}, {01777, 0777}};
    OnePad p;
    for (const auto& m : modes) {
        p.encrypt("in.bin", "mode test", "in.otp", false, m.mode);
        // The header keeps the mode word as the file status gave it.
        const std::string header = read_all(p.box.work / "in.otp").substr(46, 4);
        // The four bytes are stored low byte first. Each is made unsigned before it is shifted,
        // because a negative char would set all the higher bits.
        const unsigned stored = static_cast<unsigned char>(header[0]) |
                                static_cast<unsigned char>(header[1]) << 8 |
                                static_cast<unsigned char>(header[2]) << 16 |
                                static_cast<unsigned char>(header[3]) << 24;
        // 0100000 marks a regular file in the status word, so mode 04755 is stored as 0104755. The
        // special bits are thus in the header and are dropped only on decryption.
        EXPECT_EQ(stored, 0100000u | m.mode);
        // Each mask is given twice: as a number for the calculation below and as octal digits for
        // the shell.
        const std::pair<unsigned, std::string> masks[] = {{0, "000"}, {022, "022"}, {077, "077"}};
        for (const auto& [mask, octal] : masks) {
            SCOPED_TRACE(std::to_string(m.mode) + " under umask " + octal);
            // Without an old file, the mode found below can only come from this run.
            fs::remove(p.box.work / "out.bin");
            // The mask is set in a shell that the program then replaces, so the program inherits
            // it and the test process keeps its own.
            const auto r = p.box.sh("umask " + octal + "; exec \"$OTP\" -d in.otp -o out.bin");
            EXPECT_EQ(r.exit_code, 0);
            // The mask takes bits away and adds none: 0666 under 022 gives 0644, and 0755 under
            // 077 gives 0700.
            EXPECT_EQ(mode_of(p.box.work / "out.bin"), m.restored & ~mask);
            EXPECT_EQ(read_all(p.box.work / "out.bin"), "mode test");
        }
    }
}

TEST(FileDecrypt, DecryptionNeverTouchesStateOrPad) {
    OnePad p;
    p.encrypt("a.bin", "binary one", "a.otp");
    p.encrypt("b.bin", "armored one", "b.otp.asc", true);
    // Both snapshots are taken after the encryptions, since those move the offset on.
    const std::string state = read_all(state_file(p.box, p.checksum));
    const std::string pad = read_all(pad_file(p.box, p.checksum));
    // The second round shows that a message can be opened again, because decryption uses up no pad
    // bytes.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(p.box.run({"-d", "a.otp", "-o", "a.out"}).exit_code, 0);
        EXPECT_EQ(p.box.run({"-d", "b.otp.asc", "-o", "b.out"}).exit_code, 0);
        EXPECT_EQ(read_all(p.box.work / "a.out"), "binary one");
        EXPECT_EQ(read_all(p.box.work / "b.out"), "armored one");
        EXPECT_EQ(read_all(state_file(p.box, p.checksum)), state);
        EXPECT_EQ(read_all(pad_file(p.box, p.checksum)), pad);
    }
}

// The first four bytes decide; the name plays no part.
TEST(FileDecrypt, FormatIsToldByContentAlone) {
    OnePad p;
    // The names are swapped on purpose: a binary file is called .txt and an armored one .otp, so a
    // choice by name would go wrong in both cases.
    p.encrypt("one", "binary under a text name", "notes.txt");
    p.encrypt("two", "armor under a binary name", "two.otp", true);
    auto r = p.box.run({"-d", "notes.txt", "-o", "one.out"});
    EXPECT_EQ(r.err, binary_success(24, "one.out"));
    EXPECT_EQ(read_all(p.box.work / "one.out"), "binary under a text name");
    r = p.box.run({"-d", "two.otp", "-o", "two.out"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, ascii_success("two.out"));
    EXPECT_EQ(read_all(p.box.work / "two.out"), "armor under a binary name");
}

// Guards against the encrypted file being replaced by its own plaintext when named as the
// output.
TEST(FileDecrypt, OutputNamedLikeTheInputIsRefused) {
    OnePad p;
    p.encrypt("in.bin", "back in place", "in.otp");
    // The encrypted bytes are kept for comparison, as a refusal that came after the output was
    // opened could already have emptied the file.
    const std::string encrypted = read_all(p.box.work / "in.otp");
    const auto r = p.box.run({"-d", "in.otp", "-o", "in.otp"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Decrypting binary file...\nFile size: 13 bytes\n"
              "Error: Output file in.otp is the input file\n");
    EXPECT_EQ(read_all(p.box.work / "in.otp"), encrypted);
    // The full listing also shows that no temporary file is left behind.
    EXPECT_EQ(directory_entries(p.box.work),
              (std::vector<std::string>{"in.bin", "in.otp", "pads"}));
}

// A header cut at every length is among the hostile inputs, refused on every channel.
TEST(FileDecrypt, ShortOrMissingFilesAreReported) {
    OnePad p;
    p.encrypt("in.bin", "some data", "whole.otp");
    const std::string whole = read_all(p.box.work / "whole.otp");
    // Only the last byte is missing, so the header is complete and the size of 9 bytes is still
    // reported before the data turns out to be too short.
    p.box.write_file("cut.otp", whole.substr(0, whole.size() - 1));
    auto r = p.box.run({"-d", "cut.otp", "-o", "out"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Decrypting binary file...\nFile size: 9 bytes\nError: Cannot read encrypted data\n");
    r = p.box.run({"-d", "missing.otp"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Input file missing.otp not found\n");
    // Neither failure may leave an output file, not even a partly written one.
    EXPECT_EQ(directory_entries(p.box.work),
              (std::vector<std::string>{"cut.otp", "in.bin", "pads", "whole.otp"}));
}

// Guards against the closing pause of the menus in command-line mode: on a terminal the
// command waited for Enter at a cleared screen.
TEST(FileDecrypt, OnATerminalTheCommandEndsAfterItsReport) {
    OnePad p;
    p.encrypt("in.bin", "on a terminal", "in.otp");
    otp_test::PtySession s(p.box, {"-d", "in.otp", "-o", "out.bin"});
    // No key is sent before this wait, so a command that paused for Enter would not end here.
    EXPECT_EQ(s.wait_exit(), 0);
    // The comparison covers everything printed, so a pause prompt or the codes that clear a screen
    // would make it fail. The carriage returns come from the terminal.
    EXPECT_EQ(s.output(),
              "Decrypting binary file...\r\nFile size: 13 bytes\r\n"
              "File decrypted successfully: out.bin\r\nRestored permissions and metadata\r\n");
    EXPECT_EQ(read_all(p.box.work / "out.bin"), "on a terminal");
}

}  // namespace
