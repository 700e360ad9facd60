/*
 * Checks how typed keys are scored, packed into samples and shown as a progress display. The
 * scoring tests fill in a collection state by hand and compare the timing, variety and overall
 * scores, the last being a weighted sum of the other two and the progress. The drawing tests
 * compare exact text, including colour codes and the hint line. The final test feeds repeated
 * redraws to a terminal model, because each drawing relies on the row count the previous one left
 * in the state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "entropy/sources.h"
#include "screen_model.h"

namespace {

const std::string GREEN = "\033[32m", YELLOW = "\033[33m", RED = "\033[31m", RESET = "\033[0m";

// Expected bar with filled full cells and the rest light ones. A cell takes one column but three
// bytes in UTF-8, which is why row counts cannot be taken from the string length.
std::string bar(int filled, int width) {
    std::string out = "[";
    for (int i = 0; i < width; ++i) out += i < filled ? "█" : "░";
    return out + "]";
}

template <typename F>
std::string captured(F&& draw) {
    testing::internal::CaptureStdout();
    draw();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Gives the keys a, b, c and so on the listed press counts. A count of 0 still adds to
// unique_keys, which is how a key whose 8-bit counter has wrapped is set up.
entropy_collection_state with_keys(std::uint64_t collected, std::initializer_list<int> counts) {
    entropy_collection_state state;
    state.collected = collected;
    int key = 'a';
    for (int count : counts) {
        state.key_histogram[key++] = static_cast<std::uint8_t>(count);
        ++state.unique_keys;
    }
    return state;
}

TEST(TimingQuality, ScoresTheTypingRateAtItsThresholds) {
    // The rate is collected divided by elapsed. From 50 to 200 bytes per second scores 90, from 20
    // to 500 scores 70, from 10 to 1000 scores 50 and anything else 30. For example, 401 bytes in
    // 2 s is 200.5 and drops to 70. Fewer than 32 bytes or less than 0.1 s scores 0.
    const struct {
        std::uint64_t collected;
        double elapsed;
        double score;
    } cases[] = {
        {31, 10, 0},   {32, 0.05, 0}, {32, 0.0999, 0}, {50, 1, 90},   {200, 1, 90},  {401, 2, 70},
        {99, 2, 70},   {40, 2, 70},   {500, 1, 70},    {39, 2, 50},   {501, 1, 50},  {40, 4, 50},
        {1000, 1, 50}, {2001, 2, 30}, {38, 4, 30},     {32, 0.1, 70}, {4096, 3, 30},
    };
    for (const auto& c : cases) {
        entropy_collection_state state;
        state.collected = c.collected;
        state.start_time = 1000;
        EXPECT_EQ(calculate_timing_quality(state, 1000 + c.elapsed), c.score)
            << c.collected << " bytes in " << c.elapsed << " s";
    }
}

TEST(VarietyQuality, CombinesKeyEntropyAndDistinctKeys) {
    entropy_collection_state all_keys;
    all_keys.collected = 256 * 16;
    all_keys.key_histogram.fill(1);
    all_keys.unique_keys = 256;
    // The score is 70 points times entropy over 8 bits plus 30 points times distinct keys over 50,
    // the latter capped at full. Two equal keys give 70 * 1/8 + 30 * 2/50 = 8.75 + 1.2 = 9.95.
    // Fewer than 16 bytes or an all-zero histogram gives 0, whatever unique_keys says.
    const struct {
        const char* name;
        entropy_collection_state state;
        double score;
    } cases[] = {
        {"one press of one key", with_keys(16, {1}), 0.6},
        {"fewer than 16 bytes", with_keys(15, {1, 1}), 0},
        {"no counts", with_keys(32, {0}), 0},
        {"two keys alike", with_keys(32, {1, 1}), 9.95},  // 1 bit of 8, 2 keys of 50
        {"four keys alike", with_keys(64, {3, 3, 3, 3}), 19.9},  // 2 bits, 4 keys
        {"every key value", all_keys, 100},
        // 256 presses of a wrapped to 0: only b counts towards the entropy.
        {"wrapped counter", with_keys(257 * 16, {0, 1}), 1.2},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(calculate_variety_quality(c.state), c.score, 1e-9) << c.name;
}

// The timing part reads the clock, so the states are chosen to score the same at any pace the
// test runs at: a rate past 1000 bytes per second for any elapsed time from 1 s to decades, or
// too few bytes for a timing score at all.
TEST(OverallQuality, WeighsVarietyTimingAndProgress) {
    const std::uint64_t huge = std::uint64_t{1} << 60;
    entropy_collection_state state;
    state.target = huge;
    state.collected = huge;
    // 64 equally frequent keys carry 6 bits, so variety is 70 * 6/8 + 30 = 82.5.
    for (int key = 0; key < 64; ++key) state.key_histogram[key] = 1;
    state.unique_keys = 64;
    // Starting one second in the past keeps the elapsed time clear of the 0.1 s minimum.
    state.start_time = get_precise_time() - 1;
    EXPECT_EQ(calculate_timing_quality(state), 30);
    EXPECT_EQ(calculate_overall_quality(state), 65);  // 0.4 * 82.5 + 0.4 * 30 + 20

    // With a quarter of the target reached the sum is 33 + 12 + 5 = 50.
    state.target = 4 * huge;
    EXPECT_EQ(calculate_overall_quality(state), 50);  // progress counts 5 of 20

    // 16 bytes are too few for a timing score. Variety adds 0.4 * 0.6 = 0.24 and progress 20 *
    // 16/2048 = 0.15625.
    entropy_collection_state one_key = with_keys(16, {1});
    one_key.target = 2048;
    one_key.start_time = get_precise_time() - 1;
    EXPECT_EQ(calculate_overall_quality(one_key), 0);  // 0.24 + 0.15625, truncated

    entropy_collection_state nothing_wanted;
    // A state left at its defaults gets 20, the whole share that progress can give.
    EXPECT_EQ(calculate_overall_quality(nothing_wanted), 20);
}

TEST(Bars, ProgressBarFillsWholeCellsUpToItsWidth) {
    const struct {
        double percentage;
        int filled;
    } cases[] = {{0, 0}, {9.99, 0}, {10, 1}, {55, 5}, {100, 10}, {250, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(captured([&] { draw_progress_bar(10, c.percentage); }), bar(c.filled, 10))
            << c.percentage;
}

TEST(Bars, QualityBarColourChangesAtEightyAndSixty) {
    const struct {
        double score;
        std::string colour;
        int filled;
    } cases[] = {{100, GREEN, 50}, {80, GREEN, 40},  {79.9, YELLOW, 39},
                 {60, YELLOW, 30}, {59.99, RED, 29}, {0, RED, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(captured([&] { draw_quality_bar(50, "OVERALL", c.score); }),
                  c.colour + bar(c.filled, 50) + RESET + " OVERALL   ")
            << c.score;
    // Labels are padded with blanks to 10 characters, but a longer one is printed whole.
    EXPECT_EQ(captured([] { draw_quality_bar(2, "LONGER LABEL", 0); }),
              RED + bar(0, 2) + RESET + " LONGER LABEL");
}

TEST(KeystrokeSample, LaysOutKeyClockCounterAndMilliseconds) {
    // The 16 bytes are the key, eight bytes of seconds, four of nanoseconds, two of the press
    // count and one of elapsed milliseconds, with the low byte first. Larger values lose their
    // high part: 0x12345 presses keep 0x45 0x23, and 1234.5678 s is 1234567 ms, or 0x12d687, which
    // keeps 0x87.
    const struct {
        std::uint8_t key;
        timespec clock;
        std::uint32_t presses;
        double seconds;
        keystroke_sample bytes;
    } cases[] = {
        {'a',
         {0x0102030405060708, 999999999},
         0,
         1234.5678,
         {'a', 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xff, 0xc9, 0x9a, 0x3b, 0, 0, 0x87}},
        {27, {5, 1}, 1, 5.0, {27, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0x88}},
        {0xff,
         {0, 0},
         0x12345,
         0.2559,
         {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x45, 0x23, 255}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_keystroke_sample(c.key, c.clock, c.presses, c.seconds), c.bytes)
            << "key " << int(c.key);
}

TEST(ProgressBlock, DrawsEightLinesWithTheHintForTheState) {
    entropy_collection_state state = with_keys(1024, {});
    state.target = 2048;
    for (int key = 0; key < 64; ++key) state.key_histogram[key] = 1;
    state.unique_keys = 64;
    state.quality = 89;
    state.allow_esc_finish = 1;
    // Half the target fills 25 of 50 cells. Quality 89 gives 44.5 and shows 44, timing at 100
    // bytes per second scores 90 and shows 45, and variety 82.5 gives 41.25 and shows 41.
    const std::string expected =
        "\033[2K\rAdding Entropy to Pad - Target: 2048 bytes\n\nProgress: " + bar(25, 50) +
        " 50.0% (1024/2048 bytes)\nQuality:  " + GREEN + bar(44, 50) + RESET +
        " OVERALL   \nTiming:   " + GREEN + bar(45, 50) + RESET +
        " VARIED    \nKeys:     " + GREEN + bar(41, 50) + RESET + " DIVERSE   \n\n" +
        "Press ESC to finish (minimum reached) or continue typing...";
    EXPECT_EQ(format_entropy_progress(state, 200, 10.24), expected);
    // Two blank lines count among the eight, and at 200 columns no line wraps.
    EXPECT_EQ(state.drawn_rows, 8);

    // The minimum here is 1024 bytes, so 1008 leaves 16 to go. With allow_esc_finish at 0 the
    // wording changes even once that amount is reached.
    const struct {
        std::uint64_t collected;
        int allow;
        std::string hint;
    } hints[] = {{0, 1, "Type random keys... (1024 more bytes needed)"},
                 {1008, 1, "Type random keys... (16 more bytes needed)"},
                 {1024, 0, "Type random keys or press ESC when satisfied..."},
                 {4096, 1, "Press ESC to finish (minimum reached) or continue typing..."}};
    for (const auto& h : hints) {
        state.collected = h.collected;
        state.allow_esc_finish = h.allow;
        const std::string block = format_entropy_progress(state, 200, 10.24);
        // Later blocks begin by moving back over the earlier one, so only the text after the last
        // line end is compared.
        EXPECT_EQ(block.substr(block.rfind('\n') + 1), h.hint) << h.collected;
    }
}

TEST(ProgressBlock, CountsWrappedRowsByCharactersNotBytes) {
    // A line that exactly fills the width stays on one row, and an empty one still takes a row.
    // The full bar is 52 characters but 152 bytes, so it fits in 52 columns and wraps at 51.
    // Colour codes take no columns.
    const struct {
        std::string line;
        int columns;
        int rows;
    } cases[] = {{"", 80, 1},
                 {std::string(80, 'x'), 80, 1},
                 {std::string(81, 'x'), 80, 2},
                 {bar(50, 50), 52, 1},
                 {bar(50, 50), 51, 2},
                 {GREEN + std::string(10, 'x') + RESET, 10, 1},
                 {std::string(161, 'x'), 80, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(screen_rows(c.line, c.columns), c.rows) << c.line << " on " << c.columns;
}

// The terminal turns each line end into CR LF.
std::string as_terminal_output(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(ProgressBlock, RedrawsStayOnTheSameRowsAtAnyWidth) {
    // The progress line is 87 characters long at 100.0% and 86 just before, so at 86 columns the
    // block grows by a row on the last redraw. The narrower widths wrap several lines from the
    // start.
    for (int columns : {200, 87, 86, 80, 40, 23}) {
        otp_test::ScreenModel screen(columns, 60);
        screen.feed("output above\r\n");
        entropy_collection_state state;
        state.target = 2048;
        state.allow_esc_finish = 1;
        int rows = 0;
        for (std::uint64_t collected = 0; collected <= 2048; collected += 16) {
            state.collected = collected;
            // Steps of 16 spread the presses over 13 letters, so the quality bars change between
            // redraws too.
            state.key_histogram['a' + collected % 26] += 1;
            screen.feed(as_terminal_output(format_entropy_progress(state, columns, 100)));
            // drawn_rows tells the next drawing how far to move up. Keeping one state through the
            // loop is what makes the blocks overwrite each other.
            rows = state.drawn_rows;
        }
        SCOPED_TRACE(columns);
        EXPECT_EQ(screen.row(0), "output above");
        // A redraw that moved up too few rows would leave a second heading behind, and one that
        // moved too far would erase the line in row 0.
        EXPECT_EQ(screen.rows_containing("Adding Entropy"), std::vector<int>{1});
        EXPECT_EQ(screen.rows_containing("Progress:").size(), 1u);
        EXPECT_EQ(screen.cursor_row(), rows);  // on the hint, the block's last row
        EXPECT_EQ(screen.row(rows + 1), "");
        EXPECT_TRUE(screen.row(rows).ends_with("typing...")) << screen.row(rows);
    }
}

}  // namespace
