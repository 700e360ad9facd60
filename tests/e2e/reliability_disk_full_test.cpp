// A full disk, stood in for by a file size limit: writes past it fail, with SIGXFSZ ignored and,
// for generation and files, also at its default, which must not end the program either. Every
// operation must fail with its own error and leave neither a partial file nor an advanced state
// behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "private_home.h"
#include "sandbox.h"

namespace {

using otp_test::directory_entries;
using otp_test::run_result;
using otp_test::Sandbox;

constexpr std::uint64_t MIB = 1024 * 1024;

// A shell command starting otp under a limit of limit bytes per file; arguments follow.
std::string limited_otp(std::uint64_t limit) {
    return "prlimit --fsize=" + std::to_string(limit) + " \"$OTP\"";
}

// A shell command line run with SIGXFSZ ignored (ignored signals stay so across exec).
run_result run_ignoring_sigxfsz(const Sandbox& box, const std::string& command_line) {
    return box.sh("trap '' XFSZ; " + command_line);
}

// The ways SIGXFSZ reaches otp: ignored (stays so across exec), or at its default.
const std::string IGNORED = "trap '' XFSZ; ";
const std::string DISPOSITIONS[] = {IGNORED, ""};

// otp with arguments (shell words) under a limit of limit bytes per file.
run_result run_with_file_size_limit(const Sandbox& box, std::uint64_t limit,
                                    const std::string& args,
                                    const std::string& disposition = IGNORED) {
    return box.sh(disposition + "exec " + limited_otp(limit) + " " + args);
}

TEST(DiskFull, GenerationFailsWhereverTheDiskFillsAndLeavesNoFile) {
    struct limit_case {
        const char* label;
        std::uint64_t limit;
        std::uint64_t size;
    };
    const limit_case cases[] = {
        {"no room at all", 0, MIB},
        {"room for all but the last byte", MIB - 1, MIB},
        {"room for exactly the first of two chunks", MIB, 2 * MIB},
        {"room for a third of the pad", 700000, 2 * MIB},
        {"room for a tenth of the pad", 100 * 1024, MIB},
    };
    for (const limit_case& c : cases)
        for (const std::string& disposition : DISPOSITIONS) {
            SCOPED_TRACE(disposition);
            Sandbox box;
            const run_result r =
                run_with_file_size_limit(box, c.limit, "-g " + std::to_string(c.size), disposition);
            EXPECT_EQ(r.term_signal, 0) << c.label;
            EXPECT_EQ(r.exit_code, 1) << c.label;
            EXPECT_EQ(r.err, "Generating pad...\nError: Failed to write to pad file\n") << c.label;
            EXPECT_EQ(r.out, "") << c.label;
            EXPECT_EQ(directory_entries(box.pads_dir()), std::vector<std::string>{}) << c.label;
        }
}

TEST(DiskFull, GenerationThatJustFitsSucceeds) {
    // The limit itself is no failure: a pad of exactly the room left is made whole.
    Sandbox box;
    const run_result r = run_with_file_size_limit(box, MIB, "-g 1MB");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(otp_test::pads_with_fresh_state(box.pads_dir()).size(), 1u);
}

TEST(DiskFull, TextEncryptionThatCannotRecordItsBytesPrintsNothingAndSpendsNothing) {
    const std::string lifted =
        "Warning: State offset below reserved area, adjusting to 32\n"
        "Warning: Failed to update state file: File too large\n";
    struct encryption_case {
        const char* label;
        std::optional<std::uint64_t> state;  // nullopt: the pad has no state file yet
        std::string command;                 // "OTP" stands for the limited program
        std::string out;
    };
    // The used-bytes record is written first, so it is the write that meets the full disk.
    const std::string record = "Error: Cannot update used-bytes record RECORD\n";
    const encryption_case cases[] = {
        {"text argument", 32, "OTP -e PAD hello", record},
        {"used pad", 1000, "OTP encrypt PAD hello", record},
        {"pipe mode", 32, "printf 'hello\\n' | OTP", record},
        {"no state file", std::nullopt, "OTP -e PAD hello", lifted + record},
    };
    for (const encryption_case& c : cases) {
        Sandbox box;
        const std::string pad = otp_test::add_pad(box, otp_test::pad_content(4096), c.state);
        std::string expected = c.out;
        // The record is the real user's, where the program finds that user's home.
        expected.replace(expected.find("RECORD"), 6,
                         (box.program_home() / ".otp/used" / pad).string());
        otp_test::set_default_pad(box, otp_test::pad_file(box, pad).string());
        std::string command = c.command;
        command.replace(command.find("OTP"), 3, limited_otp(0));
        if (const auto at = command.find("PAD"); at != std::string::npos)
            command.replace(at, 3, pad);
        const run_result r = run_ignoring_sigxfsz(box, command);
        EXPECT_EQ(r.exit_code, 1) << c.label;
        EXPECT_EQ(r.err, expected) << c.label;
        EXPECT_EQ(r.out, "") << c.label;
        EXPECT_EQ(otp_test::state_offset(box, pad), c.state) << c.label;
        std::vector<std::string> left = {pad + ".pad"};
        if (c.state) left.push_back(pad + ".state");
        EXPECT_EQ(directory_entries(box.pads_dir()), left) << c.label;
    }
}

TEST(DiskFull, ArmorCutShortOnAFullDiskFailsButKeepsItsBytesSpent) {
    // The state is recorded before the block is written; part of the block may already be in
    // the file, so its pad bytes must never be handed out again.
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(4096));
    otp_test::set_default_pad(box, std::nullopt);
    const std::string message(600, 'm');
    const run_result r =
        run_ignoring_sigxfsz(box, limited_otp(300) + " -e " + pad + " " + message + " > armor.txt");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Cannot write ASCII armor to standard output\n");
    EXPECT_EQ(otp_test::state_offset(box, pad), 32u + message.size());
    EXPECT_EQ(box.read_file("armor.txt").size(), 300u);
    EXPECT_EQ(directory_entries(box.pads_dir()),
              (std::vector<std::string>{pad + ".pad", pad + ".state"}));
}

