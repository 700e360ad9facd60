// The pad table: size texts and unique prefixes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "store/pad_list.h"
#include "base/session.h"
#include "store/preferences.h"

namespace {

using otp_test::checksum_of;

using otp_test::PAD_TABLE_HEADER;

// The unit follows the byte count before rounding, so 1048575 bytes, one short of 1024 * 1024,
// print as 1024.0KB and not as 1.0MB. Bytes carry no decimals, KB and MB one, GB two. GB is the
// largest unit, so the highest 64-bit value stays in it: about 2^64 / 2^30 = 17179869184.
TEST(PadTable, SizeTextsUse1024BasedUnits) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {32, "32B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {1048575, "1024.0KB"},
        {1048576, "1.0MB"},
        {1073741823, "1024.0MB"},
        {1073741824, "1.00GB"},
        {5 * 1073741824ULL + 536870912ULL, "5.50GB"},
        {18446744073709551615ULL, "17179869184.00GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size_text(c.bytes), c.text) << c.bytes;
}

// Lengths come back in the order of the entries. ab12 and ab13 share three characters, so each
// needs 4, while c differs at once and needs 1. Equal 64-character names have no unique prefix and
// get 65, one past their end.
TEST(PadTable, UniquePrefixIsTheShortestNoOtherListedPadShares) {
    const std::string shared64 = std::string(60, 'a') + ".pad";  // names differing after 64
    const struct {
        std::vector<std::string> checksums;
        std::vector<int> lengths;
    } cases[] = {
        {{checksum_of("ab12")}, {1}},
        {{checksum_of("ab12"), checksum_of("ab13")}, {4, 4}},
        {{checksum_of("abcdefg1"), checksum_of("abcdefg2")}, {8, 8}},
        {{checksum_of("ab12"), checksum_of("ab13"), checksum_of("c")}, {4, 4, 1}},
        {{checksum_of("", 'a'), checksum_of("", 'a')}, {65, 65}},
        {{shared64, shared64, checksum_of("b")}, {65, 65, 1}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<pad_list_entry> entries;
        for (const auto& s : c.checksums) entries.push_back(pad_list_entry{s, "", "", 0.0, "", "", ""});
        EXPECT_EQ(compute_unique_prefix_lengths(entries), c.lengths)
            << (c.checksums.empty() ? "" : c.checksums[0]);
    }
}

}  // namespace
