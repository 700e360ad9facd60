// File encryption from the command line: the binary format byte for byte, ASCII-armored
// files, output names and option rules, pad room, and failures that leave nothing behind.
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
#include "reference.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::directory_entries;
using otp_test::from_hex;
using otp_test::little_endian;
using otp_test::pad_content;
using otp_test::read_all;
using otp_test::set_default_pad;
using otp_test::state_file;
using otp_test::state_offset;
using otp_test::armor_for;
using otp_test::xor_with_pad;

// The first 32 bytes are reserved, so a fresh pad offers 200000 - 32 = 199968 bytes, the figure
// that the refusal for lack of room has to print.
constexpr std::size_t PAD_SIZE = 200000;

// Text expected on standard error, with both names spelled as the command prints them: a default
// output name carries its "./" or "files/" prefix, while one given with -o stays as typed.
std::string success_output(const std::string& input, const std::string& output, bool ascii) {
    return "Encrypting " + input + "...\nFile encrypted successfully: " + output + "\n" +
           (ascii ? "Format: ASCII armored (.otp.asc)\n" : "Format: Binary (.otp)\n");
}

// One pad with known content, and no default pad so nothing else is looked for.
struct OnePad : otp_test::SandboxPad {
    // An offset of nullopt leaves the pad without a state file. The default of 32 is the first
    // byte past the reserved area, so a plain OnePad acts as an unused pad.
    explicit OnePad(std::size_t size = PAD_SIZE, std::optional<std::uint64_t> offset = 32)
        : SandboxPad(size, 7, offset) {}
    // Looks at the top level of the working directory, where the pads directory itself shows up as
    // "pads". A stray temporary file or half-written output beside the input would therefore break
    // a comparison.
    std::vector<std::string> work_entries() const { return directory_entries(box.work); }
};

// Runs the same 70000-byte input against four pad states and rebuilds the complete output
// independently, so a change in field order, width or byte order shows up as a mismatch.
TEST(FileEncrypt, BinaryFileIsHeaderThenCiphertextByteForByte) {
    const struct {
        const char* name;
        std::optional<std::uint64_t> state;  // nullopt: no state file
        // Offset expected in the header and as the first pad byte used. It differs from the state
        // when that is missing or below 32: a stored 5 becomes 32.
        std::uint64_t used_offset;
        bool lifted;  // the reserved-area warning is printed
    } cases[] = {{"FreshPad", 32, 32, false},
                 {"UsedPad", 1000, 1000, false},
                 {"NoStateFile", std::nullopt, 32, true},
                 {"StateInsideReservedArea", 5, 32, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnePad p(PAD_SIZE, c.state);
        const std::string plain = pad_content(70000, 3);
        // The header must record the input's own mode: 0640 together with the regular-file type
        // bit 0100000 gives the 0100640 expected below.
        p.box.write_file("in.bin", plain, 0640);
        const auto r = p.box.run({"-f", "in.bin", p.prefix()});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, std::string(c.lifted ? "Warning: State offset below reserved area, "
                                                "adjusting to 32\n"
                                              : "") +
                             success_output("in.bin", "./in.bin.otp", false));
        // The explicit length keeps the zero byte after "OTP", which a plain literal would lose.
        // The header takes 4 + 2 + 32 (checksum) + 8 (offset) + 4 (mode) + 8 (size) = 58 bytes,
        // and the ciphertext follows directly.
        const std::string expected = std::string("OTP\0", 4) + little_endian(1, 2) +
                                     from_hex(p.checksum) + little_endian(c.used_offset, 8) +
                                     little_endian(0100640, 4) + little_endian(plain.size(), 8) +
                                     xor_with_pad(plain, p.content, c.used_offset);
        EXPECT_EQ(read_all(p.box.work / "in.bin.otp"), expected);
        // The state moves by the plaintext length alone, not by the header's 58 bytes: UsedPad
        // goes from 1000 to 71000.
        EXPECT_EQ(state_offset(p.box, p.checksum), c.used_offset + plain.size());
        EXPECT_EQ(p.work_entries(), (std::vector<std::string>{"in.bin", "in.bin.otp", "pads"}));
    }
}

