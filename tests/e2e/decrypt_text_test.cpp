// Decryption of armor blocks: from an argument, a pipe, a terminal and an armored file, in
// every mode; the state file moves only past a block's bytes beyond it, never back. Hostile blocks are refused in hostile_input_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::PtySession;
using otp_test::read_all;
using otp_test::set_default_pad;
using otp_test::state_file;
namespace fs = otp_test::fs;

// Leaves room for the furthest stretch a block takes here: 100 KiB from offset 64 ends at 102464,
// well inside the 204800 bytes.
constexpr std::size_t PAD_SIZE = 200 * 1024;

// Replaces each occurrence of from. An empty from must not be passed: it would match at every
// position and the loop would never end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Stepping over the inserted text keeps a replacement that contains from itself from being
    // matched again. The bad base64 case below relies on it: it swaps "Pad-Offset: 32\n\n" for the
    // same text plus "*".
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// What the driver prints once an armored file is decrypted into output.
std::string armored_file_report(const std::string& output) {
    return "File decrypted successfully: " + output +
           "\nNote: ASCII format does not preserve original filename/permissions\nresult=0\n";
}

// The pad is the default one.
struct OnePad : otp_test::SandboxPad {
    // Runs once the base class has made the sandbox and the pad, so this is the state file as it
    // stood before a test ran anything.
    std::string state_before = read_all(state_file(box, checksum));

    OnePad() : SandboxPad(PAD_SIZE, 7, 500) {
        // The first test runs "-e" without naming a pad, which only works once a default is set.
        set_default_pad(box, pad_file(box, checksum).string());
    }
    // Builds the armor from the pad bytes held in memory, without running a program in the
    // sandbox, so making a block leaves the state file alone. Any offset can be asked for, even
    // one inside the first 32 bytes, and blocks made after tamper() still use the unchanged
    // content.
    std::string block(std::string_view plaintext, std::uint64_t offset = 32) const {
        return otp_test::armor_for(checksum, content, offset, plaintext);
    }
    // Changes the pad's last byte: its checksum no longer matches its name, while the
    // stretches that blocks here use stay as they were.
    void tamper() const {
        const fs::path path = pad_file(box, checksum);
        std::string bytes = content;
        // XOR with a non-zero value changes the byte whatever it was. Only the copy is altered, so
        // content keeps the original pad.
        bytes.back() = static_cast<char>(bytes.back() ^ 0x55);
        // The pad file has to be writable while it is rewritten; the last call makes it read-only
        // for its owner again.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        otp_test::write_all(path, bytes, 0400);
        fs::permissions(path, fs::perms::owner_read);
    }
    // Compares the whole file, so it fits only tests whose blocks end at or before the offset the
    // pad started with.
    void expect_state_untouched() const {
        EXPECT_EQ(read_all(state_file(box, checksum)), state_before);
    }
    // A block read past the state offset moves it past the block's bytes: a reply never
    // takes bytes the partner used.
    void expect_state_at(std::uint64_t offset) const {
        EXPECT_EQ(read_all(state_file(box, checksum)), otp_test::state_record(offset));
    }
};

TEST(DecryptText, EncryptedTextComesBackByteForByteFromEveryBlockRow) {
    // The explicit length 10 keeps the nul and what follows it (3 + 1 + 6 bytes); without it the
    // string would stop at "nul".
    const std::string plaintexts[] = {
        "hello",
        "two\nlines\n\nand a gap",
        std::string("nul\0inside", 10),
        "tabs\tand \r carriage returns",
        "h\xc3\xa9llo \xe2\x9c\x93",
        std::string(4095, 'z'),
    };
    for (const auto& plaintext : plaintexts) {
        OnePad pad;
        auto encrypted = pad.box.run({"-e"}, plaintext);
        ASSERT_EQ(encrypted.exit_code, 0);
        const std::string block = encrypted.out;
        // Taken after encrypting, which has already moved the offset to the end of this message.
        // Decrypting the same message reaches no further, so each row must find the file
        // unchanged.
        const std::string state = read_all(state_file(pad.box, pad.checksum));
        const struct {
            std::vector<std::string> args;
            std::string input;
        } rows[] = {
            {{"-d", block}, ""},
            {{"decrypt", block}, ""},
            {{"-d"}, block},
            {{"decrypt"}, block},
            {{"-d", "abc"}, block},
            {{"-d", "ignored", block}, ""},
            {{"decrypt", "1a2b", block}, ""},
        };
        // The rows cover both command names, with the block as an argument or on standard input.
        // An argument that is no block, such as "abc", is passed over: the block comes from a
        // later argument or, failing that, from standard input.
        for (const auto& row : rows) {
            auto r = pad.box.run(row.args, row.input);
            EXPECT_EQ(r.exit_code, 0) << row.args[0] << " " << row.args.size();
            // The program adds one newline after the plaintext, even when the plaintext has line
            // breaks of its own.
            EXPECT_EQ(r.out, plaintext + "\n") << row.args.size();
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_all(state_file(pad.box, pad.checksum)), state);
        }
    }
}

