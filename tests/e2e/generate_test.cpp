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

std::string report(const std::string& checksum, const char* gb) {
    return "Generated pad: pads/" + checksum + ".pad (" + gb + " GB)\nPad checksum: " + checksum +
           "\nState file: pads/" + checksum +
           ".state\nPad file set to read-only\n"
           "Use 'Add entropy' in Pads menu to enhance randomness.\n";
}

const std::string SMALL_FILL =
    "Generating pad...\n\rProgress: 100.0% (0.0 MB/s, ETA: 0s)    \n"
    "Calculating pad checksum...\n";

TEST(Generate, WritesTheReadOnlyPadItsStateAndTheExactReport) {
    for (const char* command : {"generate", "-g"}) {
        for (const char* size : {"1024", "1k", "1 KB"}) {
            Sandbox box;
            const auto r = box.run({command, size});
            EXPECT_EQ(r.exit_code, 0) << command << " " << size;
            EXPECT_EQ(r.err, "");
            const auto pads = pads_with_fresh_state(box.pads_dir());
            ASSERT_EQ(pads.size(), 1u);
            EXPECT_EQ(fs::file_size(box.pads_dir() / (pads[0] + ".pad")), 1024u);
            EXPECT_EQ(r.out, SMALL_FILL + report(pads[0], "0.00"));
        }
    }
}

TEST(Generate, ThirtyTwoBytePadHasTheZeroChecksum) {
    Sandbox box;
    const auto r = box.run({"-g", "32"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, SMALL_FILL + report(std::string(64, '0'), "0.00"));
    EXPECT_EQ(pads_with_fresh_state(box.pads_dir()),
              std::vector<std::string>{std::string(64, '0')});
}

TEST(Generate, ProgressEvery64MiBForFillAndChecksum) {
    Sandbox box;
    const auto r = box.run({"generate", "128MB"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto pads = pads_with_fresh_state(box.pads_dir());
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(fs::file_size(box.pads_dir() / (pads[0] + ".pad")), 128u << 20);
    // Each pass: 64 MiB, 128 MiB, then the closing line; only rates and times vary.
    const std::regex rate_and_eta(R"(\(\d+\.\d MB/s, ETA: \d+s\))");
    const std::string pass =
        "\rProgress: 50.0% (R)    \rProgress: 100.0% (R)    "
        "\rProgress: 100.0% (R)    \n";
    EXPECT_EQ(std::regex_replace(r.out, rate_and_eta, "(R)"), "Generating pad...\n" + pass +
                                                                  "Calculating pad checksum...\n" +
                                                                  pass + report(pads[0], "0.12"));
}

TEST(Generate, FailuresReportOnceAndLeaveNoFile) {
    struct failure_case {
        std::vector<std::string> args;
        std::string out;
        bool pads_dir_created;
    };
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
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(fs::exists(box.pads_dir()), c.pads_dir_created) << c.args[1];
        if (c.pads_dir_created) {
            EXPECT_EQ(directory_entries(box.pads_dir()), std::vector<std::string>{});
        }
    }
}

TEST(Generate, PadsPathThatIsAFileIsReportedOnBothStreams) {
    Sandbox box;
    box.write_file("pads", "not a directory");
    const auto r = box.run({"-g", "1024"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Error: Cannot create pads directory\n");
    EXPECT_EQ(r.err, "Pads path exists but is not a directory\n");
    EXPECT_EQ(box.read_file("pads"), "not a directory");
}

TEST(Generate, SimultaneousGenerationsAllSucceedWithDistinctPads) {
    Sandbox box;
    // Started together, in a fresh directory: same second, same moment of creating "pads".
    const auto r = box.sh(
        "for i in 1 2 3 4 5 6; do \"$OTP\" -g 2MB > out$i 2>&1 & pids=\"$pids $!\"; done; "
        "fails=0; for p in $pids; do wait $p || fails=$((fails+1)); done; echo $fails");
    EXPECT_EQ(r.out, "0\n") << box.read_file("out1") << box.read_file("out2");
    const auto pads = pads_with_fresh_state(box.pads_dir());
    EXPECT_EQ(pads.size(), 6u);
}

TEST(Generate, OnATerminalTheProgressLineOverwritesItself) {
    Sandbox box;
    otp_test::PtySession session(box, {"-g", "2048"});
    EXPECT_TRUE(
        session.expect("Generating pad...\r\n\rProgress: 100.0% (0.0 MB/s, ETA: 0s)    \r\n"
                       "Calculating pad checksum...\r\nGenerated pad: pads/"));
    EXPECT_TRUE(session.expect("Pad file set to read-only\r\n"));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(pads_with_fresh_state(box.pads_dir()).size(), 1u);
}

}  // namespace
