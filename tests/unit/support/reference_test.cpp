// The test suite's own reference armor and base64, pinned by published and hand-made values:
// the end-to-end expectations are built from them, so they must be right on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference.h"
#include "program_texts.h"

namespace {

using otp_test::reference_armor;
using otp_test::reference_base64;
using otp_test::reference_base64_decode;
using otp_test::reference_read_armor;

// 64 lower-case hex digits. The refusal cases below alter it as text, dropping its first digit or
// raising its first abcdef to capitals.
const std::string CHECKSUM = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The bytes fb ff bf split into the 6-bit values 62, 63, 62, 63, hence +/+/. The zero bytes need
// their explicit length, as a plain literal would end at the first one.
TEST(ReferenceBase64, PublishedVectorsBothWays) {
    // RFC 4648, section 10, and the three byte values that use the last two characters.
    const struct {
        std::string bytes, text;
    } vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(reference_base64(v.bytes), v.text) << v.text;
        EXPECT_EQ(reference_base64_decode(v.text), v.bytes) << v.text;
    }
}

// Wrong or missing padding, padding before the end, line feeds, blanks, the - of the URL-safe
// alphabet and a byte above 127 each make the whole text undecodable.
TEST(ReferenceBase64, ReadsOnlyWhatTheEncoderWrites) {
    for (const char* bad : {"Zg=", "Zg", "Z", "Zg=a", "=Zg=", "Zm9v\n", "Zm 9", "Zg===", "Zm-v",
                            "Zg==Zg==", "Zm9\x80"})
        EXPECT_EQ(reference_base64_decode(bad), std::nullopt) << bad;
}

TEST(ReferenceArmor, LaysOutTheBlockLineByLine) {
    // Hand-written: header lines, the empty line, 64-character body lines, the END line.
    const std::string cipher48(48, '\0');
    // 48 zero bytes make 16 groups of AAAA, exactly one full line of 64, so no further body line
    // may follow.
    const std::string expected_48 =
        "-----BEGIN OTP MESSAGE-----\n" + otp_test::VERSION_LINE +
        "\n"
        "Pad-ChkSum: " +
        CHECKSUM +
        "\n"
        "Pad-Offset: 32\n"
        "\n" +
        std::string(64, 'A') +
        "\n"
        "-----END OTP MESSAGE-----\n";
    EXPECT_EQ(reference_armor(CHECKSUM, 32, cipher48), expected_48);
    const std::string expected_49 =
        "-----BEGIN OTP MESSAGE-----\n" + otp_test::VERSION_LINE +
        "\n"
        "Pad-ChkSum: " +
        CHECKSUM +
        "\n"
        "Pad-Offset: 18446744073709551615\n"
        "\n" +
        std::string(64, 'A') + "\nZg==\n" + "-----END OTP MESSAGE-----\n";
    // One byte more spills onto a second line, where f alone is Zg==. ~0ull is the largest 64-bit
    // offset and must print unsigned and in full.
    EXPECT_EQ(reference_armor(CHECKSUM, ~0ull, cipher48 + "f"), expected_49);
    // Without ciphertext there is no body line at all: END comes right after the empty line.
    EXPECT_EQ(reference_armor(CHECKSUM, 1000, ""),
              "-----BEGIN OTP MESSAGE-----\n" + otp_test::VERSION_LINE + "\nPad-ChkSum: " + CHECKSUM +
                  "\nPad-Offset: 1000\n\n-----END OTP MESSAGE-----\n");
}

TEST(ReferenceArmor, ReadsBackWhatItWritesAmidOtherText) {
    // The sizes cover no body, one short line, one exactly full, one byte over, and many: 1000
    // bytes give 1336 characters, 20 full lines and one of 56.
    for (const std::string& cipher : {std::string(), std::string("foobar"), std::string(48, 'x'),
                                      std::string(49, 'y'), std::string(1000, '\xff')}) {
        const auto block =
            reference_read_armor("before\n" + reference_armor(CHECKSUM, 77, cipher) + "after\n");
        ASSERT_TRUE(block) << cipher.size();
        EXPECT_EQ(block->checksum, CHECKSUM);
        EXPECT_EQ(block->offset, 77u);
        EXPECT_EQ(block->ciphertext, cipher);
    }
}

TEST(ReferenceArmor, RefusesBlocksNotLaidOutAsWritten) {
    const std::string good = reference_armor(CHECKSUM, 32, std::string(49, 'z'));
    // Replaces the first match only. For a pattern that is not in the block, find returns npos and
    // replace throws std::out_of_range, so no case can quietly test an unchanged block.
    const auto changed = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Three z bytes encode to enp6 and the 49th to eg==. Dropping one enp6 leaves a first line of
    // 60 characters that still decodes, so the line length is what gets it refused. The version is
    // spelled out here and has to match the line reference_armor writes.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no END line", good.substr(0, good.find("-----END"))},
        {"END line without its line feed", good.substr(0, good.size() - 1)},
        {"CRLF line ends", changed("\n", "\r\n")},
        {"no Version line", changed("Version: v0.3.16\n", "")},
        {"no empty line", changed("\n\n", "\n")},
        {"short checksum", changed(CHECKSUM, CHECKSUM.substr(1))},
        {"upper-case checksum", changed("abcdef", "ABCDEF")},
        {"offset with a leading zero", changed("Offset: 32", "Offset: 032")},
        {"offset with letters", changed("Offset: 32", "Offset: 32x")},
        {"short body line before the last", changed("enp6", "")},
        {"empty body line", changed("\n-----END", "\n\n-----END")},
        {"body that does not decode", changed("\neg==", "\ne!==")},
    };
    for (const auto& [what, text] : cases)
        EXPECT_EQ(reference_read_armor(text), std::nullopt) << what;
}

}  // namespace
