// Pad verification, deletion and the default pad choice of the pads menu, run in-process
// against a temporary pads directory, including the failures the terminal tests cannot cause.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pad_fixture.h"
#include "ui/pads_menu.h"
#include "base/session.h"
#include "store/preferences.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::checksum_of;

class PadsMenuActions : public otp_test::PadDirFixture {
   protected:
    void SetUp() override {
        PadDirFixture::SetUp();
        set_terminal_dimensions(10, 1);  // headers as "=== title ==="
    }
    void TearDown() override {
        set_terminal_dimensions(80, 24);
        PadDirFixture::TearDown();
    }
    struct outcome {
        int result;
        std::string out;
        std::string rest;  // standard input left unread
    };
    template <typename F>
    outcome run(const std::string& input, F action) const {
        feed_stdin(input);
        testing::internal::CaptureStdout();
        const int result = action();
        return {result, testing::internal::GetCapturedStdout(), rest_of_stdin()};
    }

    const std::string a = checksum_of("a1");
};

TEST_F(PadsMenuActions, MissingPadIsReportedWithoutAHeader) {
    for (auto action : {handle_verify_pad, handle_delete_pad}) {
        const outcome o = run("y\n", [&] { return action(a); });
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.out, "Pad not found: " + a + "\n");
        EXPECT_EQ(o.rest, "y\n");
    }
}

TEST_F(PadsMenuActions, VerifyOfAnUnreadablyShortPadFails) {
    add_pad(a, 20, 64);
    const outcome o = run("", [&] { return handle_verify_pad(a); });
    EXPECT_EQ(o.result, 1);
    // A state offset past the pad's end leaves nothing, not a wrapped-around count.
    EXPECT_EQ(o.out, "\n=== Pad Verification ===\nChkSum: " + a + "\nFile: pads/" + a +
                         ".pad\nTotal size: 0.00 GB (20 bytes)\nUsed: 0.00 GB (64 bytes)\n"
                         "Remaining: 0.00 GB (0 bytes)\nUsage: 320.0%\n\nCalculating checksum...\n"
                         "Error: Cannot calculate pad checksum\n");
}

TEST_F(PadsMenuActions, VerifyOfAnEmptyPadShowsNoUsage) {
    add_pad(a, 0);
    const outcome o = run("", [&] { return handle_verify_pad(a); });
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.out.find("Remaining: 0.00 GB (0 bytes)\nUsage: 0.0%\n"), std::string::npos)
        << o.out;
}

TEST_F(PadsMenuActions, EndOfInputAtEitherQuestionKeepsThePad) {
    add_pad(a, 1024, 32);
    for (const std::string input : {"", "y\n"}) {
        const outcome o = run(input, [&] { return handle_delete_pad(a); });
        EXPECT_EQ(o.result, 1);
        const std::string questions =
            "\nAre you sure you want to delete this pad? (y/N): " +
            std::string(input.empty() ? ""
                                      : "Type the first 8 characters of the checksum to "
                                        "confirm deletion: ");
        EXPECT_EQ(o.out, "\nPad to delete:\nChecksum: " + a + "\nSize: 0.00 GB\nUsed: 3.1%\n" +
                             questions + "Error: Failed to read input\n");
        EXPECT_TRUE(fs::exists(pads / (a + ".pad")));
        EXPECT_TRUE(fs::exists(pads / (a + ".state")));
    }
}

