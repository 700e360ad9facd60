// `otp generate` and `otp -g`: the pad pair on disk, the exact report, and clean failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::directory_entries;
using otp_test::pads_with_fresh_state;
using otp_test::Sandbox;

// Takes the size as text because the expected rounding is part of the check: 128 MB is 0.125 GB
// and must show as 0.12, while 1024 bytes show as 0.00.
std::string report(const std::string& checksum, const char* gb) {
    return "Generated pad: pads/" + checksum + ".pad (" + gb + " GB)\nPad checksum: " + checksum +
           "\nState file: pads/" + checksum +
           ".state\nPad file set to read-only\n"
           "Use 'Add entropy' in Pads menu to enhance randomness.\n";
}

// Off a terminal no progress line is drawn.
const std::string SMALL_FILL = "Generating pad...\nCalculating pad checksum...\n";

TEST(Generate, WritesTheReadOnlyPadItsStateAndTheExactReport) {
    for (const char* command : {"generate", "-g"}) {
        // Three spellings of one size: units count in steps of 1024, case does not matter, and a
        // space may precede the unit.
        for (const char* size : {"1024", "1k", "1 KB"}) {
            Sandbox box;
            const auto r = box.run({command, size});
            EXPECT_EQ(r.exit_code, 0) << command << " " << size;
            EXPECT_EQ(r.out, "");
            const auto pads = pads_with_fresh_state(box.pads_dir());
            // Stops here on a wrong count, since pads[0] is read next. The helper returns
            // checksums, which serve as the base names of both files.
            ASSERT_EQ(pads.size(), 1u);
            EXPECT_EQ(fs::file_size(box.pads_dir() / (pads[0] + ".pad")), 1024u);
            EXPECT_EQ(r.err, SMALL_FILL + report(pads[0], "0.00"));
        }
    }
}

