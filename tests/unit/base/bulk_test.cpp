// Pad-sized passes shared by threads: every piece done once, progress steps once each in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/bulk.h"

namespace {

// The counters are atomic because pieces may run on several threads at once.
TEST(RunBulkPieces, EveryPieceRunsExactlyOnceWhateverTheWorkerCount) {
    struct piece_case {
        std::size_t count;
        unsigned workers;
    };
    // The cases cover no pieces at all, more workers than pieces, fewer workers than pieces, and
    // zero workers, where all 3 pieces must still run.
    const piece_case cases[] = {{0, 1}, {0, 4}, {1, 8}, {5, 3}, {7, 1}, {100, 8}, {3, 0}};
    for (const piece_case& c : cases) {
        std::vector<std::atomic<int>> runs(c.count);
        // The counts are read right after this call and die with the iteration, so the call must
        // not return before its last piece is done.
        run_bulk_pieces(c.count, c.workers, [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(runs[i].load(), 1)
                << c.count << " pieces, " << c.workers << " workers, " << i;
    }
}

TEST(BulkPieceSize, PiecesAreWholeUnitsOfAtMost16MiB) {
    const std::uint64_t MiB = 1024 * 1024;
    const std::uint64_t sizes[] = {0, 1, 4095, 4097, 3 * MiB + 12345, 1024 * MiB, 100000 * MiB};
    for (std::uint64_t size : sizes) {
        for (unsigned workers : {1u, 2u, 8u}) {
            for (std::uint64_t unit : {std::uint64_t{4096}, MiB}) {
                const std::uint64_t piece = bulk_piece_size(size, workers, unit);
                // Checked on its own because a piece of 0 would pass the two checks below: 0 is a
                // multiple of every unit and below any limit.
                EXPECT_GT(piece, 0u);
                EXPECT_EQ(piece % unit, 0u) << size << " " << workers << " " << unit;
                // Both units here are below 16 MiB, so the limit is 16 MiB; the larger of the two
                // would count only for a unit above that.
                EXPECT_LE(piece, std::max<std::uint64_t>(16 * MiB, unit)) << size;
            }
        }
    }
}

// A buffer the size of whole huge pages starts on a huge-page boundary, so the kernel can back
// it with them; every buffer is usable to its last byte, and fresh ones read as zeros.
TEST(PageBuffer, StartsOnAPageBoundaryAndAWholeHugePageSizeOnAHugePageBoundary) {
    struct buffer_case {
        std::size_t size;
        std::size_t alignment;
    };
    for (const buffer_case c : {buffer_case{0, 4096}, {1, 4096}, {4096, 4096}, {262144, 4096},
                                {HUGE_PAGE_SIZE, HUGE_PAGE_SIZE},
                                {3 * HUGE_PAGE_SIZE, HUGE_PAGE_SIZE}}) {
        page_buffer buffer(c.size);
        // An empty buffer goes through this check too.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % c.alignment, 0u) << c.size;
        EXPECT_EQ(buffer.size(), c.size);
        // With no bytes to look at, c.size - 1 would wrap to the largest size_t.
        if (c.size == 0) continue;
        EXPECT_EQ(buffer.data()[0], 0);
        EXPECT_EQ(buffer.data()[c.size - 1], 0);
        buffer.data()[0] = 1;
        buffer.data()[c.size - 1] = 1;  // the whole size is usable
    }
}

TEST(PageBuffer, AMovedBufferKeepsItsBytesAndLeavesNothingBehind) {
    page_buffer first(HUGE_PAGE_SIZE);
    // The mark sits in the last byte, so the check after the move also shows that the full length
    // came across.
    first.data()[HUGE_PAGE_SIZE - 1] = 7;
    page_buffer second(std::move(first));
    EXPECT_EQ(first.size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.size(), HUGE_PAGE_SIZE);
    EXPECT_EQ(second.data()[HUGE_PAGE_SIZE - 1], 7);
}

TEST(SharedProgress, StepsFromManyThreadsAreShownOnceEachInOrder) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // The total is 256 MiB and a step 64 MiB. Four threads add 64 times 1 MiB each, which reaches
    // the total exactly and crosses the steps at 25, 50, 75 and 100 percent.
    shared_progress progress(true, 256 * MiB, std::time(nullptr), 64 * MiB);
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 64; ++i) progress.add(MiB);
        });
    for (std::thread& thread : threads) thread.join();
    progress.finish();
    const std::string out = testing::internal::GetCapturedStdout();
    // Rate and remaining time depend on how fast the test runs, so they are replaced by a fixed
    // mark before the comparison.
    const std::regex rate_and_eta(R"(\(\d+\.\d MB/s, ETA: \d+s\))");
    // The second 100.0% and the newline come from finish(); the four lines before them come from
    // add(), whichever thread crossed the step.
    EXPECT_EQ(std::regex_replace(out, rate_and_eta, "(R)"),
              "\rProgress: 25.0% (R)    \rProgress: 50.0% (R)    \rProgress: 75.0% (R)    "
              "\rProgress: 100.0% (R)    \rProgress: 100.0% (R)    \n");
}

TEST(SharedProgress, HiddenProgressPrintsNothing) {
    shared_progress progress(false, 1000, std::time(nullptr), 10);
    testing::internal::CaptureStdout();
    // 500 of 1000 with a step of 10 is well past the first step, so the silence comes from the
    // false flag and not from too little progress.
    progress.add(500);
    progress.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