TEST(DiskFull, FileEncryptionThatCannotBeWrittenLeavesNoOutputAndSpendsNothing) {
    struct file_case {
        const char* flags;  // format and output options
        std::uint64_t limit;
        const char* output;
    };
    const file_case cases[] = {
        {"-o out.enc", 0, "out.enc"},    {"-o out.enc", 1000, "out.enc"},
        {"-a -o out.enc", 0, "out.enc"}, {"-a -o out.enc", 1000, "out.enc"},
        {"", 16384, "./in.bin.otp"},     {"-a", 16384, "./in.bin.otp.asc"},
        {"-o in.bin", 16384, "in.bin"},  // onto its own input: refused before writing
    };
    const std::string plain = otp_test::pad_content(100000, 7);
    for (const file_case& c : cases)
        for (const std::string& disposition : DISPOSITIONS) {
            const std::string label =
                std::string(c.flags) + " " + std::to_string(c.limit) + " " + disposition;
            Sandbox box;
            const std::string pad = otp_test::add_pad(box, otp_test::pad_content(262144));
            otp_test::set_default_pad(box, std::nullopt);
            box.write_file("in.bin", plain);
            const run_result r = run_with_file_size_limit(
                box, c.limit, "-f in.bin " + pad.substr(0, 8) + " " + c.flags + " </dev/null",
                disposition);
            EXPECT_EQ(r.term_signal, 0) << label;
            EXPECT_EQ(r.exit_code, 1) << label;
            const bool onto_input = std::string(c.output) == "in.bin";
            EXPECT_EQ(r.err, onto_input ? "Error: Output file in.bin is the input file\n"
                                        : "Encrypting in.bin...\nError: Cannot write output file " +
                                              std::string(c.output) + "\n")
                << label;
            EXPECT_EQ(otp_test::state_offset(box, pad), 32u) << label;
            EXPECT_EQ(box.read_file("in.bin"), plain) << label;
            EXPECT_EQ(directory_entries(box.work), (std::vector<std::string>{"in.bin", "pads"}))
                << label;
            EXPECT_EQ(directory_entries(box.pads_dir()),
                      (std::vector<std::string>{pad + ".pad", pad + ".state"}))
                << label;
        }
}

