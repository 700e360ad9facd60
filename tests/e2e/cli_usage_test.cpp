// The command-line front end: help, usage errors and exit statuses of the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pad_checks.h"
#include "sandbox.h"
#include "otp_version.h"

namespace {

using otp_test::Sandbox;

// Expected help text, compared byte for byte, so a change to one blank in the program's help must
// be made here too. The tests below tell by stream how it was reached: asked for, it comes alone
// on standard output with status 0; after an unknown option or with nothing to do, it comes on
// standard error with status 1, behind the error line if there is one. OTP_VERSION is joined in as
// a string literal, so this text follows the header when the version changes.
const std::string USAGE =
    "Ferrule - One Time Pad Implementation v" OTP_VERSION "\n"
    "Built for testing entropy system\n"
    "Usage:\n"
    "  otp                                         - Interactive mode\n"
    "  otp generate|-g <size>                      - Generate new pad\n"
    "  otp encrypt|-e [pad_checksum_prefix] [text] - Encrypt text\n"
    "  otp decrypt|-d [encrypted_message]          - Decrypt message\n"
    "  otp -f <file> <pad_prefix> [-a] [-o <out>]  - Encrypt file\n"
    "  otp list|-l                                 - List available pads\n"
    "  otp handover <pad> <dir> [--label NAME]     - Hand over a copy of a pad\n"
    "  otp label <pad> <name>                      - Name a pad\n"
    "\n"
    "File Operations:\n"
    "  -f <file> <pad>     - Encrypt file (binary .otp format)\n"
    "  -f <file> <pad> -a  - Encrypt file (ASCII .otp.asc format)\n"
    "  -o <output>         - Specify output filename\n"
    "\n"
    "Short flags:\n"
    "  -g generate   -e encrypt   -d decrypt   -l list   -f file\n"
    "\n"
    "Examples:\n"
    "  otp -e 1a2b3c \"Hello world\"                  - Encrypt inline text\n"
    "  otp -f document.pdf 1a2b                     - Encrypt file (binary)\n"
    "  otp -f document.pdf 1a2b -a                  - Encrypt file (ASCII)\n"
    "  otp -f document.pdf 1a2b -o secret.otp       - Encrypt with custom output\n"
    "  otp -d \"-----BEGIN OTP MESSAGE-----...\"      - Decrypt message/file\n"
    "  otp -d encrypted.otp.asc                     - Decrypt ASCII file\n"
    "  otp -g 1GB                                   - Generate 1GB pad\n"
    "  otp -l                                       - List pads\n"
    "\n"
    "Size examples: 1GB, 5TB, 512MB, 2048 (bytes)\n"
    "Pad selection: Full chksum or prefix\n";

TEST(CommandLine, UsageTextColumnsAreExact) {
    // Descriptions open in fixed columns, counting the program name as "%s"; checked on what
    // the program prints, so a shifted column fails even where the literal above were shifted too.
    auto column_of_dash = [](const std::string& line) { return line.find(" - ") + 2; };
    Sandbox box;
    const std::string usage = box.run({"--help"}).out;
    std::vector<std::string> lines;
    // Only text closed by a newline becomes a line, so a last line without one would be missing
    // from the count below.
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(usage.substr(start, end - start));
    // Must stop the test rather than just record a failure, since the loops below index up to
    // lines[28].
    ASSERT_EQ(lines.size(), 32u);
    // The index i counts lines from 1, as an editor does. The helper gives the dash's column from
    // 1: for the encrypt line the blank before the dash is at index 45, so it returns 47, and
    // taking off 1 because "otp" is one character longer than "%s" leaves 46. A line without a
    // dash wraps past npos to 1 and fails as 0.
    for (int i = 4; i <= 11; ++i) EXPECT_EQ(column_of_dash(lines[i - 1]) - 1, 46u) << i;
    for (int i = 22; i <= 29; ++i) EXPECT_EQ(column_of_dash(lines[i - 1]) - 1, 47u) << i;
    // These lines do not contain the program name, so nothing is taken off.
    for (int i = 14; i <= 16; ++i) EXPECT_EQ(column_of_dash(lines[i - 1]), 23u) << i;
}

TEST(CommandLine, HelpPrintsUsageAndIgnoresStandardInput) {
    Sandbox box;
    // Each spelling runs with empty and with filled input, because waiting text must not turn a
    // request for help into a message to encrypt.
    for (const char* flag : {"-h", "--h", "-help", "--help", "help"}) {
        for (const char* input : {"", "hello from a pipe\n"}) {
            auto r = box.run({flag}, std::string_view(input));
            EXPECT_EQ(r.exit_code, 0) << flag;
            EXPECT_EQ(r.out, USAGE) << flag;
            EXPECT_EQ(r.err, "") << flag;
        }
    }
}

TEST(CommandLine, UnknownCommandOrNoInputPrintsUsageAndFails) {
    Sandbox box;
    // Command names are case-sensitive, so "Encrypt" is unknown although "encrypt" works. Without
    // arguments, an empty input, a lone newline and no input given at all count alike as nothing
    // to encrypt: usage without an error line.
    struct {
        std::vector<std::string> args;
        std::optional<std::string_view> input;
        std::string err;
    } cases[] = {{{"Encrypt"}, "", "Error: Unknown option: Encrypt\n" + USAGE},
                 {{"bogus", "x"}, "", "Error: Unknown option: bogus\n" + USAGE},
                 {{}, "", USAGE},
                 {{}, "\n", USAGE},
                 {{}, std::nullopt, USAGE}};
    for (const auto& c : cases) {
        auto r = box.run(c.args, c.input);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CommandLine, VersionIsOneLineOnStandardOutput) {
    Sandbox box;
    const auto r = box.run({"--version"}, "ignored\n");
    EXPECT_EQ(r.exit_code, 0);
    // Spelled out instead of built from OTP_VERSION, so a new version number has to be entered
    // here by hand.
    EXPECT_EQ(r.out, "otp 0.3.16\n");
    EXPECT_EQ(r.err, "");
}

// Guards against a mistyped option being taken for a pad prefix, a file name or nothing: it
// was looked up as a pad (listing the pads and waiting), opened as a file, or ignored.
TEST(CommandLine, OptionWhereAFileOrPadGoesIsAnUnknownOption) {
    Sandbox box;
    // The file exists so that the cases naming it cannot fail over a missing file instead of the
    // option.
    box.write_file("in.txt", "text");
    // The option field is the argument the error must name, which need not be the last: in "-e -x
    // text" it is the middle one, and in the final case the valid -a is passed over and --ascii
    // reported.
    const struct {
        std::vector<std::string> args;
        const char* option;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"-x"}, "-x"},
        {{"-e", "-x"}, "-x"},
        {{"-e", "-x", "text"}, "-x"},
        {{"encrypt", "--pad", "text"}, "--pad"},
        {{"-d", "-x"}, "-x"},
        {{"-d", "in.txt", "-x", "out"}, "-x"},
        {{"-f", "-x", "ab12"}, "-x"},
        {{"-f", "in.txt", "-x"}, "-x"},
        {{"-f", "in.txt", "ab12", "-z"}, "-z"},
        {{"-f", "in.txt", "ab12", "-a", "--ascii"}, "--ascii"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const auto r = box.run(c.args, "a line that must not be read\n");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("Error: Unknown option: ") + c.option + "\n" + USAGE);
    }
    // All cases share one sandbox, so this single check after the loop shows that none of them
    // left an output file or a pads directory behind.
    EXPECT_EQ(otp_test::directory_entries(box.work), std::vector<std::string>{"in.txt"});
}

