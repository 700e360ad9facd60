// The records kept for the user (used pad bytes, preferences) belong to the real user, found
// through the password database, whatever HOME says: sudo -E, scripts and sandboxes change
// HOME, and a second HOME must not be a second record. A HOME that names another directory
// is consulted and kept up to date too, and the larger record counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "pad_fixture.h"
#include "private_home.h"
#include "reference.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::SandboxPad;

constexpr std::size_t PAD_SIZE = 4096;

// The pad in work/A/pads and a copy in work/B/pads; the real user's home is its own
// directory, apart from every HOME the runs are given.
struct TwoCopies {
    SandboxPad p{PAD_SIZE};
    fs::path real_home = p.box.root / "passwd-home";
    TwoCopies() {
        fs::create_directories(real_home);
        p.box.user_home = real_home;
        otp_test::copy_pad_to(p.box, p.checksum, "A");
        otp_test::copy_pad_to(p.box, p.checksum, "B");
    }
    // Encrypts text with the copy in work/<dir>, HOME set to home (unset for nullopt).
    otp_test::run_result encrypt(const std::string& dir, const std::optional<fs::path>& home,
                                 const std::string& text) {
        if (home) {
            fs::create_directories(*home);
            p.box.env["HOME"] = home->string();
        } else {
            p.box.env["HOME"] = std::nullopt;
        }
        return p.box.sh("cd " + dir + " && \"$OTP\" -e " + p.prefix() + " '" + text + "'");
    }
    std::uint64_t offset_of(const otp_test::run_result& r) const {
        const auto block = otp_test::reference_read_armor(r.out);
        EXPECT_TRUE(block.has_value()) << r.out;
        return block ? block->offset : 0;
    }
    std::optional<std::uint64_t> record_in(const fs::path& home) const {
        const fs::path path = home / ".otp" / "used" / p.checksum;
        if (!fs::exists(path)) return std::nullopt;
        const std::string bytes = otp_test::read_all(path);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
        return value;
    }
};

// Guards against one record per HOME: with HOME=h1 in one directory and HOME=h2 with a copy
// of the pad in another, the old code kept two records and gave out bytes 32 onward twice.
TEST(UserRecords, AnotherHomeDoesNotStartThePadOver) {
    if (otp_test::covered_user_home().empty())
        GTEST_SKIP() << "the real user has no home in the password database here";
    TwoCopies t;
    const fs::path h1 = t.p.box.root / "h1", h2 = t.p.box.root / "h2";
    const auto one = t.encrypt("A", h1, "one");
    ASSERT_EQ(one.exit_code, 0) << one.out;
    const auto two = t.encrypt("B", h2, "two!");
    ASSERT_EQ(two.exit_code, 0) << two.out;
    const auto three = t.encrypt("A", std::nullopt, "x");
    ASSERT_EQ(three.exit_code, 0) << three.out;
    EXPECT_EQ(t.offset_of(one), 32u);
    EXPECT_EQ(t.offset_of(two), 35u);
    EXPECT_EQ(t.offset_of(three), 39u);
    // The real user's record holds every run; each HOME's own, the runs made under it.
    EXPECT_EQ(t.record_in(t.real_home), 40u);
    EXPECT_EQ(t.record_in(h1), 35u);
    EXPECT_EQ(t.record_in(h2), 39u);
}

// A record under HOME ahead of the real user's (written before records moved there, or by a
// run whose real home could not be written) counts: the larger one wins and both advance.
TEST(UserRecords, TheLargerOfTheTwoRecordsCounts) {
    if (otp_test::covered_user_home().empty())
        GTEST_SKIP() << "the real user has no home in the password database here";
    const struct {
        const char* label;
        std::uint64_t real, home, expected;
    } cases[] = {
        {"HOME's ahead", 100, 200, 200},
        {"the real user's ahead", 300, 50, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TwoCopies t;
        const fs::path h1 = t.p.box.root / "h1";
        for (const auto& [home, value] : {std::pair{t.real_home, c.real}, std::pair{h1, c.home}})
            otp_test::write_all(home / ".otp" / "used" / t.p.checksum,
                                otp_test::state_record(value), 0600);
        const auto r = t.encrypt("A", h1, "abc");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(t.offset_of(r), c.expected);
        EXPECT_EQ(t.record_in(t.real_home), c.expected + 3);
        EXPECT_EQ(t.record_in(h1), c.expected + 3);
    }
}

// Without HOME, or with one that cannot be written, the real user's record still keeps count.
TEST(UserRecords, UnsetOrUnusableHomeKeepsTheRealUsersRecord) {
    if (otp_test::covered_user_home().empty())
        GTEST_SKIP() << "the real user has no home in the password database here";
    const struct {
        const char* label;
        std::optional<std::string> home;
    } cases[] = {{"unset", std::nullopt}, {"empty", ""}, {"a file", "FILE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TwoCopies t;
        t.p.box.write_file(t.p.box.root / "FILE", "not a directory");
        t.p.box.env["HOME"] = c.home == "FILE" ? (t.p.box.root / "FILE").string() : c.home;
        const auto first = t.p.box.sh("cd A && \"$OTP\" -e " + t.p.prefix() + " abcd");
        ASSERT_EQ(first.exit_code, 0) << first.out;
        const auto second = t.p.box.sh("cd B && \"$OTP\" -e " + t.p.prefix() + " ef");
        ASSERT_EQ(second.exit_code, 0) << second.out;
        EXPECT_EQ(t.offset_of(first), 32u);
        EXPECT_EQ(t.offset_of(second), 36u);
        EXPECT_EQ(t.record_in(t.real_home), 38u);
    }
}

// Guards against preferences that a change of HOME loses: the default pad and, above all,
// authentication=yes of the real user, which the old code did not see under another HOME or
// without one, so messages went out without a tag.
TEST(UserRecords, PreferencesOfTheRealUserHoldUnderAnyHome) {
    if (otp_test::covered_user_home().empty())
        GTEST_SKIP() << "the real user has no home in the password database here";
    const struct {
        const char* label;
        std::optional<std::string> home;  // "H1": a directory with preferences of its own
    } cases[] = {{"unset", std::nullopt}, {"another directory", "H1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TwoCopies t;
        const fs::path h1 = t.p.box.root / "h1";
        otp_test::write_all(t.real_home / ".otp" / "otp.conf",
                            otp_test::preferences_text(
                                (t.p.box.pads_dir() / (t.p.checksum + ".pad")).string()) +
                                "authentication=yes\n");
        otp_test::write_all(h1 / ".otp" / "otp.conf", otp_test::preferences_text(std::nullopt));
        t.p.box.env["HOME"] = c.home ? std::optional<std::string>(h1.string()) : std::nullopt;
        const auto r = t.p.box.sh("printf 'piped' | \"$OTP\"");
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Pad-ChkSum: " + t.p.checksum + "\nPad-Offset: 32\nPad-MAC: "),
                  std::string::npos)
            << r.out;
    }
}

}  // namespace