TEST(DiskFull, FileDecryptionThatCannotBeWrittenLeavesNoOutput) {
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(262144));
    otp_test::set_default_pad(box, std::nullopt);
    box.write_file("in.bin", otp_test::pad_content(100000, 7));
    box.write_file("out.bin", "old output");
    for (const char* flags : {"", " -a"}) {
        const auto encrypted = box.sh("\"$OTP\" -f in.bin " + pad + flags + " -o enc < /dev/null");
        ASSERT_EQ(encrypted.exit_code, 0) << encrypted.out;
        const std::string binary_lines =
            *flags ? "" : "Decrypting binary file...\nFile size: 100000 bytes\n";
        const struct {
            std::uint64_t limit;
            const char* output;  // new, already there, or the input itself
        } cases[] = {{0, "dec.bin"},
                     {1000, "dec.bin"},
                     {16384, "dec.bin"},
                     {16384, "out.bin"},
                     {16384, "enc"}};
        for (const auto& c : cases)
            for (const std::string& disposition : DISPOSITIONS) {
                const std::string label = std::string(flags) + " " + std::to_string(c.limit) + " " +
                                          c.output + " " + disposition;
                const std::string enc_before = box.read_file("enc");
                const run_result r = run_with_file_size_limit(
                    box, c.limit, std::string("-d enc -o ") + c.output + " </dev/null",
                    disposition);
                EXPECT_EQ(r.term_signal, 0) << label;
                EXPECT_EQ(r.exit_code, 1) << label;
                const bool onto_input = std::string(c.output) == "enc";
                EXPECT_EQ(r.err,
                          binary_lines + (onto_input ? "Error: Output file enc is the input file\n"
                                                     : "Error: Cannot write decrypted data\n"))
                    << label;
                EXPECT_EQ(box.read_file("enc"), enc_before) << label;
                EXPECT_EQ(box.read_file("out.bin"), "old output") << label;
                EXPECT_EQ(directory_entries(box.work),
                          (std::vector<std::string>{"enc", "in.bin", "out.bin", "pads"}))
                    << label;
            }
        // Decryption never spends pad bytes, failed or not.
        EXPECT_EQ(otp_test::state_offset(box, pad), *flags ? 32u + 200000 : 32u + 100000);
    }
}

// Outputs of several MiB are written by a thread of the program's own once the first MiB is
// in: a write failing there must still fail the run with the same message, leave no output and
// spend nothing, as one failing in the caller does.
TEST(DiskFull, LargeFileCutShortPartWayLeavesNoOutputAndSpendsNothing) {
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(32 * MIB));
    otp_test::set_default_pad(box, std::nullopt);
    const std::uint64_t size = 6 * MIB + 123;
    box.write_file("in.bin", otp_test::pad_content(size, 7));
    for (const char* encryption : {" -o enc", " -a -o enc.asc"}) {
        const auto r = box.sh("\"$OTP\" -f in.bin " + pad + encryption + " < /dev/null");
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    const std::uint64_t spent = otp_test::state_offset(box, pad).value_or(0);
    const std::string binary_lines =
        "Decrypting binary file...\nFile size: " + std::to_string(size) + " bytes\n";
    struct large_case {
        std::string args;
        std::string out;
    };
    const large_case cases[] = {
        {"-f in.bin " + pad + " -o out",
         "Encrypting in.bin...\nError: Cannot write output file out\n"},
        {"-f in.bin " + pad + " -a -o out",
         "Encrypting in.bin...\nError: Cannot write output file out\n"},
        {"-d enc -o out", binary_lines + "Error: Cannot write decrypted data\n"},
        {"-d enc.asc -o out", "Error: Cannot write decrypted data\n"},
    };
    // Just past the first MiB, and most of the way.
    for (const std::uint64_t limit : {MIB + 1000, 5 * MIB}) {
        for (const large_case& c : cases) {
            const std::string label = c.args + " " + std::to_string(limit);
            const run_result r = run_with_file_size_limit(box, limit, c.args);
            EXPECT_EQ(r.exit_code, 1) << label;
            EXPECT_EQ(r.err, c.out) << label;
            EXPECT_EQ(directory_entries(box.work),
                      (std::vector<std::string>{"enc", "enc.asc", "in.bin", "pads"}))
                << label;
        }
    }
    EXPECT_EQ(otp_test::state_offset(box, pad), spent);
}

}  // namespace