// The whole checksum confirms, since eight characters are compared, and its tail is read
// and dropped with the line instead of being left for whatever is read next.
TEST_F(PadsMenuActions, ConfirmationComparesEightCharactersAndConsumesTheWholeLine) {
    add_pad(a, 1024, 32);
    const outcome o = run("y\n" + a + "\nnext\n", [&] { return handle_delete_pad(a); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.rest, "next\n");
    EXPECT_FALSE(fs::exists(pads / (a + ".pad")));
}

// The pad goes first: a state file that cannot be removed after it is reported, and the pad
// is gone (the old code removed the state first, so a stop between the steps left a pad whose
// bytes would be handed out again from 32).
TEST_F(PadsMenuActions, StateFileThatCannotBeRemovedIsReportedAfterThePad) {
    add_pad(a, 1024);
    // A directory in the state file's place cannot be unlinked.
    fs::create_directories(pads / (a + ".state") / "x");
    const outcome o = run("y\na1000000\n", [&] { return handle_delete_pad(a); });
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(o.out.ends_with("deletion: Deleted pad file: pads/" + a +
                                ".pad\nError: Failed to delete state file pads/" + a + ".state\n"))
        << o.out;
    EXPECT_FALSE(fs::exists(pads / (a + ".pad")));
}

// A directory named like the pad cannot be locked: nothing is removed, the state stays.
TEST_F(PadsMenuActions, PadThatIsNoFileKeepsItsStateFile) {
    fs::create_directories(pads / (a + ".pad") / "x");
    std::ofstream(pads / (a + ".state")) << std::string(8, '\0');
    const outcome o = run("y\na1000000\n", [&] { return handle_delete_pad(a); });
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(o.out.ends_with("deletion: Error: Not a regular file: pads/" + a + ".pad\n"))
        << o.out;
    EXPECT_TRUE(fs::exists(pads / (a + ".state")));
}

TEST_F(PadsMenuActions, DefaultPadPreferenceThatCannotBeClearedIsAWarning) {
    add_pad(a, 1024, 32);
    ASSERT_EQ(set_default_pad_path((pads / (a + ".pad")).c_str()), 0);
    // The preferences file cannot be replaced by a directory in its place.
    fs::remove(home / ".otp" / "otp.conf");
    fs::create_directories(home / ".otp" / "otp.conf" / "x");
    const outcome o = run("y\na1000000\n", [&] { return handle_delete_pad(a); });
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(
        o.out.starts_with("Warning: This is the current default pad.\n"
                          "Deleting it will require setting a new default pad.\n"));
    EXPECT_TRUE(o.out.ends_with("Deleted pad file: pads/" + a + ".pad\nDeleted state file: pads/" +
                                a +
                                ".state\nWarning: Failed to clear default pad preference\n"
                                "Pad deletion completed successfully.\n"))
        << o.out;
    EXPECT_EQ(get_default_pad_path(), std::nullopt);
}

TEST_F(PadsMenuActions, DefaultPadInAnAbsolutePadsDirectoryKeepsThatDirectory) {
    add_pad(a, 1024, 32);
    set_current_pads_dir(pads.c_str());
    const outcome o = run("s\na\nx\n", handle_pads_menu);
    EXPECT_EQ(o.result, 0);
    const std::string full = (pads / (a + ".pad")).string();
    EXPECT_NE(
        o.out.find("Default pad set to: " + a.substr(0, 16) + "...\nFull path: " + full + "\n"),
        std::string::npos)
        << o.out;
    EXPECT_EQ(get_default_pad_path(), full);
}

TEST_F(PadsMenuActions, DefaultPadThatCannotBeSavedIsAnError) {
    add_pad(a, 1024, 32);
    // The preferences directory's name taken by a file: nothing can be saved there.
    fs::remove_all(home / ".otp");
    otp_test::write_all(home / ".otp", "not a directory");
    const outcome o = run("s\na\nx\n", handle_pads_menu);
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.out.find("(or 'x' to cancel): Error: Failed to update default pad preference\n"
                         "\n\n=== Pad Management ==="),
              std::string::npos)
        << o.out;
}

TEST_F(PadsMenuActions, MenuResults) {
    struct result_case {
        const char* input;
        bool with_pad;
        int result;
        std::string rest;
    };
    const result_case cases[] = {
        {"x\nleft", true, 0, "left"},
        {"", true, 1, ""},
        {"g\nnonsense\nleft", true, 1, "left"},  // a failed generation ends the menu
        {"g\n0\n", false, 1, ""},
        {"v\n", false, 0, ""},  // an empty directory leaves on anything but g
    };
    for (const auto& c : cases) {
        fs::remove_all(pads);
        fs::create_directories(pads);
        if (c.with_pad) add_pad(a, 1024, 32);
        const outcome o = run(c.input, handle_pads_menu);
        EXPECT_EQ(o.result, c.result) << c.input;
        EXPECT_EQ(o.rest, c.rest) << c.input;
    }
    fs::remove_all(pads);
    const outcome o = run("x\n", handle_pads_menu);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "\n\n=== Pad Management ===\nError: Cannot open pads directory pads\n");
}

// Guards a label outliving its pad: it would keep the name from the next pad and could name a
// copy of the deleted pad found elsewhere. Deletion takes the pad's label away, and only it.
TEST_F(PadsMenuActions, DeletionTakesThePadsLabelAway) {
    const std::string b = checksum_of("b2");
    add_pad(a, 1024, 32);
    add_pad(b, 1024, 32);
    const fs::path labels = home / ".otp" / "labels";
    fs::create_directories(labels.parent_path());
    std::ofstream(labels) << "otp labels 1\n" << a << " bob\n" << b << " carol\n";
    const outcome o = run("y\na1000000\n", [&] { return handle_delete_pad(a); });
    EXPECT_EQ(o.result, 0) << o.out;
    EXPECT_EQ(otp_test::read_all(labels), "otp labels 1\n" + b + " carol\n");
}

}  // namespace
