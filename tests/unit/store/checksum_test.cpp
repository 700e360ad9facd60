/*
 * Tests the pad checksum by comparing the program's results with a slow byte-by-byte reference and
 * with values worked out by hand. Test data is built in memory, written to a sandbox file and
 * hashed from there, while the fold itself is also driven directly on memory. The reference is
 * held to the same hand-worked values, so an error shared by both sides would still show. Further
 * tests cover splitting the work among threads, progress output, failure codes and comparison with
 * a stored checksum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "store/checksum.h"
#include "reference.h"
#include "sandbox.h"

namespace {

using otp_test::Sandbox;
using bytes = std::vector<std::uint8_t>;

// The fold exactly as defined, one byte at a time, for comparison with the fast one.
std::array<std::uint8_t, 32> reference_lanes(const bytes& data, std::uint64_t start = 0) {
    std::array<std::uint8_t, 32> lanes{};
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint64_t p = start + i;
        // Each byte goes to lane p % 32 together with bits 8 to 31 of its position. For p = 300
        // that is lane 12 with the term 01, since 300 >> 8 is 1. The casts drop bits 32 and up, so
        // positions 2^32 apart give the same term.
        lanes[p % 32] ^= data[i] ^ static_cast<std::uint8_t>(p >> 8) ^
                         static_cast<std::uint8_t>(p >> 16) ^ static_cast<std::uint8_t>(p >> 24);
    }
    return lanes;
}

// The shared byte-by-byte reference, pinned by its own worked values.
std::string reference_checksum(const bytes& data) {
    return otp_test::reference_checksum(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bytes random_bytes(std::size_t size, std::uint64_t seed) {
    // A fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937_64 gen(seed);
    bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    return data;
}

std::string as_text(const bytes& data) {
    return std::string(data.begin(), data.end());
}

// Calls to file_with without a name share the path "pad", so a test that needs several files at
// once must name them. Two aliases of this fixture let the tests report under separate suite
// names.
struct checksum_fixture : testing::Test {
    Sandbox box;
    std::string file_with(const bytes& data, const std::string& name = "pad") {
        box.write_file(name, as_text(data));
        return box.resolve(name).string();
    }
    std::string checksum_of(const bytes& data) {
        std::string checksum;
        // A failed calculation is recorded here but does not stop the test; the caller then
        // compares whatever the string holds.
        EXPECT_EQ(calculate_checksum(file_with(data), checksum), 0);
        return checksum;
    }
};

using CalculateChecksum = checksum_fixture;

// Values worked out by hand from the fold; each row names what it pins.
struct pinned_checksum {
    const char* what;
    bytes data;
    std::string expected;
};

bytes with_byte(std::size_t size, std::size_t at, std::uint8_t value) {
    // The index is not checked, so at must be below size.
    bytes data(size, 0);
    data[at] = value;
    return data;
}

bytes ramp(std::size_t size) {
    bytes data(size);
    for (std::size_t p = 0; p < size; ++p) data[p] = static_cast<std::uint8_t>(p % 256);
    return data;
}

std::string hex_run(unsigned first, unsigned count) {
    std::string out;
    char hex[3];
    for (unsigned i = 0; i < count; ++i) {
        // The mask keeps the value to two digits, which with the terminator fill hex exactly;
        // without it a value such as 0x100 would need a third digit and be cut.
        std::snprintf(hex, sizeof hex, "%02x", (first + i) & 0xff);
        out += hex;
    }
    return out;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::vector<pinned_checksum> pinned_checksums() {
    // The values fit the fold followed by an XOR of the lanes with the first 32 bytes. In the
    // 300-byte ramp, the first 256 bytes cancel in every lane. Bytes 256 to 287 leave lane number
    // ^ 01, and bytes 288 to 299 add (20 + lane number) ^ 01 to lanes 0 to 11. The final XOR
    // removes the lane number from lanes 12 to 31, leaving 01, and turns the 20 of lanes 0 to 11
    // into 20 to 2b.
    const std::string zeros(64, '0');
    return {
        {"any 32 bytes cancel", random_bytes(32, 1), zeros},
        {"512 zero bytes: the position term cancels", bytes(512, 0), zeros},
        {"1024 bytes of ff", bytes(1024, 0xff), std::string(64, 'f')},
        {"300-byte ramp", ramp(300), "202122232425262728292a2b" + repeated("01", 20)},
        {"byte 32 lands in lane 0", with_byte(33, 32, 0x5a), "5a" + std::string(62, '0')},
        {"byte 63 lands in lane 31", with_byte(64, 63, 0xc3), std::string(62, '0') + "c3"},
        {"a reserved byte alone changes nothing", with_byte(64, 5, 0x77), zeros},
        {"64-byte ramp: lanes hold 20 to 3f", ramp(64), hex_run(0x20, 32)},
        {"position 256: bits 8-15 enter", bytes(257, 0), "01" + std::string(62, '0')},
        {"positions 256 to 287: one term in every lane", bytes(288, 0), repeated("01", 32)},
        {"position 65536: bits 16-23 enter", bytes(65537, 0), "01" + std::string(62, '0')},
        {"position 16777216: bits 24-31 enter", bytes(16777217, 0), "01" + std::string(62, '0')},
    };
}

TEST_F(CalculateChecksum, PinnedValuesForTheProgramAndTheReference) {
    for (const pinned_checksum& c : pinned_checksums()) {
        SCOPED_TRACE(c.what);
        // Checking the reference first tells a wrong reference from a wrong program when a row
        // fails.
        EXPECT_EQ(reference_checksum(c.data), c.expected);
        EXPECT_EQ(checksum_of(c.data), c.expected);
    }
}

TEST_F(CalculateChecksum, MatchesTheReferenceFoldOnAwkwardLengths) {
    // Lengths around the 256-byte block, the read chunk and the 64 KiB position step.
    const std::size_t lengths[] = {33,     63,    255,    257,    1000,         4097,
                                   65535,  65537, 262143, 262145, 1048576 + 77, 3 * 262144 - 5,
                                   5000003};
    std::uint64_t seed = 7;
    for (std::size_t length : lengths) {
        // Each length gets its own seed, so no two lengths share a common beginning.
        const bytes data = random_bytes(length, seed++);
        EXPECT_EQ(checksum_of(data), reference_checksum(data)) << length;
    }
}

TEST_F(CalculateChecksum, ThreadsFoldingRangesGiveTheSequentialValue) {
    // Ranges of whole pages, so lengths around page multiples and more threads than pages.
    const std::size_t lengths[] = {32, 4095, 4097, 3 * 4096 + 1, 262145, 1048576 + 77, 9000011};
    const unsigned workers[] = {1, 2, 3, 7, 8};
    std::uint64_t seed = 40;
    for (std::size_t length : lengths) {
        const bytes data = random_bytes(length, seed++);
        const std::string path = file_with(data);
        // The file is written once per length and hashed by every thread count, so a difference
        // can only come from how the ranges are divided and joined. With 4095 bytes there is a
        // single partial page for up to 8 threads; 3 * 4096 + 1 leaves one byte on a fourth page.
        for (unsigned count : workers) {
            std::string checksum;
            ASSERT_EQ(calculate_checksum_with_progress(path, checksum, 0, length, count), 0);
            EXPECT_EQ(checksum, reference_checksum(data)) << length << " " << count;
        }
    }
}

TEST_F(CalculateChecksum, OnlyBytesAfterTheReservedAreaCount) {
    const bytes pad = random_bytes(4096 + 17, 3);
    const std::string original = checksum_of(pad);
    for (std::size_t position : {0u, 5u, 31u}) {
        bytes changed = pad;
        // A change in the first 32 bytes enters its lane and the final XOR alike, and so cancels
        // out.
        changed[position] ^= 0x5a;
        EXPECT_EQ(checksum_of(changed), original) << position;
    }
    for (std::size_t position : {32u, 255u, 256u, 4000u, 4096u + 16u}) {
        bytes changed = pad;
        // One flipped bit after the reserved area changes exactly one lane and nothing cancels it,
        // so the checksum must differ. The positions include the first counted byte, 32, and the
        // last byte of the file, 4096 + 16.
        changed[position] ^= 0x01;
        EXPECT_NE(checksum_of(changed), original) << position;
    }
}

TEST_F(CalculateChecksum, FailsOnShortEmptyAndMissingFiles) {
    std::string checksum;
    // One byte less than the reserved area is already a failure, with the same code 1 as an empty
    // file, a missing file and, below, a directory.
    EXPECT_EQ(calculate_checksum(file_with(bytes(31, 9), "short"), checksum), 1);
    EXPECT_EQ(calculate_checksum(file_with(bytes{}, "empty"), checksum), 1);
    EXPECT_EQ(calculate_checksum(box.resolve("missing").string(), checksum), 1);
    EXPECT_EQ(calculate_checksum(box.work.string(), checksum), 1);
}

TEST(FoldChecksumBytes, AnySplitAndStartPositionMatchesTheReference) {
    const bytes data = random_bytes(3000, 11);
    // Start positions where bits 8-31 change, and one beyond 32 bits whose high bits drop out.
    const std::uint64_t starts[] = {
        0, 1, 200, 0xff00, 0xfffe7f, 0xffffff00 - 1000, 0x1234500000ULL + 77};
    const std::size_t cuts[] = {0, 1, 31, 256, 257, 1024, 2999};
    for (std::uint64_t start : starts) {
        for (std::size_t cut : cuts) {
            checksum_fold_state state;
            state.position = start;
            // The second call must carry on from the position and lanes the first one left. A cut
            // of 0 makes the first span empty, which must change neither. From 0xff00, the 3000
            // bytes cross position 65536 after 256 bytes, so the crossing falls before, at or
            // after the cut.
            fold_checksum_bytes(state, std::span(data.data(), cut));
            fold_checksum_bytes(state, std::span(data.data() + cut, data.size() - cut));
            EXPECT_EQ(state.lanes, reference_lanes(data, start)) << start << " " << cut;
            EXPECT_EQ(state.position, start + data.size());
        }
    }
}

using CalculateChecksumWithProgress = checksum_fixture;

TEST_F(CalculateChecksumWithProgress, GivesTheSameValueAndShowsProgressOnlyAbove10MiB) {
    const bytes data = random_bytes(1000, 5);
    const std::string path = file_with(data);
    struct progress_case {
        int display;
        std::uint64_t expected_size;
        bool shows;
    };
    // The limit is strict: 10485760 bytes show nothing, one more byte does. It is judged by the
    // expected size passed in, not by the 1000 bytes in the file, and the checksum must come out
    // the same in every case.
    const progress_case cases[] = {
        {1, 10485760, false}, {1, 10485761, true}, {0, 10485761, false}, {1, 1000, false}};
    for (const progress_case& c : cases) {
        std::string checksum;
        testing::internal::CaptureStdout();
        const int result =
            calculate_checksum_with_progress(path, checksum, c.display, c.expected_size);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(checksum, reference_checksum(data));
        // Only the final line: the file ends long before the first 64 MiB step.
        EXPECT_EQ(out, c.shows ? "\rProgress: 100.0% (10.0 MB/s, ETA: 0s)    \n" : "")
            << c.expected_size;
    }
}

TEST_F(CalculateChecksumWithProgress, ShowsEvery64MiBAndOnceAtTheEnd) {
    const std::uint64_t size = 128ULL << 20;
    const std::string path = box.resolve("big").string();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Writing only the last byte gives a file of exactly 128 MiB whose skipped part reads as
        // zeros, without writing all of it. Each position term then occurs an even number of times
        // per lane, hence the all-zero checksum.
        ASSERT_EQ(std::fseek(f, static_cast<long>(size - 1), SEEK_SET), 0);
        ASSERT_EQ(std::fputc(0, f), 0);
        ASSERT_EQ(std::fclose(f), 0);
    }
    // However many threads share the pass, the steps come once each and in order.
    for (unsigned workers : {0u, 1u, 3u, 8u}) {
        std::string checksum;
        testing::internal::CaptureStdout();
        ASSERT_EQ(calculate_checksum_with_progress(path, checksum, 1, size, workers), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(checksum, std::string(64, '0'));
        // Two steps (64 and 128 MiB) and the closing line; the times vary, the shares do not.
        const std::regex rate_and_eta(R"(\(\d+\.\d MB/s, ETA: \d+s\))");
        // The closing line repeats 100.0% after the 128 MiB step and is the only one to end in a
        // newline.
        EXPECT_EQ(std::regex_replace(out, rate_and_eta, "(R)"),
                  "\rProgress: 50.0% (R)    \rProgress: 100.0% (R)    \rProgress: 100.0% (R)    \n")
            << workers;
    }
}

TEST_F(CalculateChecksum, ValidatePadIntegrityTellsMatchMismatchAndFailure) {
    const bytes data = random_bytes(500, 8);
    const std::string path = file_with(data);
    const std::string good = reference_checksum(data);
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The codes differ by cause: 0 for a match, 3 for a mismatch, 1 for a null argument and 2 when
    // the checksum cannot be calculated. A checksum one digit short or in upper case counts as a
    // mismatch.
    EXPECT_EQ(validate_pad_integrity(path.c_str(), good.c_str()), 0);
    EXPECT_EQ(validate_pad_integrity(path.c_str(), std::string(64, '0').c_str()), 3);
    EXPECT_EQ(validate_pad_integrity(path.c_str(), good.substr(0, 63).c_str()), 3);
    // Were the checksum all decimal digits, upper case would equal it and the next check would be
    // meaningless.
    ASSERT_NE(upper, good);
    EXPECT_EQ(validate_pad_integrity(path.c_str(), upper.c_str()), 3);
    EXPECT_EQ(validate_pad_integrity(nullptr, good.c_str()), 1);
    EXPECT_EQ(validate_pad_integrity(path.c_str(), nullptr), 1);
    const std::string missing = box.resolve("missing").string();
    EXPECT_EQ(validate_pad_integrity(missing.c_str(), good.c_str()), 2);
}

}  // namespace
