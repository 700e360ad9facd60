// Files reached through links: one pad shared by two pads directories through symbolic or hard
// links hands out every byte once, and its links stay links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::add_pad;
using otp_test::directory_entries;
using otp_test::open_armor;
using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::Sandbox;
using otp_test::set_default_pad;
using otp_test::state_file;
using otp_test::state_offset;

constexpr std::size_t PAD_SIZE = 4096;

enum class link_kind { SYMBOLIC, HARD };

struct shared_pad_case {
    const char* name;
    link_kind kind;
};
void PrintTo(const shared_pad_case& c, std::ostream* os) {
    *os << c.name;
}

// The pad's own files stay in work/pads; work/A/pads and work/B/pads reach them through links.
class SharedPad : public testing::TestWithParam<shared_pad_case> {
   protected:
    Sandbox box;
    std::string checksum = add_pad(box, pad_content(PAD_SIZE, 3));
    void SetUp() override {
        set_default_pad(box, std::nullopt);
        for (const char* dir : {"A", "B"}) {
            const fs::path pads = box.work / dir / "pads";
            fs::create_directories(pads);
            for (const fs::path& own : {pad_file(box, checksum), state_file(box, checksum)}) {
                if (GetParam().kind == link_kind::SYMBOLIC)
                    fs::create_symlink(own, pads / own.filename());
                else
                    fs::create_hard_link(own, pads / own.filename());
            }
        }
    }
    otp_test::run_result encrypt_in(const std::string& dir, const std::string& text) const {
        return box.sh("cd " + dir + " && \"$OTP\" -e " + checksum.substr(0, 8) + " '" + text + "'");
    }
};

TEST_P(SharedPad, EachDirectoryGetsTheNextUnusedBytes) {
    const otp_test::run_result first = encrypt_in("A", "hello");
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const otp_test::run_result second = encrypt_in("B", "world!");
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_NE(first.out.find("Pad-Offset: 32\n"), std::string::npos) << first.out;
    EXPECT_NE(second.out.find("Pad-Offset: 37\n"), std::string::npos) << second.out;
    const auto opened = open_armor(box, second.out);
    ASSERT_TRUE(opened.has_value()) << second.out;
    EXPECT_EQ(opened->plaintext, "world!");
    EXPECT_EQ(opened->offset, 37u);

    // The one state file holds the total, and every directory reads it through its link.
    EXPECT_EQ(state_offset(box, checksum), 43u);
    const otp_test::run_result third = encrypt_in("A", "x");
    ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
    EXPECT_NE(third.out.find("Pad-Offset: 43\n"), std::string::npos) << third.out;
    EXPECT_EQ(state_offset(box, checksum), 44u);

    const std::string state_name = checksum + ".state";
    for (const char* dir : {"A", "B"}) {
        const fs::path link = box.work / dir / "pads" / state_name;
        if (GetParam().kind == link_kind::SYMBOLIC) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
        } else {
            EXPECT_EQ(fs::hard_link_count(link), 3u) << link;
        }
        EXPECT_EQ(directory_entries(link.parent_path()),
                  (std::vector<std::string>{checksum + ".pad", state_name}));
    }
    EXPECT_EQ(directory_entries(box.pads_dir()),
              (std::vector<std::string>{checksum + ".pad", state_name}));
}

// Both directories at once: the lock on the pad file holds across the links, so no two of the
// messages share a byte and the state ends after the last of them.
TEST_P(SharedPad, ConcurrentEncryptionsFromBothDirectoriesNeverShareBytes) {
    constexpr int PER_DIRECTORY = 6;
    std::string script;
    for (int i = 0; i < PER_DIRECTORY; ++i) {
        for (const char* dir : {"A", "B"}) {
            script += "(cd " + std::string(dir) + " && \"$OTP\" -e " + checksum.substr(0, 8) +
                      " 0123456789 > ../" + dir + std::to_string(i) + ".asc) & ";
        }
    }
    script += "wait";
    const otp_test::run_result all = box.sh(script);
    ASSERT_EQ(all.exit_code, 0) << all.out << all.err;
    std::vector<std::uint64_t> offsets;
    for (int i = 0; i < PER_DIRECTORY; ++i) {
        for (const char* dir : {"A", "B"}) {
            const auto opened =
                open_armor(box, box.read_file(box.work / (dir + std::to_string(i) + ".asc")));
            ASSERT_TRUE(opened.has_value()) << dir << i;
            EXPECT_EQ(opened->plaintext, "0123456789");
            offsets.push_back(opened->offset);
        }
    }
    std::sort(offsets.begin(), offsets.end());
    std::vector<std::uint64_t> expected;
    for (int i = 0; i < 2 * PER_DIRECTORY; ++i) expected.push_back(32 + 10 * i);
    EXPECT_EQ(offsets, expected);
    EXPECT_EQ(state_offset(box, checksum), 32u + 10 * 2 * PER_DIRECTORY);
}

INSTANTIATE_TEST_SUITE_P(Links, SharedPad,
                         testing::Values(shared_pad_case{"SymbolicLinks", link_kind::SYMBOLIC},
                                         shared_pad_case{"HardLinks", link_kind::HARD}),
                         [](const testing::TestParamInfo<shared_pad_case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
