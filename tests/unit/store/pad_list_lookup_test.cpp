// Resolving a checksum prefix to exactly one pad of the current pads directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pad_fixture.h"
#include "store/pad_list.h"
#include "base/session.h"
#include "store/preferences.h"

namespace {

using otp_test::checksum_of;

// Each test drives a lookup through real stdin and stdout, so the pad found, the exact text
// printed and the input consumed can be checked together.
class PrefixLookup : public otp_test::PadDirFixture {
   protected:
    struct outcome {
        std::optional<std::string> found;
        std::string out;
    };
    // The input is fed before the call, so a lookup that stopped to prompt would eat it instead of
    // blocking the test. A test that passes its own text can then check what is left on stdin.
    outcome lookup(const std::string& prefix, const std::string& input = "\n") const {
        feed_stdin(input);
        testing::internal::CaptureStdout();
        outcome o;
        o.found = find_pad_by_prefix(prefix.c_str());
        o.out = testing::internal::GetCapturedStdout();
        return o;
    }
};

TEST_F(PrefixLookup, OneMatchingPadIsFound) {
    const std::string a = checksum_of("ab12");
    add_pad(a, 100, 32);
    add_pad(checksum_of("cd34"), 100, 32);
    // A state file without a pad. Its name also starts with "a" and "ab", so counting it as a
    // candidate would make those two prefixes ambiguous.
    add_file(checksum_of("ab99") + ".state");
    for (const std::string& prefix : std::vector<std::string>{"a", "ab", "ab12", a, a + ".pad"}) {
        const auto o = lookup(prefix);
        EXPECT_EQ(o.found, a) << prefix;
        EXPECT_EQ(o.out, "") << prefix;
    }
}

TEST_F(PrefixLookup, HiddenNamesAreNeverCandidates) {
    const std::string a = checksum_of("ab12");
    add_pad(a, 100, 32);
    // Four characters plus 60 zeros make 64 before ".pad", as long as a checksum, so the leading
    // dot is what sets this name apart.
    add_file(std::string(".ab5").append(60, '0').append(".pad"));
    // An empty prefix fits every name, so getting one result here shows that the hidden file was
    // skipped.
    const auto o = lookup("");
    EXPECT_EQ(o.found, a);
    EXPECT_EQ(o.out, "");
}

TEST_F(PrefixLookup, SeveralMatchesAreListedInDirectoryOrder) {
    const std::string a = checksum_of("ab12");
    const std::string b = checksum_of("ab34", '7');
    add_pad(a, 100, 32);
    add_pad(b, 100, 32);
    std::string lines;
    // Directory order need not be the order of creation or of the alphabet, so the expected lines
    // follow the listing, not a then b.
    for (const auto& name : listed_order({a + ".pad", b + ".pad"}))
        lines += "  " + name.substr(0, 16) + "...\n";
    const auto o = lookup("ab");
    EXPECT_EQ(o.found, std::nullopt);
    EXPECT_EQ(o.out, "Multiple matches found for 'ab':\n" + lines +
                         "Please be more specific with your prefix.\n");
}

// Guards against the failed lookup waiting for Enter under its list: a script's loop lost its
// next line to it, and a command with its output redirected hung on a blank screen. The list
// is plain text off a terminal.
TEST_F(PrefixLookup, NoMatchShowsTheAvailablePadsAndReadsNothing) {
    add_pad(checksum_of("ab12"), 100, 32);
    // Four near misses: wrong case, a different fourth character, one character more than the
    // whole checksum, and a letter that occurs in the name but not at its start.
    for (const std::string& prefix :
         std::vector<std::string>{"AB", "ab13", checksum_of("ab12") + "x", "b"}) {
        // The first line, "ab", would be a usable answer to a prompt, so a lookup that read one
        // would show up in the leftover input.
        const auto o = lookup(prefix, "ab\nnext line\n");
        EXPECT_EQ(o.found, std::nullopt);
        EXPECT_EQ(o.out,
                  "No pads found matching '" + prefix +
                      "'\n"
                      "Available pads:\n"
                      "\n"
                      "Available pads:\n"
                      "ChkSum   D  Dir          Size         Used         % Used   Range      Label\n"
                      "-------- -- ------------ ----------   ----------   ------   ---------- -----\n"
                      "ab120000    pads         100B         32B          32.0%    whole\n");
        EXPECT_EQ(rest_of_stdin(), "ab\nnext line\n") << prefix;
    }
}

// The one pad a reference names, found without a word printed.
TEST_F(PrefixLookup, PadNamedByIsSilentAndNeedsExactlyOneMatch) {
    const std::string a = checksum_of("ab12");
    add_pad(a, 100, 32);
    add_pad(checksum_of("ab34"), 100, 32);
    // "ab" fits both pads and so names neither; the empty reference is refused in the same way.
    const struct {
        std::string reference;
        std::optional<std::string> named;
    } cases[] = {{"ab1", a},
                 {a, a},
                 {"ab", std::nullopt},
                 {"zz", std::nullopt},
                 {"AB12", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(pad_named_by(c.reference.c_str()), c.named) << c.reference;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.reference;
    }
}

TEST_F(PrefixLookup, EmptyPrefixStopsAtOneHundredCandidates) {
    for (int i = 0; i < 150; ++i) {
        char start[8];
        // Zero-padded numbers from 000 to 149 give 150 different prefixes.
        std::snprintf(start, sizeof start, "%03d", i);
        add_pad(checksum_of(start), 10);
    }
    const auto o = lookup("");
    EXPECT_EQ(o.found, std::nullopt);
    std::size_t listed = 0;
    // Candidate lines are the ones indented by two spaces. Stepping one past each hit keeps the
    // search from finding the same newline forever.
    for (std::size_t at = 0; (at = o.out.find("\n  ", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, 100u);
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(o.out.rfind("Multiple matches found for '':\n", 0), 0u);
}

TEST_F(PrefixLookup, MissingPadsDirectoryIsAnError) {
    std::filesystem::remove_all(pads);
    auto o = lookup("ab");
    EXPECT_EQ(o.found, std::nullopt);
    EXPECT_EQ(o.out, "Error: Cannot open pads directory pads\n");
    set_current_pads_dir((root / "nowhere").c_str());
    o = lookup("ab");
    EXPECT_EQ(o.out, "Error: Cannot open pads directory " + (root / "nowhere").string() + "\n");
}

}  // namespace
