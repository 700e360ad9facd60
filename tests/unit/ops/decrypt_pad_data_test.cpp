// Pad bytes for decryption: which text may name a pad, and the result codes of loading a
// stretch of pad.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "ops/decrypt.h"
#include "format/checksum_fold.h"
#include "pad_fixture.h"

namespace {

namespace fs = std::filesystem;

struct checksum_text_case {
    const char* name;
    std::string text;
    bool valid;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name when a
// test fails, instead of dumping the struct's raw bytes.
void PrintTo(const checksum_text_case& c, std::ostream* os) {
    *os << c.name;
}

class PadChecksumText : public testing::TestWithParam<checksum_text_case> {};

TEST_P(PadChecksumText, OnlyLowercaseHexOfFullLengthNamesAPad) {
    EXPECT_EQ(is_valid_pad_checksum(GetParam().text), GetParam().valid);
}

// Apart from the empty, short and long texts, each refused text is exactly 64 characters, so only
// its characters can get it refused: "../../x" is 7 characters plus 57 times 'a'. Keep that total
// when adding a case, or the length check could hide a missing character check.
INSTANTIATE_TEST_SUITE_P(
    Texts, PadChecksumText,
    testing::Values(
        checksum_text_case{"AllDigits", std::string(64, '0'), true},
        checksum_text_case{"EveryHexDigit", "0123456789abcdef" + std::string(48, 'f'), true},
        checksum_text_case{"Empty", "", false},
        checksum_text_case{"OneShort", std::string(63, 'a'), false},
        checksum_text_case{"OneLong", std::string(65, 'a'), false},
        checksum_text_case{"Uppercase", "A" + std::string(63, 'a'), false},
        checksum_text_case{"LetterPastF", std::string(63, 'a') + "g", false},
        checksum_text_case{"PathClimb", "../../x" + std::string(57, 'a'), false},
        checksum_text_case{"Slash", std::string(32, 'a') + "/" + std::string(31, 'a'), false},
        checksum_text_case{"EmbeddedNul", std::string(32, 'a') + '\0' + std::string(31, 'a'),
                           false},
        checksum_text_case{"TrailingSpace", std::string(63, 'a') + " ", false}),
    [](const testing::TestParamInfo<checksum_text_case>& i) { return std::string(i.param.name); });

const std::string PAD = otp_test::checksum_of("c0ffee");
constexpr std::uint64_t PAD_SIZE = 256;
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Byte i of the pad is i.
std::string counting_bytes(std::size_t n) {
    // With at most 256 bytes no value repeats, so a byte read back shows which position it came
    // from; a longer run would start again at 0.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i);
    return s;
}

class LoadPadData : public otp_test::PadDirFixture {
   protected:
    void SetUp() override {
        // This override replaces the base version, which runs only because it is called here.
        PadDirFixture::SetUp();
        add_file(PAD + ".pad", counting_bytes(PAD_SIZE));
    }
};

TEST_F(LoadPadData, ReadsTheStretchAtTheOffset) {
    struct stretch {
        std::uint64_t offset, size;
    };
    // The edges matter: 250+6 ends exactly at byte 256, and an empty stretch at 256 still
    // succeeds. Offset 0 succeeds too, so the refusal of offsets below 32 belongs to the binary
    // file reader, not to this function.
    for (const stretch s :
         {stretch{32, 5}, stretch{0, 3}, stretch{250, 6}, stretch{256, 0}, stretch{0, PAD_SIZE}}) {
        // Old contents show that the call replaces the buffer rather than appending to it.
        std::vector<std::uint8_t> out = {9, 9};
        ASSERT_EQ(load_pad_data(PAD, s.offset, s.size, out), 0) << s.offset << "+" << s.size;
        std::vector<std::uint8_t> expected;
        for (std::uint64_t i = 0; i < s.size; ++i)
            expected.push_back(static_cast<std::uint8_t>(s.offset + i));
        EXPECT_EQ(out, expected) << s.offset << "+" << s.size;
    }
}

// Code 2 covers a pad that is absent or whose name is refused, code 4 a stretch that does not fit
// in the pad.
struct failure_case {
    const char* name;
    std::string checksum;
    std::uint64_t offset, size;
    int code;
};
void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class LoadPadDataFailure : public LoadPadData, public testing::WithParamInterface<failure_case> {};

TEST_P(LoadPadDataFailure, GivesItsCodeAndAnEmptyBuffer) {
    const failure_case& c = GetParam();
    // A file a climbing "checksum" would reach if it became part of a path.
    add_file("../outside.pad", counting_bytes(64));
    // Starts filled, so an empty buffer afterwards proves that the failing call cleared it.
    std::vector<std::uint8_t> out = {1, 2, 3};
    EXPECT_EQ(load_pad_data(c.checksum, c.offset, c.size, out), c.code);
    EXPECT_TRUE(out.empty());
}

// The last two cases wrap in 64 bits: MAX + 2 becomes 1 and 32 + (MAX - 16) becomes 15, so a plain
// offset + size <= 256 test would let both through.
INSTANTIATE_TEST_SUITE_P(
    Codes, LoadPadDataFailure,
    testing::Values(failure_case{"MissingPad", otp_test::checksum_of("beef"), 32, 1, 2},
                    failure_case{"ClimbingChecksum", "../outside", 0, 1, 2},
                    failure_case{"UppercaseChecksum", otp_test::checksum_of("C0FFEE"), 0, 1, 2},
                    failure_case{"OneBytePastTheEnd", PAD, 250, 7, 4},
                    failure_case{"OffsetPastTheEnd", PAD, 257, 0, 4},
                    failure_case{"SumOverflows", PAD, MAX, 2, 4},
                    failure_case{"HugeSize", PAD, 32, MAX - 16, 4}),
    [](const testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

// A null data pointer stands for a missing checksum.
TEST_F(LoadPadData, NullChecksumIsCodeOne) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(load_pad_data(std::string_view(nullptr, 0), 0, 0, out), 1);
}

// A directory with a pad's name: its status gives a size, but it is no regular file and is
// refused when opened.
TEST_F(LoadPadData, ShortReadReleasesTheBuffer) {
    const std::string other = otp_test::checksum_of("d1");
    fs::create_directory(pads / (other + ".pad"));
    struct stat st {};
    ASSERT_EQ(::stat((pads / (other + ".pad")).c_str(), &st), 0);
    // With size 0, reading one byte would already fall outside the pad and give code 4, never
    // reaching the open that yields 6.
    if (st.st_size == 0) GTEST_SKIP() << "this file system gives directories no size";
    std::vector<std::uint8_t> out = {1};
    EXPECT_EQ(load_pad_data(other, 0, 1, out), 6);
    EXPECT_TRUE(out.empty());
}

}  // namespace
