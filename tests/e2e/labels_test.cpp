// Labels through the built program: set on the command line, accepted wherever a pad prefix is,
// refused when they could be mistaken, shown in the table, gone with their pad, and a damaged
// labels file that stops every lookup instead of guessing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "private_home.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::add_pad;
using otp_test::pad_content;
using otp_test::run_result;
using otp_test::Sandbox;
using otp_test::state_offset;

// Two pads whose checksums differ from their first character on.
struct two_pads {
    Sandbox box;
    std::string a = add_pad(box, pad_content(4096, 41));
    std::string b = add_pad(box, pad_content(4096, 42));
    two_pads() {
        otp_test::set_default_pad(box, std::nullopt);
        if (a[0] == b[0]) ADD_FAILURE() << "the fixture pads share their first character";
    }
    fs::path labels() const { return box.home / ".otp" / "labels"; }
    std::string labelled(const std::string& pad, const std::string& label) const {
        return "Pad " + pad.substr(0, 16) + "... is labelled '" + label + "'\n";
    }
};

// Guards labels as names: before, "bob" was taken for a checksum prefix and matched nothing.
// A label names its pad for text and file encryption and for the label command itself.
TEST(Labels, ALabelNamesItsPadWhereverAPrefixGoes) {
    two_pads t;
    run_result r = t.box.run({"label", t.a.substr(0, 6), "bob"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, t.labelled(t.a, "bob"));
    EXPECT_EQ(t.box.read_file(t.labels()), "otp labels 1\n" + t.a + " bob\n");
    r = t.box.run({"-e", "bob", "hello"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Pad-ChkSum: " + t.a + "\n"), std::string::npos) << r.out;
    t.box.write_file("in.txt", "file body");
    r = t.box.run({"-f", "in.txt", "bob", "-o", "in.otp"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(state_offset(t.box, t.a), 32u + 5 + 9);
    EXPECT_EQ(state_offset(t.box, t.b), 32u);
    // A new label replaces the old one; the old one then names nothing.
    r = t.box.run({"label", "bob", "Bob_2-x"});
    EXPECT_EQ(r.err, t.labelled(t.a, "Bob_2-x"));
    EXPECT_EQ(t.box.read_file(t.labels()), "otp labels 1\n" + t.a + " Bob_2-x\n");
    r = t.box.run({"-e", "bob", "again"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, 29), "No pads found matching 'bob'\n");
}

// Guards against names that would change what a user's typing means: a label already taken,
// one that begins some pad's checksum (it would shadow a prefix), and text that is no label.
TEST(Labels, LabelsThatCouldBeMistakenAreRefused) {
    two_pads t;
    ASSERT_EQ(t.box.run({"label", t.a.substr(0, 6), "bob"}).exit_code, 0);
    const std::string before = t.box.read_file(t.labels());
    const struct {
        std::string label;
        std::string out;
    } cases[] = {
        {"bob", "Error: Label 'bob' already names pad " + t.a.substr(0, 16) + "...\n"},
        {t.b.substr(0, 3), "Error: Label '" + t.b.substr(0, 3) +
                               "' is the beginning of the checksum of pad " + t.b.substr(0, 16) +
                               "...\n"},
        {t.a.substr(0, 1), "Error: Label '" + t.a.substr(0, 1) +
                               "' is the beginning of the checksum of pad " + t.a.substr(0, 16) +
                               "...\n"},
        {"two words",
         "Error: Invalid label 'two words': use 1 to 32 letters, digits, '-' or '_'\n"},
        {"a.b", "Error: Invalid label 'a.b': use 1 to 32 letters, digits, '-' or '_'\n"},
        {"", "Error: Invalid label '': use 1 to 32 letters, digits, '-' or '_'\n"},
        {std::string(33, 'x'), "Error: Invalid label '" + std::string(33, 'x') +
                                   "': use 1 to 32 letters, digits, '-' or '_'\n"},
        {"caf\xc3\xa9",
         "Error: Invalid label 'caf\xc3\xa9': use 1 to 32 letters, digits, '-' or '_'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const run_result r = t.box.run({"label", t.b.substr(0, 6), c.label});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.out);
        EXPECT_EQ(t.box.read_file(t.labels()), before);
    }
    const run_result usage = t.box.run({"label", "bob"});
    EXPECT_EQ(usage.exit_code, 1);
    EXPECT_EQ(usage.err, "Usage: otp label <pad_prefix> <name>\n");
    // Upper-case hexadecimal can never begin a checksum: it is a label like any other.
    EXPECT_EQ(t.box.run({"label", t.b.substr(0, 6), "ABC"}).err, t.labelled(t.b, "ABC"));
    EXPECT_EQ(t.box.read_file(t.labels()), before + t.b + " ABC\n");
}

// Guards a label read while a pad whose checksum it begins appeared later: the name and the
// prefix both match, and nothing is chosen.
TEST(Labels, ALabelThatIsAlsoAPrefixOfAnotherPadIsAmbiguous) {
    two_pads t;
    t.box.write_file(t.labels(), "otp labels 1\n" + t.a + " " + t.b.substr(0, 2) + "\n");
    const run_result r = t.box.run({"-e", t.b.substr(0, 2), "x"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Multiple matches found for '" + t.b.substr(0, 2) + "':\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(state_offset(t.box, t.a), 32u);
    EXPECT_EQ(state_offset(t.box, t.b), 32u);
}

// Guards against a damaged labels file read as no labels: a name could then fall through to a
// prefix of another pad. Every lookup stops with the error; the table still shows the pads.
TEST(Labels, DamagedLabelsFileStopsLookupsAndIsLeftAlone) {
    two_pads t;
    const std::string damaged = "otp labels 1\n" + t.a + " bob\n" + t.b + " bob\n";
    t.box.write_file(t.labels(), damaged);
    const std::string error =
        "Error: Damaged labels file " +
        (t.box.program_home() / ".otp" / "labels").string() + ": line 3 is damaged\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-e", "bob", "x"},
                                                 {"-e", t.a.substr(0, 6), "x"},
                                                 {"label", t.a.substr(0, 6), "carol"}}) {
        const run_result r = t.box.run(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.err, error) << args[0];
    }
    const run_result list = t.box.run({"-l"});
    EXPECT_EQ(list.exit_code, 0);
    // The warning goes to standard error; the table still comes out.
    EXPECT_EQ(list.err, "Warning: " + error.substr(7));
    EXPECT_EQ(list.out.substr(0, 33), "Available pads:\n\nAvailable pads:\n");
    EXPECT_EQ(t.box.read_file(t.labels()), damaged);
    EXPECT_EQ(state_offset(t.box, t.a), 32u);
}

// Guards the table: a pad's label is shown after its range.
TEST(Labels, TheTableShowsEachPadsLabel) {
    two_pads t;
    ASSERT_EQ(t.box.run({"label", t.a.substr(0, 6), "alice"}).exit_code, 0);
    const run_result r = t.box.run({"-l"});
    EXPECT_NE(r.out.find("4.0KB        32B          0.8%     whole      alice\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("4.0KB        32B          0.8%     whole\n"), std::string::npos) << r.out;
}

}  // namespace
