/*
 * Collects entropy bytes from a source picked by a numeric code: timed key presses, typed text, a
 * binary file, or a hardware source handed on to collect_truerng_entropy. Key collection loops
 * over one shared entropy_collection_state: score it, redraw the progress block, poll for a key,
 * append a 16-byte sample. A file can be chosen beforehand through get_file_entropy_info, which
 * leaves it open in file_entropy_source for the next file collection to use up. A file target
 * larger than the caller's buffer is served from a mapping kept in that same object, so results
 * are read through get_collected_entropy before release_file_entropy drops the mapping.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "entropy/sources.h"
#include "base/session.h"
#include "entropy/rng_serial.h"
#include "base/cleanup.h"
#include "base/printable.h"
#include "base/fileio.h"
#include "base/screen.h"

namespace {

constexpr int BAR_WIDTH = 50;
// Must match the number of strings progress_lines returns: with fewer, the array would end in
// empty lines, and with more it would not compile.
constexpr std::size_t PROGRESS_BLOCK_LINES = 8;
constexpr auto IDLE_POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr unsigned char ESC_KEY = 27;
// Two key samples of 16 bytes; below that there is no interval between presses to rate.
constexpr std::uint64_t MIN_TIMING_BYTES = 32;
constexpr double MIN_TIMING_SECONDS = 0.1;
// This many different keys earn the full 30 points that calculate_variety_quality gives for key
// count.
constexpr double FULL_VARIETY_KEYS = 50;
constexpr std::size_t MANUAL_LINE_MAX = 255;  // characters read per manual-input line
constexpr std::size_t PATH_LINE_MAX = ENTROPY_FILE_PATH_CAPACITY - 1;

// The %zu conversions need a size_t, which need not be the same type as uint64_t.
std::size_t zu(std::uint64_t n) {
    return static_cast<std::size_t>(n);
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
// Results are cut to 255 bytes, so this suits short pieces of text, not paths.
__attribute__((format(printf, 1, 2))) std::string format_text(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had: for 300 characters n is 300 while
    // text holds 255, hence the min. A negative n is a formatting failure and gives an empty
    // string.
    return n < 0 ? std::string() : std::string(text, std::min<std::size_t>(n, sizeof text - 1));
}

}  // namespace

// ---- Clock ----------------------------------------------------------------------------

double get_precise_time() {
    // The monotonic clock is not moved by changes to the wall-clock time, so differences between
    // two readings stay usable as elapsed time.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// ---- Quality scores -------------------------------------------------------------------

double calculate_timing_quality(const entropy_collection_state& state, double now) {
    // Rates the average number of bytes per second since the start, not the spread between single
    // presses. 640 bytes in 8 seconds is 80 bytes per second, or 5 presses per second, and scores
    // 90.
    if (state.collected < MIN_TIMING_BYTES) return 0;
    const double elapsed = now - state.start_time;
    // Also keeps the division below away from a zero or tiny elapsed time.
    if (elapsed < MIN_TIMING_SECONDS) return 0;
    const double rate = static_cast<double>(state.collected) / elapsed;
    // The bands lie inside one another, so they must be tested from narrowest to widest: a rate of
    // 15 misses the first two and scores 50, and 2000 misses all three and scores 30.
    if (rate >= 50 && rate <= 200) return 90;
    if (rate >= 20 && rate <= 500) return 70;
    if (rate >= 10 && rate <= 1000) return 50;
    return 30;
}

double calculate_timing_quality(const entropy_collection_state& state) {
    return calculate_timing_quality(state, get_precise_time());
}

// Adds up to 70 points for the Shannon entropy of the key histogram, where 8 bits would be the
// maximum for 256 values, and up to 30 for the number of different keys. Sixteen keys pressed once
// each give 4 bits, so 35 points, plus 30 * 16/50 = 9.6, together 44.6.
double calculate_variety_quality(const entropy_collection_state& state) {
    if (state.collected < KEYSTROKE_SAMPLE_SIZE) return 0;
    const auto& histogram = state.key_histogram;
    const double sum = std::accumulate(histogram.begin(), histogram.end(), 0.0);
    // The counters wrap, so their sum is not tied to collected; a zero sum would make every share
    // below a division by zero.
    if (sum == 0) return 0;
    double bits = 0;
    for (const std::uint8_t count : histogram) {
        // log2(0) is minus infinity, and multiplying it by zero would turn the whole score into
        // NaN.
        if (count == 0) continue;
        const double p = count / sum;
        bits -= p * std::log2(p);
    }
    const double key_share =
        std::min(static_cast<double>(state.unique_keys) / FULL_VARIETY_KEYS, 1.0);
    return 70 * bits / 8 + 30 * key_share;
}

// Weighs variety and timing at 40% each and adds up to 20 points for progress; a zero target
// counts as reached, which avoids dividing by it. Variety 44.6, timing 90 and half the target give
// 17.84 + 36 + 10 = 63.84, returned as 63. The timing part reads the clock, so the score can
// change without a new key press.
std::uint8_t calculate_overall_quality(const entropy_collection_state& state) {
    const double progress = state.target == 0 ? 20
                                              : std::min(static_cast<double>(state.collected) /
                                                             static_cast<double>(state.target) * 20,
                                                         20.0);
    const double score =
        0.4 * calculate_variety_quality(state) + 0.4 * calculate_timing_quality(state) + progress;
    return static_cast<std::uint8_t>(std::min(score, 100.0));
}

// ---- Bars and the progress block ------------------------------------------------------

namespace {

std::string format_progress_bar(int width, double percentage) {
    const double share = width * (percentage / 100);
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined. A negative or NaN share fails the comparison and gives an empty bar; 33.3% of 50
    // cells is 16.65, so 16 are filled.
    const int filled =
        share > 0 ? static_cast<int>(std::min(share, static_cast<double>(width))) : 0;
    std::string bar = "[";
    for (int i = 0; i < width; ++i) bar += i < filled ? "█" : "░";
    return bar + "]";
}

// The limits 80 and 60 are the ones the closing summary of collect_entropy_with_feedback names
// Excellent and Good.
const char* quality_colour(double score) {
    if (score >= 80) return "\033[32m";
    if (score >= 60) return "\033[33m";
    return "\033[31m";
}

// The colour is left on by quality_colour and spans the bar; the reset before the label ends it,
// so the following text keeps the terminal's default look.
std::string format_quality_bar(int width, const char* label, double score) {
    return quality_colour(score) + format_progress_bar(width, score) +
           format_text("\033[0m %-10s", label);
}

std::string progress_hint(const entropy_collection_state& state) {
    if (state.collected >= MIN_ENTROPY_FOR_ESC)
        return state.allow_esc_finish
                   ? "Press ESC to finish (minimum reached) or continue typing..."
                   : "Type random keys or press ESC when satisfied...";
    // The subtraction cannot wrap, since collected is below the minimum once this point is
    // reached.
    return format_text("Type random keys... (%zu more bytes needed)",
                       zu(MIN_ENTROPY_FOR_ESC - state.collected));
}

// Timing and variety are worked out afresh here, but the overall score is taken from
// state.quality, so the caller has to update that field before drawing.
std::array<std::string, PROGRESS_BLOCK_LINES> progress_lines(const entropy_collection_state& state,
                                                             double now) {
    const double percentage = state.target == 0
                                  ? 100
                                  : std::min(static_cast<double>(state.collected) /
                                                 static_cast<double>(state.target) * 100,
                                             100.0);
    return {
        format_text("Adding Entropy to Pad - Target: %zu bytes", zu(state.target)),
        "",
        "Progress: " + format_progress_bar(BAR_WIDTH, percentage) +
            format_text(" %.1f%% (%zu/%zu bytes)", percentage, zu(state.collected),
                        zu(state.target)),
        "Quality:  " + format_quality_bar(BAR_WIDTH, "OVERALL", state.quality),
        "Timing:   " +
            format_quality_bar(BAR_WIDTH, "VARIED", calculate_timing_quality(state, now)),
        "Keys:     " + format_quality_bar(BAR_WIDTH, "DIVERSE", calculate_variety_quality(state)),
        "",
        progress_hint(state),
    };
}

// Asked again for each redraw, so a resized terminal is noticed. The fallback serves when standard
// output is no terminal or reports zero columns.
int terminal_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return get_terminal_width();
}

}  // namespace

void draw_progress_bar(int width, double percentage) {
    std::fputs(format_progress_bar(width, percentage).c_str(), stdout);
}

void draw_quality_bar(int width, const char* label, double score) {
    std::fputs(format_quality_bar(width, label, score).c_str(), stdout);
}

// Counts cells and rounds up to whole rows: on 80 columns, 80 cells take 1 row and 81 take (81 +
// 79) / 80 = 2. An empty line still takes one row, and so does any line when the width is unknown.
int screen_rows(std::string_view line, int columns) {
    std::size_t cells = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == 0x1b && i + 1 < line.size() && line[i + 1] == '[') {
            // Skips the parameters up to the sequence's final byte, between 0x40 and 0x7e; the for
            // loop's own increment then steps past it. In ESC[32m that byte is the m, so the
            // sequence adds no cells.
            i += 2;
            while (i < line.size() && (line[i] < 0x40 || line[i] > 0x7e)) ++i;
        } else if ((c & 0xc0) != 0x80) {
            ++cells;  // a character's first byte; every character we print is one cell wide
        }
    }
    if (columns <= 0 || cells == 0) return 1;
    const auto width = static_cast<std::size_t>(columns);
    return static_cast<int>((cells + width - 1) / width);
}

// Goes back over every screen row of the previous block, wrapped rows included, so the
// block stays in place however narrow the terminal is.
std::string format_entropy_progress(entropy_collection_state& state, int columns, double now) {
    // The cursor still stands on the last row of the previous block, so that row is cleared first
    // and then drawn_rows - 1 rows above it: 7 moves up for 8 rows. Before the first drawing
    // drawn_rows is 0 and only the current row is cleared.
    std::string out = "\033[2K\r";
    for (int row = 1; row < state.drawn_rows; ++row) out += "\033[A\033[2K\r";
    int rows = 0;
    const auto lines = progress_lines(state, now);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        rows += screen_rows(lines[i], columns);
        out += lines[i];
        // No line end after the last line: it would move the cursor below the block and put the
        // row count of the next redraw off by one.
        if (i + 1 < lines.size()) out += '\n';
    }
    state.drawn_rows = rows;
    return out;
}

void display_entropy_progress(entropy_collection_state& state) {
    const std::string block =
        format_entropy_progress(state, terminal_columns(), get_precise_time());
    std::fputs(block.c_str(), stdout);
    // The block does not end in a newline, so a line-buffered stdout would hold back its last row
    // without this.
    std::fflush(stdout);
}

// ---- Keyboard collection --------------------------------------------------------------

keystroke_sample make_keystroke_sample(std::uint8_t key, const timespec& clock,
                                       std::uint32_t presses_before, double time_seconds) {
    // Layout: byte 0 the key, 1 to 8 the seconds, 9 to 12 the nanoseconds, 13 and 14 the low 16
    // bits of the press count, 15 the low byte of the time in milliseconds. Numbers go lowest byte
    // first whatever the host's byte order: 300 earlier presses (0x012C) are stored as 0x2C, 0x01.
    keystroke_sample sample{};
    sample[0] = key;
    const auto seconds = static_cast<std::uint64_t>(static_cast<std::int64_t>(clock.tv_sec));
    for (int i = 0; i < 8; ++i) sample[1 + i] = static_cast<std::uint8_t>(seconds >> (8 * i));
    const auto nanoseconds = static_cast<std::uint32_t>(clock.tv_nsec);
    for (int i = 0; i < 4; ++i) sample[9 + i] = static_cast<std::uint8_t>(nanoseconds >> (8 * i));
    sample[13] = static_cast<std::uint8_t>(presses_before);
    sample[14] = static_cast<std::uint8_t>(presses_before >> 8);
    // Goes through a 64-bit integer because converting a double too large for a byte directly is
    // undefined. 1.5 seconds is 1500, or 0x5DC, and stores 0xDC.
    sample[15] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(time_seconds * 1000));
    return sample;
}

namespace {

struct keyboard_tally {
    // Kept apart from the histogram because its counters wrap to 0 after 256 presses, so a zero
    // there does not prove a key is new.
    std::array<bool, 256> seen{};
    std::uint32_t presses = 0;
    std::size_t capacity = 0;  // bytes of the buffer samples may fill
};

// The buffer must hold at least tally.capacity bytes. When no whole sample fits any more, the
// press still counts in the histogram, the press total and the unique keys, but nothing is stored.
void record_key_press(entropy_collection_state& state, keyboard_tally& tally, std::uint8_t key,
                      std::span<std::uint8_t> buffer) {
    const double pressed_at = get_precise_time();
    ++state.key_histogram[key];
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    keystroke_sample sample = make_keystroke_sample(key, clock, tally.presses, pressed_at);
    // Samples are stored whole or not at all: a capacity of 40 takes two of them, 32 bytes, and
    // leaves the last 8 unused.
    if (state.collected + KEYSTROKE_SAMPLE_SIZE <= tally.capacity) {
        std::copy(sample.begin(), sample.end(), buffer.begin() + zu(state.collected));
        state.collected += KEYSTROKE_SAMPLE_SIZE;
    }
    // The sample repeats the key and its timing, so the local copy is cleared once it has been
    // stored.
    wipe(sample);
    // Raised only after the sample is made, so the first one carries a count of 0.
    ++tally.presses;
    if (!tally.seen[key]) {
        tally.seen[key] = true;
        ++state.unique_keys;
    }
}

// With 16 bytes per press the minimum of 1024 is met after 64 stored presses. Until then ESC is
// recorded like any other key.
bool esc_finishes(const entropy_collection_state& state) {
    return state.allow_esc_finish && state.collected >= MIN_ENTROPY_FOR_ESC;
}

// Key-by-key input ended on every way out of the collection.
class keys_ended {
   public:
    explicit keys_ended(entropy_input& input) : input_(input) {}
    // collect_entropy_with_feedback also calls end_keys itself before it returns, so an
    // entropy_input has to accept a second call.
    ~keys_ended() { input_.end_keys(); }
    keys_ended(const keys_ended&) = delete;
    keys_ended& operator=(const keys_ended&) = delete;

   private:
    entropy_input& input_;
};

void collect_key_presses(entropy_collection_state& state, std::span<std::uint8_t> buffer,
                         entropy_input& input) {
    keyboard_tally tally;
    // Limits samples both to the span handed in and to the fixed collection size, whichever is
    // smaller.
    tally.capacity = std::min(buffer.size(), ENTROPY_BUFFER_SIZE);
    // Each press adds 16 bytes, so the total can pass the target: a target of 1000 ends at 1008
    // after 63 presses, if the buffer has room.
    while (state.collected < state.target) {
        // Must come before the drawing, which shows the stored score.
        state.quality = calculate_overall_quality(state);
        display_entropy_progress(state);
        const std::optional<unsigned char> pressed = input.key();
        if (!pressed) {
            // key() returns at once when nothing was pressed, so without this pause the loop would
            // keep a processor busy.
            std::this_thread::sleep_for(IDLE_POLL_INTERVAL);
            continue;
        }
        const unsigned char key = *pressed;
        // Tested before recording, so the ESC that ends the collection leaves no sample.
        if (key == ESC_KEY && esc_finishes(state)) break;
        record_key_press(state, tally, key, buffer);
        // A full buffer that ESC cannot end would wait forever.
        if (state.collected + KEYSTROKE_SAMPLE_SIZE > tally.capacity && !esc_finishes(state)) break;
    }
    // The loop scores before it reads a key, so the last press is not yet in the score or on the
    // screen.
    state.quality = calculate_overall_quality(state);
    display_entropy_progress(state);
}

}  // namespace

int collect_entropy_with_feedback(std::span<std::uint8_t> buffer, std::uint64_t target,
                                  std::uint64_t& collected, int allow_esc_finish,
                                  entropy_input& input) {
    entropy_collection_state state;
    state.target = target;
    state.allow_esc_finish = allow_esc_finish;
    state.start_time = get_precise_time();
    // On failure collected is left as the caller had it. The guard is made only after success, so
    // end_keys is not called for a mode that was not set up.
    if (!input.begin_keys()) {
        std::printf("Error: Cannot setup terminal for entropy collection\n");
        return 1;
    }
    const keys_ended ended(input);
    // Clears the screen and puts the cursor at the top left, where the first progress block
    // starts.
    std::printf("\n\n\n\n\n\n\033[2J\033[H");
    collected = 0;
    collect_key_presses(state, buffer, input);
    std::printf("\n\n✓ Entropy collection complete!\n");
    std::printf("  Collected: %zu bytes in %.1f seconds\n", zu(state.collected),
                get_precise_time() - state.start_time);
    std::printf("  Quality: %d%% (Excellent: 80%%+, Good: 60%%+)\n", state.quality);
    std::printf("  Unique keys: %zu\n", zu(state.unique_keys));
    std::fflush(stdout);
    input.end_keys();
    // May be above the target by part of a sample, or below it when ESC or a full buffer ended the
    // loop; callers must use this count, not the target.
    collected = state.collected;
    return 0;
}

// ---- Dispatcher and manual input ------------------------------------------------------

int collect_entropy_by_source(unsigned source, std::span<std::uint8_t> buffer, std::uint64_t target,
                              std::uint64_t& collected, int display, file_entropy_source& files,
                              entropy_input& input) {
    switch (source) {
        case ENTROPY_SOURCE_KEYBOARD:
            // The 1 lets ESC finish early. display is not passed on, so this source draws its
            // progress block even when display is 0.
            return collect_entropy_with_feedback(buffer, target, collected, 1, input);
        case ENTROPY_SOURCE_DICE:
            return collect_dice_entropy(buffer, target, collected, display, input);
        case ENTROPY_SOURCE_HARDWARE:
            return collect_truerng_entropy(buffer, target, collected, display);
        case ENTROPY_SOURCE_FILE:
            return collect_file_entropy(buffer, target, collected, display, files, input);
        default:
            if (display) std::printf("Error: Unknown entropy source\n");
            return 1;
    }
}

namespace {

// A target equal to the buffer size fits. The message is printed whatever the caller's display
// setting.
bool target_fits_buffer(std::uint64_t target, std::span<const std::uint8_t> buffer) {
    if (target <= buffer.size()) return true;
    std::printf("Error: Entropy amount (%zu bytes) exceeds the entropy buffer (%zu bytes)\n",
                zu(target), buffer.size());
    return false;
}

void print_manual_intro(std::uint64_t target) {
    print_screen_header("Manual Entropy Collection");
    std::printf("Enter any text, numbers, or symbols for entropy.\n");
    std::printf("Target: %zu bytes (%zu characters needed)\n", zu(target), zu(target));
    std::printf("Press Enter after each line, or 'done' when finished.\n\n");
}

// Stores the printable ASCII characters of text from buffer[count] on, up to target.
std::uint64_t store_printable(std::string_view text, std::span<std::uint8_t> buffer,
                              std::uint64_t count, std::uint64_t target) {
    for (const char ch : text) {
        // Keeps the writes inside the buffer, provided the caller has checked that target fits it.
        if (count >= target) break;
        const auto byte = static_cast<unsigned char>(ch);
        // Other bytes are dropped without counting, so a tab or an accented letter in UTF-8 brings
        // the target no closer.
        if (byte >= 32 && byte <= 126) buffer[zu(count++)] = byte;
    }
    return count;
}

}  // namespace

int collect_dice_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                         std::uint64_t& collected, int display, entropy_input& input) {
    if (!target_fits_buffer(target, buffer)) return 1;
    if (display) print_manual_intro(target);
    std::uint64_t count = 0;
    std::array<char, MANUAL_LINE_MAX> storage;
    // The pieces read below are views into storage, so clearing it on every return also removes
    // the typed text.
    const wipe_on_exit storage_wiped(storage.data(), storage.size());
    while (count < target) {
        // The loop condition guarantees a target above zero, so the division is defined.
        const std::string prompt =
            display ? format_text("Progress: %.1f%% (%zu/%zu bytes) - Enter text: ",
                                  static_cast<double>(count) / static_cast<double>(target) * 100,
                                  zu(count), zu(target))
                    : std::string();
        const std::optional<std::string_view> piece = input.ask_piece(prompt, storage);
        if (!piece) {
            if (display) std::printf("Error: Failed to read input\n");
            return 1;
        }
        // Ends the input only from half the target on: with a target of 100 it works at 50 bytes,
        // while at 49 the word is stored as four more characters.
        if (*piece == "done" && count >= target / 2) break;
        count = store_printable(*piece, buffer, count, target);
    }
    if (display) {
        std::printf("\n✓ Manual entropy collection complete!\n");
        std::printf("  Collected: %zu bytes from text input\n", zu(count));
        std::printf("  Entropy quality: 8 bits per character\n");
    }
    // Set only on success, and possibly below the target after an early 'done'.
    collected = count;
    return 0;
}

// ---- Binary file ----------------------------------------------------------------------

file_mapping::~file_mapping() {
    // Needs the same address and length that mmap was given. Spans taken from bytes() must not be
    // used afterwards.
    munmap(address_, size_);
}

namespace {

bool prompt_for_entropy_path(std::string& path, entropy_input& input) {
    if (auto line = input.ask("Enter path to binary entropy file: ", PATH_LINE_MAX)) {
        path = std::move(*line);
        return true;
    }
    std::printf("Error: Failed to read input\n");
    return false;
}

// Applied twice for a path typed by the user: to the stat result before opening and to the fstat
// result of the opened file.
bool check_file_status(const std::string& path, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        std::printf("Error: '%s' is not a regular file\n", printable_text(path).c_str());
        return false;
    }
    if (status.st_size == 0) {
        std::printf("Error: File is empty\n");
        return false;
    }
    return true;
}

// Reports a bad path before anything is opened. The size found here serves only the early warning;
// reading relies on the size taken in open_entropy_file.
bool check_entropy_path(const std::string& path, std::uint64_t& size) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        // ENOTDIR means that a part of the path is not a directory, so the file cannot exist there
        // either. Other errors, such as a directory without search permission, get the second
        // message.
        if (errno == ENOENT || errno == ENOTDIR)
            std::printf("Error: File '%s' not found\n", printable_text(path).c_str());
        else
            std::printf("Error: Cannot open file '%s' for reading\n", printable_text(path).c_str());
        return false;
    }
    if (!check_file_status(path, status)) return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

// Opens without blocking on a special file swapped in after the check, and takes the size
// from the opened file itself, so the file read is the file checked.
bool open_entropy_file(const std::string& path, entropy_file& file) {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    unique_fd fd(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0) {
        std::printf("Error: Cannot open file '%s' for reading\n", printable_text(path).c_str());
        return false;
    }
    if (!check_file_status(path, status)) return false;
    file.path = path;
    file.fd = std::move(fd);
    file.size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

// Copies the file's first bytes into the buffer and fills it with zeros up to the target.
bool copy_file_entropy(const entropy_file& file, std::span<std::uint8_t> buffer,
                       std::uint64_t target, std::uint64_t& bytes_read) {
    // A 100-byte file and a target of 256 mean 100 bytes read and 156 zeros written behind them.
    const std::size_t wanted = zu(std::min(file.size, target));
    // Reads from offset 0 without depending on the descriptor's current position.
    bytes_read = pread_fully(file.fd.get(), buffer.data(), wanted, 0).count;
    if (bytes_read < wanted) {
        std::printf("Error: Failed to read %zu bytes from file (read %zu)\n", wanted,
                    zu(bytes_read));
        return false;
    }
    // Needs a target no larger than the buffer, which load_file_entropy checks before calling.
    std::fill(buffer.begin() + wanted, buffer.begin() + zu(target), std::uint8_t{0});
    return true;
}

// Maps the file's first target bytes, so a file larger than the buffer is used whole
// without being copied.
bool map_file_entropy(const entropy_file& file, std::uint64_t target, std::uint64_t& bytes_read,
                      std::optional<file_mapping>& mapped) {
    struct stat status {};
    // The size is asked again because the file may have shrunk since it was opened, and touching
    // mapped pages beyond its end raises SIGBUS.
    if (fstat(file.fd.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) < target) {
        std::printf("Error: Failed to read %zu bytes from file (read %zu)\n", zu(target),
                    zu(static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0))));
        return false;
    }
    void* address = mmap(nullptr, zu(target), PROT_READ, MAP_PRIVATE, file.fd.get(), 0);
    if (address == MAP_FAILED) {
        std::printf("Error: Cannot open file '%s' for reading\n",
                    printable_text(file.path).c_str());
        return false;
    }
    // Only a hint for read-ahead, so its result does not matter.
    madvise(address, zu(target), MADV_SEQUENTIAL);
    // Built in place because file_mapping cannot be copied. The mapping outlives the file
    // descriptor, which closes when collect_file_entropy returns.
    mapped.emplace(address, zu(target));
    bytes_read = target;
    return true;
}

// Picks by size. With a 4194304-byte buffer, a target up to that size is copied and padded; a
// target of 5000000 is mapped from a 6000000-byte file but refused for one of 4500000, where
// target_fits_buffer prints the message and returns false.
bool load_file_entropy(const entropy_file& file, std::span<std::uint8_t> buffer,
                       std::uint64_t target, std::uint64_t& bytes_read,
                       std::optional<file_mapping>& mapped) {
    if (target <= buffer.size()) return copy_file_entropy(file, buffer, target, bytes_read);
    // Zeros beyond the buffer have nowhere to go; only a file that covers the target serves it.
    if (file.size < target) return target_fits_buffer(target, buffer);
    return map_file_entropy(file, target, bytes_read, mapped);
}

// The file chosen beforehand, or one the user names now; nullopt after a failed check.
std::optional<entropy_file> take_entropy_file(std::uint64_t target,
                                              std::optional<entropy_file>& chosen,
                                              entropy_input& input) {
    // Empties chosen, so a file picked beforehand serves one collection only. A plain move would
    // leave the optional set, holding a moved-from file.
    std::optional<entropy_file> file = std::exchange(chosen, std::nullopt);
    std::string path;
    std::uint64_t size = 0;
    if (file) {
        path = file->path;
        size = file->size;
    } else if (!prompt_for_entropy_path(path, input) || !check_entropy_path(path, size)) {
        return std::nullopt;
    }
    if (size < target) {
        std::printf("Warning: File size (%zu bytes) is smaller than target (%zu bytes)\n", zu(size),
                    zu(target));
        std::printf("Will read available data and pad with zeros if necessary.\n");
    }
    // A file chosen beforehand is already open and skips this; a path typed now is opened and
    // checked again here.
    if (!file && !open_entropy_file(path, file.emplace())) return std::nullopt;
    return file;
}

}  // namespace

int collect_file_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                         std::uint64_t& collected, int display, file_entropy_source& files,
                         entropy_input& input) {
    if (display) {
        print_screen_header("File Entropy Collection");
        std::printf("Load entropy from binary file (.bin format)\n");
        std::printf("Target: %zu bytes\n", zu(target));
    }
    // Drops an earlier mapping first, so a failure below cannot leave old bytes for
    // get_collected_entropy to return. Spans into that mapping end here.
    files.mapped.reset();
    const std::optional<entropy_file> file = take_entropy_file(target, files.chosen, input);
    if (!file) return 1;
    if (display) std::printf("Reading entropy from file...\n");
    std::uint64_t bytes_read = 0;
    if (!load_file_entropy(*file, buffer, target, bytes_read, files.mapped)) return 1;
    // Padding zeros count as collected; bytes_read tells how many bytes really came from the file.
    collected = target;
    if (display) {
        std::printf("✓ File entropy collection complete!\n");
        std::printf("  File: %s\n", printable_text(file->path).c_str());
        std::printf("  Read: %zu bytes\n", zu(bytes_read));
        std::printf("  Total: %zu bytes (padded to target if necessary)\n", zu(collected));
    }
    return 0;
}

int get_file_entropy_info(std::span<char> path_out, std::uint64_t& file_size, int /*display*/,
                          file_entropy_source& files, entropy_input& input) {
    // Runs before the prompt, so a failed or abandoned choice leaves no earlier file selected.
    release_file_entropy(files);
    std::string path;
    std::uint64_t size = 0;
    entropy_file file;
    if (!prompt_for_entropy_path(path, input) || !check_entropy_path(path, size) ||
        !open_entropy_file(path, file))
        return 1;
    if (!path_out.empty()) {
        // A path too long for path_out is cut to leave room for the NUL: 10 characters of space
        // take 9 of the path. The stored file keeps the full path.
        const std::size_t n = std::min(path.size(), path_out.size() - 1);
        std::copy_n(path.begin(), n, path_out.begin());
        path_out[n] = '\0';
    }
    file_size = file.size;
    // Hands over the open descriptor, so the later collection reads this file even if the path has
    // since been renamed or replaced.
    files.chosen = std::move(file);
    return 0;
}

std::span<const std::uint8_t> get_collected_entropy(std::span<const std::uint8_t> buffer,
                                                    std::uint64_t collected,
                                                    const file_entropy_source& files) {
    // The mapping is used only if its length is exactly collected and more than the buffer could
    // hold; a smaller result from another source therefore still comes from the buffer.
    if (files.mapped && collected > buffer.size() && collected == files.mapped->bytes().size())
        return files.mapped->bytes();
    // The min is needed because asking first() for more than the span holds is undefined.
    return buffer.first(std::min(zu(collected), buffer.size()));
}

// Spans that get_collected_entropy took from the mapping are invalid after this call, so it
// belongs after their last use.
void release_file_entropy(file_entropy_source& files) {
    files.chosen.reset();
    files.mapped.reset();
}
