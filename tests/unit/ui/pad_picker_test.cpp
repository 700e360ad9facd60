// The pad picker: the reply rules of pad selection over the pad table, against a temporary
// pads directory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/session.h"
#include "pad_fixture.h"
#include "store/pad_list.h"
#include "store/preferences.h"
#include "ui/pad_picker.h"

namespace {

using otp_test::checksum_of;

using otp_test::PAD_TABLE_HEADER;

// Each test feeds one reply on standard input, lets select_pad_interactive answer it, and checks
// up to three things: the pad chosen, the text printed and the input left over. An empty chosen
// stands for both a cancel and a failure, so tests tell those apart by the text.
class PadSelection : public otp_test::PadDirFixture {
   protected:
    struct outcome {
        std::optional<std::string> chosen;
        std::string out;
        std::string rest;  // standard input left unread
    };
    outcome select(const std::string& input, int unused_only = 0, int allow_cancel = 0,
                   const char* title = "Pick:", const char* prompt = "Pad") const {
        // The reply has to be waiting before the call, and the capture has to begin before it too,
        // or the title and table would be missing from out.
        feed_stdin(input);
        testing::internal::CaptureStdout();
        outcome o;
        o.chosen = select_pad_interactive(title, prompt, unused_only, allow_cancel);
        o.out = testing::internal::GetCapturedStdout();
        o.rest = rest_of_stdin();
        return o;
    }
    // The table as printed: header and the given rows in directory order.
    std::string table(const std::map<std::string, std::string>& rows) const {
        // listed_order works on file names, so the suffix goes on here and substr(0, 64) takes it
        // off again to find the row. Directory order is not fixed, which is why the expected table
        // is built at run time.
        std::vector<std::string> names;
        for (const auto& [checksum, row] : rows) names.push_back(checksum + ".pad");
        std::string text = PAD_TABLE_HEADER;
        for (const auto& name : listed_order(names)) text += rows.at(name.substr(0, 64));
        return text;
    }
    // A failed ASSERT leaves this helper but not the test that called it.
    void set_default(const std::string& checksum) const {
        ASSERT_EQ(set_default_pad_path((pads / (checksum + ".pad")).c_str()), 0);
    }

