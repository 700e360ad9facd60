// The last step of writing an encrypted or decrypted file, giving the finished temporary file
// the output's name, fails (strace makes the call fail): the run fails, and neither the
// temporary file, with its plaintext or ciphertext, nor an output is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::SandboxPad;

const std::string PLAINTEXT = "the plaintext that must not stay on disk\n";

struct failed_step {
    const char* name;
    std::vector<std::string> trace;  // strace's options choosing and failing the call
};

struct commit_case {
    const char* name;
    std::vector<std::string> args;  // "PAD" stands for the pad's prefix
    const char* error;              // the last line the run prints
};

// Guards against a failed final link or rename leaving the hidden temporary file behind: the
// old code removed it only when the file manager or editor tests noticed, and a failed rename
// after the link left ".otp-<16 hex>.tmp" holding the plaintext.
TEST(OutputCommitFailure, FailedLinkOrRenameFailsTheRunAndLeavesNothing) {
    const failed_step steps[] = {
        {"link of the unnamed file",
         {"-e", "trace=linkat", "-e", "inject=linkat:error=EACCES"}},
        // Every rename fails: the state file's replacement then falls back to a rewrite in
        // place, a verified record is not written, and the output's rename is the one that
        // matters.
        {"rename into place",
         {"-e", "trace=rename,renameat,renameat2", "-e",
          "inject=rename,renameat,renameat2:error=EACCES"}},
    };
    const commit_case cases[] = {
        {"binary encryption", {"-f", "in.txt", "PAD", "-o", "OUT"},
         "Error: Cannot write output file out.file"},
        {"armored encryption", {"-f", "in.txt", "PAD", "-a", "-o", "OUT"},
         "Error: Cannot write output file out.file"},
        {"binary decryption", {"-d", "msg.otp", "-o", "OUT"}, "Error: Cannot write decrypted data"},
        {"armored decryption", {"-d", "msg.otp.asc", "-o", "OUT"},
         "Error: Cannot write decrypted data"},
    };
    for (const bool unnamed : {true, false})
        for (const failed_step& step : steps)
            for (const commit_case& c : cases) {
                // Without unnamed files there is no link: the named file is renamed.
                if (!unnamed && std::string(step.name).starts_with("link")) continue;
                SCOPED_TRACE(std::string(c.name) + ", " + step.name +
                             (unnamed ? "" : ", without unnamed files"));
                SandboxPad p(64 * 1024);
                p.box.write_file("in.txt", PLAINTEXT);
                ASSERT_EQ(p.box.run({"-f", "in.txt", p.prefix(), "-o", "msg.otp"}).exit_code, 0);
                ASSERT_EQ(p.box.run({"-f", "in.txt", p.prefix(), "-a", "-o", "msg.otp.asc"})
                              .exit_code,
                          0);
                const std::vector<std::string> before = otp_test::directory_entries(p.box.work);
                const std::vector<std::string> pads_before =
                    otp_test::directory_entries(p.box.pads_dir());
                // The leak checker cannot run under ptrace.
                p.box.env["ASAN_OPTIONS"] = "detect_leaks=0";
                std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null"};
                args.insert(args.end(), step.trace.begin(), step.trace.end());
                if (!unnamed) args.push_back(OTP_WITHOUT_UNNAMED_FILES);
                args.push_back(otp_test::otp_binary());
                for (const std::string& a : c.args)
                    args.push_back(a == "PAD" ? p.prefix() : a == "OUT" ? "out.file" : a);
                const otp_test::run_result r = p.box.run_binary("/usr/bin/strace", args);
                EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
                EXPECT_TRUE(r.out.ends_with(std::string(c.error) + "\n")) << r.out;
                EXPECT_EQ(otp_test::directory_entries(p.box.work), before) << r.out;
                EXPECT_EQ(otp_test::directory_entries(p.box.pads_dir()), pads_before) << r.out;
            }
}

}  // namespace
