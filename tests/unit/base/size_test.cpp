#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "base/size.h"

namespace {

struct size_case {
    const char* text;
    std::uint64_t bytes;
};

TEST(ParseSizeString, AcceptsNumbersWithBinaryUnitsAndRejectsEverythingElse) {
    const size_case cases[] = {
        {"1024", 1024},
        {"2048", 2048},
        {"1GB", 1073741824},
        {"1gb", 1073741824},
        {"1 G", 1073741824},
        {"1g", 1073741824},
        {"1K", 1024},
        {"1kb", 1024},
        {"3M", 3145728},
        {"1.5GB", 1610612736},
        {"5TB", 5497558138880},
        {"5t", 5497558138880},
        {"512mb", 536870912},
        {"1e3", 1000},
        {"  7", 7},
        {"+2K", 2048},
        {"10.9", 10},
        {"0", 0},
        {"-5MB", 0},
        {"abc", 0},
        {"", 0},
        {"0.5", 0},
        {"1GiB", 0},
        {"1GBs", 0},
        {"1KB ", 0},
        {"10XB", 0},
        {"1B", 0},
        {"GB", 0},
        {"inf", 0},
        {"infGB", 0},
        {"nan", 0},
        {"1e400", 0},
        // Products that reach 2^64 have no byte count.
        {"16777216TB", 0},
        {"16777215.99TB", 18446744062714435584ULL},
        {"18446744073709551615", 0},
        {"18446744073709551616", 0},
        {"18446744073709549568", 18446744073709549568ULL},
    };
    for (const size_case& c : cases) EXPECT_EQ(parse_size_string(c.text), c.bytes) << c.text;
    EXPECT_EQ(parse_size_string(nullptr), 0u);
}

std::string captured_progress(std::uint64_t done, std::uint64_t total, std::time_t start) {
    testing::internal::CaptureStdout();
    show_progress(done, total, start);
    return testing::internal::GetCapturedStdout();
}

TEST(ShowProgress, DrawsOneOverwritingLineWithRateAndEta) {
    const std::time_t now = std::time(nullptr);
    // Within the first second the rate divides by one second.
    EXPECT_EQ(captured_progress(10485760, 10485760, now),
              "\rProgress: 100.0% (10.0 MB/s, ETA: 0s)    ");
    EXPECT_EQ(captured_progress(1048576, 4194304, now),
              "\rProgress: 25.0% (1.0 MB/s, ETA: 3s)    ");
    EXPECT_EQ(captured_progress(0, 100, now), "\rProgress: 0.0% (0.0 MB/s, ETA: infs)    ");
}

TEST(ShowProgress, RateAndEtaFollowTheElapsedTime) {
    // 100000 MiB done after 100000 s, a thousandth still to go: 1.0 MB/s and 100 s left. The
    // figures are chosen so that a clock tick during the call changes none of the digits.
    const std::uint64_t done = 104857600000;
    EXPECT_EQ(captured_progress(done, done + done / 1000, std::time(nullptr) - 100000),
              "\rProgress: 99.9% (1.0 MB/s, ETA: 100s)    ");
}

}  // namespace