    // a and b share "ab1" and differ at the fourth character, so either needs four characters to
    // be unique, while c needs one.
    const std::string a = checksum_of("ab12");
    const std::string b = checksum_of("ab13", 'f');
    const std::string c = checksum_of("c", '1');
};

TEST_F(PadSelection, TableShowsPrefixesDefaultLocationSizesAndUsage) {
    // Usage is used bytes over size: 32 of 1000 gives 3.2% and 1024 of 2048 gives 50.0%. 1000 is
    // below 1024 and so stays in bytes.
    add_pad(a, 1000, 32);
    add_pad(b, 2048, 1024);
    add_pad(c, 0);  // no state file: nothing used
    // Neither leftover name may add a row: the expected table below holds just a, b and c.
    add_file(a + ".state.tmp");
    add_file("temp_1700000000.pad");
    // The escape codes underline the shortest prefix that is unique in the table, and the rest of
    // the eight characters shown follows plain.
    const std::string row_b =
        "\033[4mab13\033[0mffff    pads         2.0KB        1.0KB        50.0%    whole\n";
    const std::string row_c =
        "\033[4mc\033[0m1111111    pads         0B           0B           0.0%     whole\n";
    // The pass without a default has to come first, because a default once set would still be
    // there in the next pass. The mark takes the place of a space, so the columns stay aligned.
    for (bool with_default : {false, true}) {
        if (with_default) set_default(a);
        const std::string row_a = std::string("\033[4mab12\033[0m0000 ") +
                                  (with_default ? "* " : "  ") +
                                  " pads         1000B        32B          3.2%     whole\n";
        const auto o = select("ab13\n");
        EXPECT_EQ(o.out, "\nPick:\n" + table({{a, row_a}, {b, row_b}, {c, row_c}}) + "\nPad: ");
        EXPECT_EQ(o.chosen, b);
    }
}

TEST_F(PadSelection, RepliesChooseCancelOrFail) {
    add_pad(a, 1000, 32);
    add_pad(b, 2048, 1024);
    const std::string tail_default = "Selected default pad: ab12000000000000...\n\n";
    // "x" in either case cancels when allow_cancel is set, default pad or not; otherwise it is
    // matched as a prefix like any reply. Prefix matching minds case and does not trim, so "AB12"
    // and "ab12 " find nothing.
    const struct {
        std::string reply;
        int allow_cancel;
        bool with_default;
        std::optional<std::string> chosen;
        std::string tail;  // what follows the prompt
    } cases[] = {
        {"ab12\n", 0, false, a, ""},
        {"ab13f\n", 1, false, b, ""},
        {a + "\n", 0, false, a, ""},
        {"ab1\n", 0, false, std::nullopt, "Ambiguous prefix. Multiple matches found.\n"},
        {"\n", 0, true, a, tail_default},
        {"\n", 1, true, a, tail_default},
        {"\n", 0, false, std::nullopt,
         "No default pad available or default pad not in current list\n"},
        {"x\n", 1, true, std::nullopt, ""},
        {"X\n", 1, false, std::nullopt, ""},
        {"x\n", 0, false, std::nullopt, "No pad found matching 'x'\n"},
        {"xx\n", 1, false, std::nullopt, "No pad found matching 'xx'\n"},
        {"AB12\n", 0, false, std::nullopt, "No pad found matching 'AB12'\n"},
        {"ab12 \n", 0, false, std::nullopt, "No pad found matching 'ab12 '\n"},
        {"ab12", 0, false, a, ""},  // last line without its line end
        {"", 0, false, std::nullopt, "Error: Failed to read input\n"},
        {"", 1, true, std::nullopt, "Error: Failed to read input\n"},
    };
    for (const auto& c : cases) {
        // The preference outlives a call, so a default set for one case would otherwise answer the
        // empty reply of a later one.
        set_default_pad_path(nullptr);
        if (c.with_default) set_default(a);
        const auto o = select(c.reply, 0, c.allow_cancel);
        const std::string prompt = c.allow_cancel ? "\nPad (or 'x' to cancel): " : "\nPad: ";
        // This must stop the test when the prompt is missing: npos plus the prompt's size would
        // wrap round to a small offset and compare the wrong text.
        ASSERT_NE(o.out.find(prompt), std::string::npos) << c.reply;
        EXPECT_EQ(o.out.substr(o.out.find(prompt) + prompt.size()), c.tail) << c.reply;
        EXPECT_EQ(o.chosen, c.chosen) << c.reply;
    }
}

// A reply is judged by its first 64 characters and the rest of its line is dropped, so nothing
// of it answers the next prompt.
TEST_F(PadSelection, LongRepliesAreCutAndTheRestOfTheLineDropped) {
    add_pad(a, 1000, 32);
    auto o = select(a + "\nnext\n");
    EXPECT_EQ(o.chosen, a);
    EXPECT_EQ(o.rest, "next\n");
    // The reply has 66 characters; the first 64 are exactly a, and "zz" goes with the rest of the
    // line.
    o = select(a + "zz\nnext\n");
    EXPECT_EQ(o.chosen, a);
    EXPECT_EQ(o.rest, "next\n");
    // By the same cut a pad's whole file name of 68 characters works as a reply.
    o = select(a + ".pad\n");
    EXPECT_EQ(o.chosen, a);
    EXPECT_EQ(o.rest, "");
}

TEST_F(PadSelection, UnusedOnlyListsPadsUpToTheReservedBytes) {
    // 32 used bytes still count as unused and 33 do not, so a and b sit on either side of the
    // limit. c has no used bytes at all.
    add_pad(a, 1000, 32);
    add_pad(b, 2048, 33);
    add_pad(c, 1000);
    set_default(b);
    // Prefixes are worked out over the listed pads alone: with b left out, "a" is unique and is
    // all that is underlined, where the full table needs "ab12".
    const std::string row_a =
        "\033[4ma\033[0mb120000    pads         1000B        32B          3.2%     whole\n";
    const std::string row_c =
        "\033[4mc\033[0m1111111    pads         1000B        0B           0.0%     whole\n";
    // The used default pad is not listed, so Enter finds no default.
    auto o = select("\n", 1, 1, "Select Unused Pad for Entropy Addition",
                    "Select unused pad (by prefix)");
    EXPECT_EQ(o.out, "\nSelect Unused Pad for Entropy Addition\n" +
                         table({{a, row_a}, {c, row_c}}) +
                         "\nSelect unused pad (by prefix) (or 'x' to cancel): "
                         "No default pad available or default pad not in current list\n");
    EXPECT_EQ(o.chosen, std::nullopt);
    // The prefix of the used pad is no choice there.
    o = select("ab13\n", 1, 1);
    EXPECT_EQ(o.chosen, std::nullopt);
}

TEST_F(PadSelection, EmptyOrMissingDirectorySaysSo) {
    auto o = select("ab\n", 0, 1);
    EXPECT_EQ(o.out, "\nPick:\nNo pads found.\n");
    EXPECT_EQ(o.rest, "ab\n");  // nothing is asked
    // The directory now holds a pad, but 1024 used bytes keep it off the unused list, which brings
    // a different message from that of an empty directory.
    add_pad(b, 2048, 1024);
    o = select("ab\n", 1, 1);
    EXPECT_EQ(o.out,
              "\nPick:\nNo unused pads found.\n"
              "Entropy can only be added to pads with 0% usage (only reserved bytes used).\n");
    // With the directory gone the error is the whole output, and not even the title is printed.
    std::filesystem::remove_all(pads);
    o = select("ab\n", 0, 1);
    EXPECT_EQ(o.out, "Error: Cannot open pads directory pads\n");
    EXPECT_EQ(o.chosen, std::nullopt);
}

TEST_F(PadSelection, OnlyNamesOf68CharactersWithPadAreListed) {
    // 60 + 4 + 4 makes 68 characters with ".pad" at offset 60, so the name passes without ending
    // in ".pad". Its checksum is then simply the first 64 characters, ".pad" included.
    const std::string odd = std::string(60, 'e') + ".pad" + "abcd";  // ".pad" inside the name
    add_file(odd, "xyz");
    add_file(std::string(64, 'f') + ".state", std::string(8, '\0'));
    // This name is one character too long at 69; the next has the right 68 but no ".pad" in it.
    add_file(std::string(65, 'd') + ".pad", "x");
    add_file(std::string(64, 'd') + "xpad", "x");
    std::filesystem::create_directory(pads / (std::string(64, '9') + ".pad"));
    const auto o = select(odd.substr(0, 64) + "\n");
    EXPECT_EQ(o.chosen, odd.substr(0, 64));
    // The directory named like a pad is listed like one: its status can be read.
    EXPECT_NE(o.out.find("\033[4me\033[0meeeeeee    pads         3B           0B           0.0%     whole\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("ffffffff"), std::string::npos);
    EXPECT_EQ(o.out.find("dddddddd"), std::string::npos);
}

TEST_F(PadSelection, TableStopsAtOneHundredPads) {
    std::vector<std::string> names;
    // 101 pads are one more than the table takes, and the three digits make each checksum differ
    // within its first three characters.
    for (int i = 0; i < 101; ++i) {
        char start[8];
        std::snprintf(start, sizeof start, "%03d", i);
        add_pad(checksum_of(start), 100, 32);
        names.push_back(checksum_of(start) + ".pad");
    }
    // Which pad misses the table depends on directory order, so it has to be looked up rather than
    // named.
    const std::string left_out = listed_order(names).back().substr(0, 64);
    auto o = select(left_out + "\n");
    // Replies are matched against the listed pads, so even the full checksum of the pad left out
    // finds nothing.
    EXPECT_EQ(o.chosen, std::nullopt);
    EXPECT_EQ(o.out.find("\033[4m" + left_out.substr(0, 3)), std::string::npos);
    EXPECT_NE(o.out.find("\nPad: No pad found matching '" + left_out + "'\n"), std::string::npos);
    std::size_t rows = 0;
    // Each row ends in " whole", so counting that text counts rows; the ++at steps past the match
    // just found, without which the loop would never end.
    for (std::size_t at = 0; (at = o.out.find(" whole\n", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, 100u);
}

TEST_F(PadSelection, SharedSevenCharactersUnderlineAllEightShown) {
    // The two differ first at the eighth character, the last one shown, so the unique prefix fills
    // the whole column and no plain characters follow the underline.
    const std::string p = checksum_of("abcdefg1");
    const std::string q = checksum_of("abcdefg2");
    add_pad(p, 1000, 32);
    add_pad(q, 1000, 32);
    const auto o = select("abcdefg2\n");
    EXPECT_EQ(o.chosen, q);
    EXPECT_NE(o.out.find("\033[4mabcdefg1\033[0m    pads "), std::string::npos);
    EXPECT_NE(o.out.find("\033[4mabcdefg2\033[0m    pads "), std::string::npos);
}

TEST_F(PadSelection, DefaultPadIsMatchedByItsNameWhereverItWasStored) {
    add_pad(a, 1000, 32);
    // Only the base name counts: a default stored under another directory still marks the pad.
    ASSERT_EQ(set_default_pad_path(("/elsewhere/" + a + ".pad").c_str()), 0);
    EXPECT_EQ(get_default_pad_checksum(), a);
    auto o = select("\n");
    EXPECT_EQ(o.chosen, a);
    EXPECT_NE(o.out.find("0000 *  pads"), std::string::npos);
    // A stored name too short or without ".pad" names no pad.
    for (const char* stored : {"/p/short.pad", "/p/aaaa", "relative"}) {
        ASSERT_EQ(set_default_pad_path(stored), 0);
        EXPECT_EQ(get_default_pad_checksum(), "") << stored;
    }
    // The name may go on after ".pad": the 64 characters before it are still taken as the
    // checksum.
    ASSERT_EQ(set_default_pad_path((a + ".padding").c_str()), 0);
    EXPECT_EQ(get_default_pad_checksum(), a);
}


}  // namespace