TEST(DecryptText, BlocksFarBeyondAnyFixedBufferAreReadWhole) {
    OnePad pad;
    // About 40,000 base64 characters: past both the body and the standard input limits
    // that fixed buffers would set.
    const std::string plaintext = pad_content(30000, 9);
    // 30000 bytes make 40000 base64 characters, which still fit in one argument: Linux caps a
    // single argument at 128 KiB with 4 KiB pages. Larger plaintexts are tested through files
    // instead.
    const std::string block = pad.block(plaintext, 1000);
    const struct {
        std::vector<std::string> args;
        std::string input;
    } rows[] = {
        {{"-d", block}, ""},
        {{"-d"}, block},
        {{"-d", "abc"}, block},
    };
    for (const auto& row : rows) {
        auto r = pad.box.run(row.args, row.input);
        EXPECT_EQ(r.exit_code, 0) << row.args.size();
        EXPECT_EQ(r.out, plaintext + "\n") << row.args.size();
        EXPECT_EQ(r.err, "");
    }
    // The first run moves the offset to 31000; the other two read the same bytes again and must
    // leave it there.
    pad.expect_state_at(1000 + 30000);
}

TEST(DecryptText, BlockTypedOnATerminalEndsAtItsEndLine) {
    OnePad pad;
    PtySession session(pad.box, {"-d"});
    // No end of input is sent: the END line alone finishes the block.
    session.send("some chatter first\n" + pad.block("typed secret") + "trailing\n");
    // This matches the terminal's echo of the pasted block. Lines end in \r\n because the terminal
    // turns each newline into that pair.
    ASSERT_TRUE(session.expect("-----END OTP MESSAGE-----\r\n"));
    // The plaintext was never typed in the clear, so this can only be the program's output, not an
    // echo.
    EXPECT_TRUE(session.expect("typed secret\r\n"));
    EXPECT_EQ(session.wait_exit(), 0);
    pad.expect_state_untouched();
}

TEST(DecryptText, OffsetIsTakenAsTheBlockGivesItOutsideTheReservedArea) {
    OnePad pad;
    // Bytes past the state offset decrypt as they stand.
    for (const std::uint64_t offset : {32u, 33u, 100000u}) {
        // The 8 bytes of "anywhere" end at 40 and 41 for the first two offsets, which moves
        // nothing; the third ends at 100008 and does move the state.
        auto r = pad.box.run({"-d", pad.block("anywhere", offset)});
        EXPECT_EQ(r.exit_code, 0) << offset;
        EXPECT_EQ(r.out, "anywhere\n") << offset;
    }
    // Guards against a forged block reading the reserved bytes: refused, nothing printed, and
    // the state offset where the good block past it left it.
    for (const std::uint64_t offset : {0u, 5u, 31u}) {
        // 31 is the edge case: only its first byte lies in the reserved area, and the block is
        // refused all the same.
        auto r = pad.box.run({"-d", pad.block("anywhere", offset)});
        EXPECT_EQ(r.exit_code, 1) << offset;
        EXPECT_EQ(r.out, "") << offset;
        EXPECT_EQ(r.err, "Error: Invalid Pad-Offset: " + std::to_string(offset) + "\n");
    }
    pad.expect_state_at(100000 + 8);
}