// The smallest size accepted. Its checksum is zero whatever bytes were generated, so the name, 64
// zero digits for 32 bytes, can be written down in advance.
TEST(Generate, ThirtyTwoBytePadHasTheZeroChecksum) {
    Sandbox box;
    const auto r = box.run({"-g", "32"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, SMALL_FILL + report(std::string(64, '0'), "0.00"));
    EXPECT_EQ(pads_with_fresh_state(box.pads_dir()),
              std::vector<std::string>{std::string(64, '0')});
}

// Guards against progress lines filling a log: off a terminal a long generation draws none.
TEST(Generate, LongGenerationOffATerminalDrawsNoProgress) {
    // 128 MB is above the 64 MiB from which a terminal would show progress, so the missing lines
    // are due to the output being no terminal.
    Sandbox box;
    const auto r = box.run({"generate", "128MB"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto pads = pads_with_fresh_state(box.pads_dir());
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(fs::file_size(box.pads_dir() / (pads[0] + ".pad")), 128u << 20);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, SMALL_FILL + report(pads[0], "0.12"));
}

TEST(Generate, FailuresReportOnceAndLeaveNoFile) {
    struct failure_case {
        std::vector<std::string> args;
        std::string out;
        // Tells the two stages of failure apart: a size that does not parse is refused before the
        // pads directory is made, while 31 parses, gets a directory and fails at the checksum, one
        // byte short of the minimum.
        bool pads_dir_created;
    };
    // The limits of the size parser: 16777216TB is 2^24 * 2^40 = 2^64 bytes, one more than a
    // 64-bit count can hold, and "GiB" is refused although "GB" style units are accepted.
    const failure_case cases[] = {
        {{"generate", "0"}, "Error: Invalid size format\n", false},
        {{"-g", "abc"}, "Error: Invalid size format\n", false},
        {{"-g", "1GiB"}, "Error: Invalid size format\n", false},
        {{"-g", "-5MB"}, "Error: Invalid size format\n", false},
        {{"-g", "inf"}, "Error: Invalid size format\n", false},
        {{"-g", "16777216TB"}, "Error: Invalid size format\n", false},
        {{"-g", "31"}, SMALL_FILL + "Error: Cannot calculate pad checksum\n", true},
    };
    for (const failure_case& c : cases) {
        Sandbox box;
        const auto r = box.run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_EQ(r.err, c.out) << c.args[1];
        EXPECT_EQ(r.out, "");
        // Asserted because the listing below needs the directory to exist whenever the case says
        // so.
        ASSERT_EQ(fs::exists(box.pads_dir()), c.pads_dir_created) << c.args[1];
        if (c.pads_dir_created) {
            // An empty directory shows that the pad file already filled before the checksum failed
            // was removed again.
            EXPECT_EQ(directory_entries(box.pads_dir()), std::vector<std::string>{});
        }
    }
}

// Both the cause and the resulting error are expected on standard error, with standard output
// empty, and the file in the way must keep its content.
TEST(Generate, PadsPathThatIsAFileIsReportedOnBothStreams) {
    Sandbox box;
    box.write_file("pads", "not a directory");
    const auto r = box.run({"-g", "1024"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Pads path exists but is not a directory\nError: Cannot create pads directory\n");
    EXPECT_EQ(box.read_file("pads"), "not a directory");
}

TEST(Generate, SimultaneousGenerationsAllSucceedWithDistinctPads) {
    Sandbox box;
    // Started together, in a fresh directory: same second, same moment of creating "pads".
    const auto r = box.sh(
        "for i in 1 2 3 4 5 6; do \"$OTP\" -g 2MB > out$i 2>&1 & pids=\"$pids $!\"; done; "
        "fails=0; for p in $pids; do wait $p || fails=$((fails+1)); done; echo $fails");
    // The script prints how many runs failed. It waits for each process by its own id, because a
    // bare wait would not hand back their exit codes.
    EXPECT_EQ(r.out, "0\n") << box.read_file("out1") << box.read_file("out2");
    const auto pads = pads_with_fresh_state(box.pads_dir());
    // Files are named by checksum, so two runs producing the same pad would leave fewer than six.
    EXPECT_EQ(pads.size(), 6u);
}

// On a terminal, work above 64 MiB draws one line that overwrites itself every 64 MiB, with
// a closing line; smaller work draws none.
TEST(Generate, OnATerminalTheProgressLineOverwritesItself) {
    Sandbox box;
    otp_test::PtySession small(box, {"-g", "2048"});
    // Matched as one unbroken piece of text, so a progress line between the steps of the small pad
    // would make it fail.
    EXPECT_TRUE(
        small.expect("Generating pad...\r\nCalculating pad checksum...\r\nGenerated pad: "
                     "pads/"));
    EXPECT_EQ(small.wait_exit(), 0);
    otp_test::PtySession session(box, {"-g", "128MB"});
    EXPECT_TRUE(session.expect("Pad file set to read-only\r\n", std::chrono::seconds(60)));
    EXPECT_EQ(session.wait_exit(), 0);
    // Each pass: 64 MiB, 128 MiB, then the closing line; only rates and times vary.
    const std::regex rate_and_eta(R"(\(\d+\.\d MB/s, ETA: \d+s\))");
    // 128 MB makes two steps of 64 MiB, 50% and 100%, and the closing line repeats 100%. "\r"
    // returns to the start of the line, and the trailing spaces wipe what a longer text left
    // there.
    const std::string pass =
        "\rProgress: 50.0% (R)    \rProgress: 100.0% (R)    "
        "\rProgress: 100.0% (R)    \r\n";
    // Rates and remaining times depend on the machine, so they are replaced by a fixed mark before
    // the exact comparison.
    const std::string output = std::regex_replace(session.output(), rate_and_eta, "(R)");
    // The same pass is expected twice, once for filling the pad and once for its checksum. The
    // text from "Generated pad:" on is cut off because it holds the random checksum.
    EXPECT_EQ(output.substr(0, output.find("Generated pad:")),
              "Generating pad...\r\n" + pass + "Calculating pad checksum...\r\n" + pass);
    // Both sessions ran in the same sandbox, so the small pad and the large one are counted
    // together.
    EXPECT_EQ(pads_with_fresh_state(box.pads_dir()).size(), 2u);
}

}  // namespace
