// `otp list` / `otp -l`: the pad table as printed by the built program, the default pad
// marker and the first-run default, through pipes and a pseudo-terminal.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::PAD_TABLE_HEADER;
using otp_test::PREFERENCES_HEADER;
using otp_test::preferences_text;
using otp_test::PtySession;
using otp_test::Sandbox;


// A and B share "ab1" and part at the fourth character, while C is alone from its first. The table
// therefore underlines "ab12", "ab13" and "c", the shortest prefixes that tell the pads apart, and
// "ab1" serves as an ambiguous answer. Each name has 64 characters.
const std::string A = "ab12" + std::string(60, '0');
const std::string B = "ab13" + std::string(60, 'f');
const std::string C = "c" + std::string(63, '1');

using otp_test::state_record;

// Three pads: 1000 bytes with 32 used, 2048 with 1024 used, 5 MiB without a state file.
void add_pads(const Sandbox& box) {
    // The sizes are picked to exercise the number formats: 32 of 1000 bytes is 3.2%, and a size
    // under 1024 is shown in plain bytes.
    box.write_file("pads/" + A + ".pad", std::string(1000, 'a'), 0400);
    box.write_file("pads/" + A + ".state", state_record(32));
    box.write_file("pads/" + B + ".pad", std::string(2048, 'b'), 0400);
    box.write_file("pads/" + B + ".state", state_record(1024));
    // 5.25 MiB appears as 5.2MB, and the absent state file must read as 0B used.
    box.write_file("pads/" + C + ".pad", std::string(5 * 1048576 + 1048576 / 4, 'c'), 0400);
    // A name that is not 64 characters plus ".pad" must not appear in the table; rows() expects no
    // line for it.
    box.write_file("pads/temp_1700000000.pad", "partial");
}

// The rows in the order the pads directory lists them, as a pipe gets them (no escapes); the
// default pad gets its "*".
std::string rows(const Sandbox& box, const std::string& default_checksum) {
    const std::map<std::string, std::string> row_of = {
        {A, "ab120000 %s pads         1000B        32B          3.2%     whole\n"},
        {B, "ab13ffff %s pads         2.0KB        1.0KB        50.0%    whole\n"},
        {C, "c1111111 %s pads         5.2MB        0B           0.0%     whole\n"},
    };
    std::string text;
    for (const std::string& name : otp_test::listing_order(box.pads_dir())) {
        if (name.size() != 68 || !row_of.count(name.substr(0, 64))) continue;
        std::string row = row_of.at(name.substr(0, 64));
        row.replace(row.find("%s"), 2, name.substr(0, 64) == default_checksum ? "* " : "  ");
        text += row;
    }
    return text;
}

// Directory order depends on the file system, so the expected default is worked out at run time.
// Returns an empty string if there is no pad.
std::string first_listed_pad(const Sandbox& box) {
    for (const std::string& name : otp_test::listing_order(box.pads_dir()))
        if (name.size() == 68 && name.ends_with(".pad")) return name;
    return "";
}

// A pads directory that cannot be opened fails the command; it once reported success.
TEST(ListCommand, EmptyOrMissingPadsDirectory) {
    for (const char* command : {"list", "-l"}) {
        Sandbox box;
        auto r = box.run({command});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: Cannot open pads directory pads\n");
        // A pads path that is a file, not a directory, is as unopenable.
        box.write_file("pads", "not a directory");
        r = box.run({command});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: Cannot open pads directory pads\n");
        std::filesystem::remove(box.pads_dir());
        std::filesystem::create_directory(box.pads_dir());
        r = box.run({command, "ignored", "args"}, "ab\n");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "Available pads:\n\nAvailable pads:\nNo pads found.\n");
        EXPECT_EQ(r.err, "");
        // The first run found no pad: the preferences directory exists, the file does not.
        EXPECT_TRUE(std::filesystem::is_directory(box.home / ".otp"));
        EXPECT_FALSE(std::filesystem::exists(box.home / ".otp" / "otp.conf"));
    }
}

// Guards against the listing in a pipe asking its question: it read the script's input (or
// failed on none) and underlined each prefix with escapes that grep cannot see through.
TEST(ListCommand, InAPipeTheTableIsPlainAndNothingIsRead) {
    Sandbox box;
    add_pads(box);
    otp_test::set_default_pad(box, std::nullopt);
    const std::string table =
        "Available pads:\n\nAvailable pads:\n" + PAD_TABLE_HEADER + rows(box, "");
    for (const std::optional<std::string_view> input :
         {std::optional<std::string_view>("\n"), std::optional<std::string_view>("ab1\n"),
          std::optional<std::string_view>(std::nullopt)}) {
        const auto r = box.run({"list"}, input);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, table);
        EXPECT_EQ(r.err, "");
    }
    auto r = box.sh("\"$OTP\" list </dev/null | grep ab12; echo \"status $?\"");
    EXPECT_EQ(r.out, "ab120000    pads         1000B        32B          3.2%     whole\nstatus 0\n");
    EXPECT_EQ(r.err, "");
    r = box.sh(
        "printf 'one\\ntwo\\n' | while read l; do \"$OTP\" -l > /dev/null; echo \"$l\"; done");
    EXPECT_EQ(r.out, "one\ntwo\n");
    EXPECT_EQ(box.read_file(box.home / ".otp" / "otp.conf"), PREFERENCES_HEADER);
}

TEST(ListCommand, FilledDirectoryWithDefaultPad) {
    Sandbox box;
    add_pads(box);
    // Only the base name of the stored path matters.
    otp_test::set_default_pad(box, "/somewhere/else/" + B + ".pad");
    const auto r = box.run({"-l"}, "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Available pads:\n\nAvailable pads:\n" + PAD_TABLE_HEADER + rows(box, B));
}

TEST(ListCommand, FirstRunMakesTheFirstListedPadTheDefault) {
    Sandbox box;
    add_pads(box);
    const std::string first = first_listed_pad(box);
    auto r = box.run({"list"}, "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Available pads:\n\nAvailable pads:\n" + PAD_TABLE_HEADER +
                         rows(box, first.substr(0, 64)));
    EXPECT_EQ(box.read_file(box.home / ".otp" / "otp.conf"),
              preferences_text((box.pads_dir() / first).string()));
}

TEST(ListCommand, WorksOnATerminal) {
    Sandbox box;
    add_pads(box);
    otp_test::set_default_pad(box, std::nullopt);
    PtySession pty(box, {"-l"});
    // The four spaces are the blank marker of two characters and one space on either side of it,
    // so this also checks that no default is marked.
    ASSERT_TRUE(pty.expect("\033[4mab12\033[0m0000    pads "));
    ASSERT_TRUE(pty.expect("Select pad (or press Enter to exit): "));
    // Sent only once the prompt has appeared. "ab" fits both A and B.
    pty.send("ab\n");
    EXPECT_TRUE(pty.expect("Ambiguous prefix. Multiple matches found."));
    EXPECT_EQ(pty.wait_exit(), 0);
}

}  // namespace
