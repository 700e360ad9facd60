// The bash completion in an interactive bash on a terminal: what TAB actually inserts, with
// readline's quoting of file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::PtySession;
using otp_test::Sandbox;

// Climbs from tests/e2e/ to the project root using the path the compiler was given, so the source
// tree must still be there when the test runs.
const fs::path COMPLETION_SCRIPT =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "completions" / "otp.bash";
// Both names have 64 characters and differ in the first one, so a single typed letter already
// selects one pad.
const std::string PAD_AB = "ab12" + std::string(60, '0');
const std::string PAD_CD = "cd34" + std::string(60, '1');
constexpr char CLEAR_LINE[] = "\x15";  // Ctrl-U

TEST(BashCompletion, TabInsertsCommandsQuotedFileNamesAndPadChecksums) {
    ASSERT_TRUE(fs::exists(COMPLETION_SCRIPT)) << COMPLETION_SCRIPT;
    Sandbox box;
    // An empty readline configuration keeps the user's own key bindings and completion settings
    // out of the result.
    box.env["INPUTRC"] = "/dev/null";
    box.env["PS1"] = "$ ";
    box.write_file("my file.txt", "text");
    box.write_file("pads/" + PAD_AB + ".pad", std::string(64, 'x'), 0400);
    box.write_file("pads/" + PAD_CD + ".pad", std::string(64, 'y'), 0400);

    PtySession bash(box, "/bin/bash", {"--norc", "--noprofile", "-i"}, 200, 24);
    // The terminal echoes the command with a literal "$?", so "sourced-0" can match only what echo
    // prints after a successful source.
    bash.send("source '" + COMPLETION_SCRIPT.string() + "'; echo sourced-$?\n");
    ASSERT_TRUE(bash.expect("sourced-0")) << bash.output();

    struct tab_case {
        std::string typed;
        std::string inserted;
    };
    // The inserted text is just what TAB adds: after "c" it is the other 63 characters and a
    // blank.
    const tab_case cases[] = {
        {"otp li", "st "},
        {"otp -f my", "\\ file.txt "},
        {"otp -f my\\ file.txt a", PAD_AB.substr(1) + " "},
        {"otp -e c", PAD_CD.substr(1) + " "},
        {"otp -f my\\ file.txt " + PAD_AB + " -a -o my", "\\ file.txt "},
    };
    for (const tab_case& c : cases) {
        bash.send(c.typed);
        // The echo is consumed before TAB is sent, so the next match sees the completion alone.
        ASSERT_TRUE(bash.expect(c.typed)) << c.typed << "\n" << bash.output();
        bash.send("\t");
        EXPECT_TRUE(bash.expect(c.inserted, std::chrono::seconds(5)))
            << c.typed << " + TAB gave: " << bash.unread();
        bash.send(CLEAR_LINE);
    }
    bash.send("exit\n");
    EXPECT_EQ(bash.wait_exit(), 0);
}

}  // namespace