TEST(FileEncrypt, AsciiFileIsOneArmorBlockWithTheSameOffsetAndChecksum) {
    OnePad p(PAD_SIZE, 500);
    // Larger than one armor body used to allow, so the block must still be complete.
    const std::string plain = pad_content(100 * 1024, 4);
    p.box.write_file("in.bin", plain);
    const auto r = p.box.run({"-f", "in.bin", p.prefix(), "-a"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, success_output("in.bin", "./in.bin.otp.asc", true));
    EXPECT_EQ(read_all(p.box.work / "in.bin.otp.asc"), armor_for(p.checksum, p.content, 500, plain));
    // Armor makes the file longer than its plaintext but costs no extra pad: 500 + 102400 =
    // 102900.
    EXPECT_EQ(state_offset(p.box, p.checksum), 500 + plain.size());
}

TEST(FileEncrypt, OptionsChooseFormatAndOutput) {
    const struct {
        std::vector<std::string> options;
        bool files_dir;  // the working directory has a "files" directory
        const char* input;
        std::string output;
        bool ascii;
    } cases[] = {
        {{}, false, "doc.pdf", "./doc.pdf.otp", false},
        {{}, true, "doc.pdf", "files/doc.pdf.otp", false},
        {{"-a"}, true, "doc.pdf", "files/doc.pdf.otp.asc", true},
        {{"-a"}, false, "doc.pdf", "./doc.pdf.otp.asc", true},
        {{}, true, "dir/doc.pdf", "dir/doc.pdf.otp", false},
        {{"-a"}, false, "dir/doc.pdf", "dir/doc.pdf.otp.asc", true},
        // A given output name is used as it is, even where a files directory exists.
        {{"-o", "out.bin"}, true, "doc.pdf", "out.bin", false},
        {{"-o", "a.otp", "-o", "b.otp"}, false, "doc.pdf", "b.otp", false},
        {{"-o"}, false, "doc.pdf", "./doc.pdf.otp", false},
        {{"-a", "-o", "x.asc"}, false, "doc.pdf", "x.asc", true},
        {{"-o", "x.asc", "-a"}, false, "doc.pdf", "x.asc", true},
        // The argument after -o is the name, whatever it looks like.
        {{"-o", "-a"}, false, "doc.pdf", "-a", false},
        // A word that is no option is passed over.
        {{"extra", "-a"}, false, "doc.pdf", "./doc.pdf.otp.asc", true},
    };
    for (const auto& c : cases) {
        std::string trace = c.input;
        for (const auto& o : c.options) trace += " " + o;
        SCOPED_TRACE(trace + (c.files_dir ? " (files dir)" : ""));
        // A new sandbox per case, because the file count at the end would otherwise include the
        // outputs of earlier cases.
        OnePad p;
        if (c.files_dir) fs::create_directory(p.box.work / "files");
        p.box.write_file(c.input, "file content\n");
        std::vector<std::string> args = {"-f", c.input, p.prefix()};
        // Options go after the prefix in the order listed, which matters when -o is repeated: the
        // later name wins, b.otp over a.otp. A trailing -o with no name after it falls back to the
        // default name.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = p.box.run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, success_output(c.input, c.output, c.ascii));
        const std::string written = read_all(p.box.work / c.output);
        // Four bytes are enough to tell the formats apart: armor opens with dashes, and the binary
        // form needs the explicit length because its fourth byte is zero.
        EXPECT_EQ(written.substr(0, 4), c.ascii ? "----" : std::string("OTP\0", 4));
        std::size_t files = 0;
        // Walks subdirectories too, since the output may land in files/ or dir/. Leaving out files
        // directly inside pads drops the pad and its state from the count.
        for (const auto& e : fs::recursive_directory_iterator(p.box.work))
            files += e.is_regular_file() && e.path().parent_path() != p.box.pads_dir();
        EXPECT_EQ(files, 2u) << "input and output only";
    }
}

TEST(FileEncrypt, FailuresLeaveNoOutputAndNoStateChange) {
    const struct {
        const char* name;
        std::vector<std::string> args;  // "P" stands for the pad's prefix
        // Written in every case, even where the arguments name missing.bin, so the same directory
        // listing can be expected throughout.
        std::string input;              // content of in.bin
        // Complete standard error text. Where it starts with "Encrypting", the failure comes after
        // the input checks, at the opening of the output, and the state must still be unchanged.
        std::string out;
    } cases[] = {
        {"EmptyFile", {"-f", "in.bin", "P"}, "", "Error: Input file is empty\n"},
        {"MissingFile",
         {"-f", "missing.bin", "P"},
         "x",
         "Error: Input file missing.bin not found\n"},
        {"OneByteTooMany",
         {"-f", "in.bin", "P"},
         std::string(PAD_SIZE - 32 + 1, 'x'),
         "Error: Not enough pad space remaining\nNeed: 199969 bytes, Available: 199968 bytes\n"},
        {"OutputDirectoryMissing",
         {"-f", "in.bin", "P", "-o", "nodir/x.otp"},
         "x",
         "Encrypting in.bin...\nError: Cannot create output file nodir/x.otp\n"},
        {"OutputIsADirectory",
         {"-f", "in.bin", "P", "-o", "pads"},
         "x",
         "Encrypting in.bin...\nError: Cannot create output file pads\n"},
        {"AsciiOutputDirectoryMissing",
         {"-f", "in.bin", "P", "-a", "-o", "nodir/x.otp.asc"},
         "x",
         "Encrypting in.bin...\nError: Cannot create output file nodir/x.otp.asc\n"},
        {"Usage",
         {"-f", "in.bin"},
         "x",
         "Usage: otp -f <input_file> <pad_prefix> [-a] [-o <output_file>]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnePad p;
        p.box.write_file("in.bin", c.input);
        const std::string state_before = read_all(state_file(p.box, p.checksum));
        std::vector<std::string> args = c.args;
        // Replaces whole arguments equal to "P", so file names and options that merely contain the
        // letter stay as they are. The prefix is known only once the case's pad exists.
        std::replace(args.begin(), args.end(), std::string("P"), p.prefix());
        const auto r = p.box.run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.out);
        EXPECT_EQ(p.work_entries(), (std::vector<std::string>{"in.bin", "pads"}));
        // Compares the raw bytes of the state file, so even a rewrite to another form of the same
        // offset would fail.
        EXPECT_EQ(read_all(state_file(p.box, p.checksum)), state_before);
        // The two entries are the pad and its state. A temporary file left by an abandoned state
        // update would make three.
        EXPECT_EQ(directory_entries(p.box.pads_dir()).size(), 2u);
    }
}

// The upper limit of what fits, opposite the OneByteTooMany case: 4096 - 96 = 4000 bytes are left
// and 4000 are asked for.
TEST(FileEncrypt, FileFillingTheRestOfThePadIsEncrypted) {
    OnePad p(4096, 96);
    const std::string plain(4096 - 96, 'e');
    p.box.write_file("in.bin", plain);
    const auto r = p.box.run({"-f", "in.bin", p.prefix()});
    EXPECT_EQ(r.exit_code, 0);
    // A used-up pad has its offset equal to its size, one past the last byte, and that must be
    // storable as a valid state.
    EXPECT_EQ(state_offset(p.box, p.checksum), 4096u);
    EXPECT_EQ(read_all(p.box.work / "in.bin.otp").substr(58), xor_with_pad(plain, p.content, 96));
}

// Only files over 10 MiB get an empty line after the "Encrypting" line.
TEST(FileEncrypt, LargeFileGetsAnEmptyLine) {
    constexpr std::size_t LIMIT = 10485760;
    // Both runs draw on this one pad: 32 reserved + LIMIT + (LIMIT + 1) comes to 2 * LIMIT + 33,
    // which leaves 31 bytes to spare.
    OnePad p(2 * LIMIT + 64);
    for (const std::size_t size : {LIMIT, LIMIT + 1}) {
        SCOPED_TRACE(size);
        p.box.write_file("big.bin", std::string(size, 'b'));
        const auto r = p.box.run({"-f", "big.bin", p.prefix(), "-o", "big.otp"});
        EXPECT_EQ(r.exit_code, 0);
        // Cutting 22 characters removes "Encrypting big.bin...\n" from the usual report, so the
        // optional empty line can be put between it and the rest. Another input name would need
        // another number.
        EXPECT_EQ(r.err, "Encrypting big.bin...\n" + std::string(size > LIMIT ? "\n" : "") +
                             success_output("big.bin", "big.otp", false).substr(22));
        // The second run writes over the first run's big.otp, so the size must follow the current
        // input exactly, plus the 58-byte header.
        EXPECT_EQ(fs::file_size(p.box.work / "big.otp"), size + 58);
    }
}

// Guards against the input being replaced by its own encrypted form when named as the output,
// under its own name or another one for the same file.
TEST(FileEncrypt, OutputThatIsTheInputIsRefusedWithoutUsingThePad) {
    for (const bool ascii : {false, true}) {
        for (const char* output : {"in.bin", "./in.bin", "hard.bin"}) {
            SCOPED_TRACE(std::string(ascii ? "ascii " : "binary ") + output);
            OnePad p;
            const std::string plain = "replace me in place\n";
            p.box.write_file("in.bin", plain);
            // A hard link shares no part of its name with the input, so comparing paths, even
            // normalized ones, would not catch it. The file's identity has to be compared.
            fs::create_hard_link(p.box.work / "in.bin", p.box.work / "hard.bin");
            std::vector<std::string> args = {"-f", "in.bin", p.prefix(), "-o", output};
            if (ascii) args.push_back("-a");
            const auto r = p.box.run(args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("Error: Output file ") + output + " is the input file\n");
            EXPECT_EQ(read_all(p.box.work / "in.bin"), plain);
            // Still at the starting offset: the refusal must come before any pad bytes are
            // reserved.
            EXPECT_EQ(state_offset(p.box, p.checksum), 32u);
        }
    }
}

// A directory where the state file belongs is no state: refused before any output exists
// (the old code read it as offset 0 and only failed when storing the new offset).
TEST(FileEncrypt, StateFileThatIsADirectoryIsRefusedWithoutOutput) {
    // No state file is created here, since one would occupy the path where the directory has to
    // go.
    OnePad p(PAD_SIZE, std::nullopt);
    fs::create_directory(state_file(p.box, p.checksum));
    p.box.write_file("in.bin", "secret");
    const auto r = p.box.run({"-f", "in.bin", p.prefix()});
    EXPECT_EQ(r.exit_code, 1);
    // The message stands alone, without an "Encrypting" line before it, so the state is examined
    // before the work is announced.
    EXPECT_EQ(r.err, "Error: Not a regular file: pads/" + p.checksum + ".state\n");
    EXPECT_EQ(p.work_entries(), (std::vector<std::string>{"in.bin", "pads"}));
}

// Successive files take successive stretches of the pad.
TEST(FileEncrypt, NoPadByteIsUsedTwice) {
    OnePad p;
    p.box.write_file("a", "first file");
    p.box.write_file("b", "second");
    // Asserted rather than expected, because the offsets checked below depend on the runs before
    // them. Lengths 10, 6 and 10 give starts at 32, 42 and 48 and an end at 58, with both formats
    // drawing on one count.
    ASSERT_EQ(p.box.run({"-f", "a", p.prefix()}).exit_code, 0);
    ASSERT_EQ(p.box.run({"-f", "b", p.prefix(), "-a"}).exit_code, 0);
    ASSERT_EQ(p.box.run({"-f", "a", p.prefix(), "-o", "a2.otp"}).exit_code, 0);
    // The offset field begins at byte 38, after 4 + 2 + 32 bytes, and is 8 bytes wide.
    EXPECT_EQ(read_all(p.box.work / "a.otp").substr(38, 8), little_endian(32, 8));
    // The newlines on both sides pin the complete line, so an offset such as 420 cannot pass for
    // 42.
    EXPECT_NE(read_all(p.box.work / "b.otp.asc").find("\nPad-Offset: 42\n"), std::string::npos);
    EXPECT_EQ(read_all(p.box.work / "a2.otp").substr(38, 8), little_endian(48, 8));
    EXPECT_EQ(state_offset(p.box, p.checksum), 58u);
}

// Guards against the closing pause of the menus in command-line mode: on a terminal the
// command waited for Enter at a cleared screen.
TEST(FileEncrypt, OnATerminalTheCommandEndsAfterItsReport) {
    OnePad p;
    p.box.write_file("in.bin", "typed at a terminal");
    // No key is sent to the session, so a command that paused for Enter would not exit by itself.
    otp_test::PtySession s(p.box, {"-f", "in.bin", p.prefix()});
    EXPECT_EQ(s.wait_exit(), 0);
    // The terminal turns each newline into "\r\n", hence the different line ends from the piped
    // runs.
    EXPECT_EQ(s.output(),
              "Encrypting in.bin...\r\nFile encrypted successfully: ./in.bin.otp\r\n"
              "Format: Binary (.otp)\r\n");
    // 58 header bytes plus the 19 characters of the input.
    EXPECT_EQ(read_all(p.box.work / "in.bin.otp").size(), 58u + 19u);
}

}  // namespace
