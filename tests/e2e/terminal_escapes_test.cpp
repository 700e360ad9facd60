// Text from outside the program never reaches the terminal as escape sequences: names and
// header values are printed with their control bytes spelled \xHH, pipe or terminal.
#include <gtest/gtest.h>

#include <string>

#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::SandboxPad;

// Output with the program's own underlining taken out; an ESC left is one that came in.
std::string without_own_sequences(std::string text) {
    for (const std::string own : {"\033[4m", "\033[0m"})
        for (auto at = text.find(own); at != std::string::npos; at = text.find(own))
            text.erase(at, own.size());
    return text;
}

// The header value once went out raw: a title change and a screen clear on the user's terminal.
TEST(TerminalEscapes, PadChecksumOfAPipedBlockIsShownEscaped) {
    SandboxPad p(4096);
    const std::string block =
        "-----BEGIN OTP MESSAGE-----\nVersion: v0.3.16\n"
        "Pad-ChkSum: \033]0;PWNED\007\033[2J\nPad-Offset: 32\n\nQUJD\n"
        "-----END OTP MESSAGE-----\n";
    const auto r = p.box.run({"-d"}, block);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE((r.out + r.err).find("Error: Required pad not found: \\x1b]0;PWNED\\x07\\x1b[2J\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(without_own_sequences(r.out + r.err).find('\033'), std::string::npos);
}

// A pad file named with escapes once cleared the screen when the pads were listed.
TEST(TerminalEscapes, PadFileNameInTheTableIsShownEscaped) {
    SandboxPad p(4096);
    const std::string name = "\033[2J\033[H" + std::string(57, 'a') + ".pad";
    ASSERT_EQ(name.size(), 68u);
    p.box.write_file(p.box.pads_dir() / name, "x", 0400);
    const auto r = p.box.run({"-l"}, "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(without_own_sequences(r.out).find("\\x1b[2J\\x1b[Ha"), std::string::npos) << r.out;
    EXPECT_EQ(without_own_sequences(r.out + r.err).find('\033'), std::string::npos) << r.out;
}

// An output name with an OSC sequence was echoed raw in the closing line; the plaintext
// written into the file stays byte for byte, escapes included.
TEST(TerminalEscapes, DecryptedFileNameIsShownEscapedAndItsContentKept) {
    SandboxPad p(4096);
    const std::string plaintext = "data \033[2J stays \x9b as it was";
    p.box.write_file("in.bin", plaintext);
    ASSERT_EQ(p.box.run({"-f", "in.bin", p.prefix(), "-o", "in.otp"}).exit_code, 0);
    const std::string output = "out\033]0;X\007\xc2\x9b\xe2\x9c\x93.bin";
    const auto r = p.box.run({"-d", "in.otp", "-o", output});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(
        r.err.find("File decrypted successfully: out\\x1b]0;X\\x07\\xc2\\x9b\xe2\x9c\x93.bin\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
    EXPECT_EQ(p.box.read_file(output), plaintext);
}

}  // namespace