TEST(DecryptText, ChangedPadFailsOnTheCommandLine) {
    OnePad pad;
    pad.tamper();
    // The bytes this block needs are intact, so the refusal comes from the checksum of the whole
    // pad, not from unreadable text.
    auto r = pad.box.run({"-d", pad.block("hello")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Pad integrity check failed!\n");
}

TEST(DecryptText, InteractiveModeAsksBeforeUsingAChangedPad) {
    const struct {
        const char* reply;  // nullptr: end of input
        std::string tail;
        int result;
    } cases[] = {
        {"y\n", "Decrypted: hello\r\nresult=0\r\n", 0},
        {"Yes please\n", "Decrypted: hello\r\nresult=0\r\n", 0},
        {"\n", "Decryption aborted.\r\nresult=1\r\n", 1},
        {"n\n", "Decryption aborted.\r\nresult=1\r\n", 1},
        {nullptr, "Decryption aborted.\r\nresult=1\r\n", 1},
    };
    for (const auto& c : cases) {
        OnePad pad;
        pad.tamper();
        PtySession session(pad.box, OTP_CRYPTO_DRIVER, {"decrypt", "0", pad.block("hello")});
        ASSERT_TRUE(session.expect("Warning: Pad integrity check failed!\r\nExpected: " +
                                   pad.checksum + "\r\nContinue anyway? (y/N): "));
        // End of input has to count as a refusal, just like an empty line, as the prompt's capital
        // N promises.
        c.reply ? session.send(c.reply) : session.send_eof();
        EXPECT_TRUE(session.expect(c.tail)) << session.output();
        EXPECT_EQ(session.wait_exit(), c.result);
        // Holds for accepted replies too: "hello" takes bytes 32 to 36, behind the starting
        // offset.
        pad.expect_state_untouched();
    }
}

TEST(DecryptText, InteractiveModeVerifiesThePadAndReadsAPastedBlock) {
    OnePad pad;
    // With "-" in place of a block, the driver prompts for one on the terminal.
    PtySession session(pad.box, OTP_CRYPTO_DRIVER, {"decrypt", "0", "-"});
    ASSERT_TRUE(session.expect("Enter encrypted message (paste the full ASCII armor block):\r\n"));
    session.send(pad.block("pasted"));
    EXPECT_TRUE(
        session.expect("-----END OTP MESSAGE-----\r\n"
                       "Pad integrity: VERIFIED\r\nDecrypted: pasted\r\nresult=0\r\n"));
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(DecryptText, InteractiveModeListsThePadsWhenTheBlocksPadIsMissing) {
    OnePad pad;
    const std::string absent(64, 'b');
    PtySession session(pad.box, OTP_CRYPTO_DRIVER,
                       {"decrypt", "0", replaced(pad.block("x"), pad.checksum, absent)});
    ASSERT_TRUE(
        session.expect("Error: Required pad not found: " + absent + "\r\nAvailable pads:\r\n"));
    ASSERT_TRUE(session.expect(pad.checksum.substr(1, 7)));
    // The list is for the next attempt: nothing waits for an answer under it.
    EXPECT_TRUE(session.expect("whole\r\nresult=1\r\n"));
    EXPECT_EQ(session.wait_exit(), 1);
}

TEST(DecryptText, VerboseFileModeReportsEachStep) {
    OnePad pad;
    pad.box.write_file("m.otp.asc", pad.block("from a file"));
    auto r = pad.box.run_binary(OTP_CRYPTO_DRIVER, {"decrypt", "2", "m.otp.asc"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "Decrypting ASCII armored file...\nPad integrity: VERIFIED\n"
              "Decrypted: from a file\nresult=0\n");
    // "m" is the name that would be derived from m.otp.asc; this mode prints the plaintext and
    // must not write it to a file.
    EXPECT_FALSE(fs::exists(pad.box.work / "m"));
}

// Armored files decrypted into an output file.
TEST(DecryptArmoredFile, LargeFileComesBackWholeWithItsReport) {
    OnePad pad;
    const std::string plaintext = pad_content(100 * 1024, 3);
    pad.box.write_file("big.bin.otp.asc", pad.block(plaintext, 64));
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"decrypt", "3", "big.bin.otp.asc"}, "big.bin"},
        {{"decrypt", "3", "big.bin.otp.asc", "chosen.out"}, "chosen.out"},
    };
    for (const auto& c : cases) {
        auto r = pad.box.run_binary(OTP_CRYPTO_DRIVER, c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, armored_file_report(c.output));
        EXPECT_EQ(pad.box.read_file(c.output), plaintext);
    }
    // Both cases read the same block, so the offset ends at 102464, not at twice the distance.
    pad.expect_state_at(64 + 100 * 1024);
}

// The name is cut where ".otp.asc" stands, even in the middle of a path: "box.otp.asc.d/inner.txt"
// gives "box". Without that text, ".decrypted" is appended, so ".asc" alone is not stripped.
TEST(DecryptArmoredFile, OutputNameIsDerivedFromTheInput) {
    const struct {
        std::string input, output;
    } cases[] = {
        {"report.pdf.otp.asc", "report.pdf"},
        {"notes.asc", "notes.asc.decrypted"},
        {"box.otp.asc.d/inner.txt", "box"},
        {"sub/plain", "sub/plain.decrypted"},
    };
    for (const auto& c : cases) {
        OnePad pad;
        // Two of the inputs lie in subdirectories that must exist before the block can be written
        // there.
        fs::create_directories(pad.box.resolve(c.input).parent_path());
        pad.box.write_file(c.input, pad.block("named"));
        auto r = pad.box.run_binary(OTP_CRYPTO_DRIVER, {"decrypt", "3", c.input});
        EXPECT_EQ(r.exit_code, 0) << c.input << r.out;
        EXPECT_EQ(r.out, armored_file_report(c.output));
        EXPECT_EQ(pad.box.read_file(c.output), "named") << c.input;
    }
}

TEST(DecryptArmoredFile, ChangedPadGoesOnWithoutAWord) {
    OnePad pad;
    pad.tamper();
    pad.box.write_file("m.otp.asc", pad.block("still readable"));
    auto r = pad.box.run_binary(OTP_CRYPTO_DRIVER, {"decrypt", "3", "m.otp.asc"});
    EXPECT_EQ(r.exit_code, 0);
    // An exact match, so a warning about the pad on standard output would fail here. Mode 0 asks
    // first and "-d" with a block refuses, while this mode carries on.
    EXPECT_EQ(r.out, armored_file_report("m"));
    EXPECT_EQ(pad.box.read_file("m"), "still readable");
}

TEST(DecryptArmoredFile, FailuresLeaveNoOutput) {
    OnePad pad;
    pad.box.write_file("good.otp.asc", pad.block("fine"));
    pad.box.write_file("junk.otp.asc", "no armor in here\n");
    // "*" is outside the base64 alphabet and lands as the first character of the body, leaving the
    // headers valid.
    pad.box.write_file("badbody.otp.asc",
                       replaced(pad.block("fine"), "Pad-Offset: 32\n\n", "Pad-Offset: 32\n\n*"));
    // A directory of that name makes it impossible to create the output file.
    fs::create_directories(pad.box.work / "taken");
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string absent;  // a path that must not exist afterwards
    } cases[] = {
        {{"decrypt", "3", "missing.otp.asc"},
         "Error: Cannot open input file missing.otp.asc\n",
         "missing"},
        {{"decrypt", "3", "junk.otp.asc"}, "Error: Invalid ASCII armored format in file\n", "junk"},
        {{"decrypt", "3", "badbody.otp.asc"}, "Error: Invalid base64 data\n", "badbody"},
        {{"decrypt", "3", "good.otp.asc", "taken"},
         "Error: Cannot create output file taken\n",
         "good"},
        {{"decrypt", "3", "good.otp.asc", "nowhere/out"},
         "Error: Cannot create output file nowhere/out\n",
         "nowhere"},
    };
    for (const auto& c : cases) {
        auto r = pad.box.run_binary(OTP_CRYPTO_DRIVER, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[2];
        EXPECT_EQ(r.out, c.out + "result=1\n");
        // For the two good.otp.asc cases this also shows that a failed output name does not fall
        // back to the derived "good", and that a missing directory is not created.
        EXPECT_FALSE(fs::exists(pad.box.resolve(c.absent))) << c.absent;
    }
    // Nothing but what the test made: no temporary file left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pad.box.work)) names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"badbody.otp.asc", "good.otp.asc", "junk.otp.asc",
                                               "pads", "taken"}));
}

}  // namespace