TEST(CommandLine, UsageErrorsPrintTheirLinesAndExitOne) {
    Sandbox box;
    // A known command with the wrong arguments prints its own short usage, not the full text in
    // USAGE.
    const std::string generate_usage =
        "Usage: otp generate|-g <size>\nSize examples: 1024, 1GB, 5TB, 512MB\n";
    const std::string decrypt_a = "Usage: otp decrypt|-d <input_file> [-o <output_file>]\n";
    const std::string decrypt_b =
        "Usage: otp decrypt|-d [encrypted_message|file] [-o output_file]\n"
        "       otp decrypt|-d [encrypted_message]  (pad info from message)\n";
    const std::string file_usage =
        "Usage: otp -f <input_file> <pad_prefix> [-a] [-o <output_file>]\n";
    const std::string encrypt_usage =
        "Usage: otp encrypt|-e [pad_chksum_or_prefix] [text_to_encrypt]\n";
    // Decrypt has two usages: -o straight after the command, with no input file before it, gives
    // the first, and too many arguments give the second. Three arguments pass only with -o in the
    // middle, as in "-d f1.otp -o old.pdf", so "a b c" is refused. doc.pdf is never created, since
    // the missing pad prefix is reported first.
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"generate"}, generate_usage},
        {{"-g"}, generate_usage},
        {{"generate", "1GB", "extra"}, generate_usage},
        {{"decrypt", "-o", "x"}, decrypt_a},
        {{"-d", "-o", "x"}, decrypt_a},
        {{"decrypt", "a", "b", "c"}, decrypt_b},
        {{"decrypt", "a", "b", "c", "d"}, decrypt_b},
        {{"-f"}, file_usage},
        {{"-f", "doc.pdf"}, file_usage},
        {{"encrypt", "a", "b", "c"}, encrypt_usage},
    };
    for (const auto& c : cases) {
        auto r = box.run(c.args, std::nullopt);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.expected) << c.args[0];
    }
}

}  // namespace

namespace {

TEST(CommandLine, HelpOnATerminalPrintsUsage) {
    otp_test::Sandbox box;
    otp_test::PtySession session(box, {"--help"});
    // This is the last line of the usage text, so seeing it means the output ran to its end. The
    // terminal turns each newline into a carriage return and newline, hence the \r.
    EXPECT_TRUE(session.expect("Pad selection: Full chksum or prefix\r\n"));
    EXPECT_EQ(session.wait_exit(), 0);
}

}  // namespace
