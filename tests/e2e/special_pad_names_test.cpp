// Special files (a FIFO, a directory) where a pad is expected, with names and a pads directory
// path holding control bytes: each is refused by name, at once, and no raw control byte of
// those names reaches the terminal, whatever the command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::Sandbox;

// A pads drive whose mount directory would clear the screen, retitle the window and ring the
// bell: the pads directory of every run.
const std::string HOSTILE_DRIVE = "/mnt/OTP\x1b[2J\x1b]0;owned\x07\x01\r";
// 68 characters with ".pad", as a pad file name is: found by the prefix "ab".
const std::string HOSTILE_PAD = "ab\x1b[31m\x08\x7f" + std::string(55, 'c') + ".pad";
const std::string HOSTILE_PAD_2 = "ab\x1b[32m\x08\x7f" + std::string(55, 'c') + ".pad";
// A well-formed name, so a message's checksum leads to it.
const std::string VALID = std::string(60, 'e') + "abcd";

enum class special { FIFO, DIRECTORY };

void make_special(const fs::path& path, special kind) {
    if (kind == special::FIFO)
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else
        fs::create_directory(path);
}

// Every byte below 0x20 but the line feed, raw.
std::string raw_controls(const std::string& text) {
    std::string found;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') found += c;
    return found;
}

// Guards against printing a special pad file's name or path raw: "Error: Not a regular file:
// %s" and the list of matches wrote the name's escape sequences to the terminal as they were.
TEST(SpecialPadNames, ControlBytesInTheNameOrThePathNeverReachTheTerminal) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string expected;  // a piece of the output, with the bytes escaped
    } runs[] = {
        {"text encryption of a hostile name", {"-e", "ab", "hi"}, "Error: Not a regular file: "},
        {"file encryption of a hostile name", {"-f", "in.txt", "ab", "-o", "out.otp"},
         "Error: Not a regular file: "},
        {"text encryption of a valid name", {"-e", "eee", "hi"}, "Error: Not a regular file: "},
        {"message decryption", {"-d", "MESSAGE"}, "Error: Not a regular file: "},
        {"armored file decryption", {"-d", "msg.otp.asc", "-o", "out.txt"},
         "Error: Not a regular file: "},
        {"binary file decryption", {"-d", "msg.otp", "-o", "out.bin"},
         "Error: Not a regular file: "},
        {"two hostile names match", {"-e", "ab", "hi"}, "Multiple matches found for 'ab':"},
    };
    if (!Sandbox::has_private_mounts()) GTEST_SKIP() << "a pads drive needs private mounts";
    for (const special kind : {special::FIFO, special::DIRECTORY})
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(run.label) +
                         (kind == special::FIFO ? " (FIFO)" : " (directory)"));
            Sandbox box;
            const fs::path dir = box.work;
            const fs::path pads = box.add_drive(HOSTILE_DRIVE);
            make_special(pads / HOSTILE_PAD, kind);
            make_special(pads / (VALID + ".pad"), kind);
            if (std::string(run.label).starts_with("two")) make_special(pads / HOSTILE_PAD_2, kind);
            otp_test::write_all(dir / "in.txt", "secret");
            const std::string armor = otp_test::reference_armor(VALID, 32, "ciphertext");
            otp_test::write_all(dir / "msg.otp.asc", armor);
            // A binary header naming the pad: magic, version, checksum, offset 32, mode, size 4.
            otp_test::write_all(dir / "msg.otp",
                                std::string("OTP\0", 4) + otp_test::little_endian(1, 2) +
                                    otp_test::from_hex(VALID) + otp_test::little_endian(32, 8) +
                                    otp_test::little_endian(0644, 4) +
                                    otp_test::little_endian(4, 8) + "abcd");
            otp_test::set_default_pad(box, std::nullopt);
            std::string command = "exec \"$OTP\"";
            for (const std::string& a : run.args)
                command += " '" + (a == "MESSAGE" ? armor : a) + "'";
            const otp_test::run_result r = box.sh(command);
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_EQ(raw_controls(r.out), "") << r.out;
            EXPECT_EQ(raw_controls(r.err), "") << r.err;
            EXPECT_NE((r.out + r.err).find(run.expected), std::string::npos) << r.out << r.err;
            EXPECT_NE((r.out + r.err).find("\\x1b"), std::string::npos) << r.out << r.err;
        }
}

}  // namespace
