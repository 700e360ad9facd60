// Entropy sources: keyboard with quality feedback, hand-typed text, binary file, dispatcher.
#pragma once

#include <time.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fileio.h"

inline constexpr unsigned ENTROPY_SOURCE_KEYBOARD = 1;
inline constexpr unsigned ENTROPY_SOURCE_DICE = 2;
inline constexpr unsigned ENTROPY_SOURCE_HARDWARE = 3;
inline constexpr unsigned ENTROPY_SOURCE_FILE = 4;
inline constexpr std::size_t ENTROPY_BUFFER_SIZE = 4194304;     // the collection buffer, 4 MiB
inline constexpr std::size_t KEYSTROKE_SAMPLE_SIZE = 16;        // bytes stored per key press
inline constexpr std::uint64_t MIN_ENTROPY_FOR_ESC = 1024;      // ESC finishes from here on
inline constexpr std::size_t ENTROPY_FILE_PATH_CAPACITY = 512;  // 511 characters and the NUL

// Where the sources get what the user types. The UI hands one in (ui/entropy_input.h), so
// nothing here asks or reads the keyboard itself.
class entropy_input {
   public:
    virtual ~entropy_input() = default;
    // Shows prompt and reads one reply of at most capacity characters, its line end removed;
    // nullopt when input ended.
    virtual std::optional<std::string> ask(std::string_view prompt, std::size_t capacity) = 0;
    // Shows prompt and reads up to storage.size() characters, up to and including a line end,
    // into storage (so typed entropy stays where the caller wipes it); gives them without the
    // line end, nullopt when input ended before any character.
    virtual std::optional<std::string_view> ask_piece(std::string_view prompt,
                                                      std::span<char> storage) = 0;
    // Key by key, unechoed, without waiting: begin_keys sets that up (false when it cannot be),
    // key gives a key pressed meanwhile or nullopt, end_keys puts the input back as it was.
    virtual bool begin_keys() = 0;
    virtual std::optional<unsigned char> key() = 0;
    virtual void end_keys() = 0;
};

struct entropy_collection_state {
    std::uint64_t target = 0;
    std::uint64_t collected = 0;
    std::uint64_t unique_keys = 0;
    double start_time = 0;
    std::uint8_t quality = 0;
    int allow_esc_finish = 0;
    std::array<std::uint8_t, 256> key_histogram{};  // each counter wraps from 255 to 0
    int drawn_rows = 0;  // screen rows of the last drawn progress block, 0 before the first
};

// 0 the key presses were collected (collected set); 1 standard input is no terminal or its
// mode could not be set (message printed).
int collect_entropy_with_feedback(std::span<std::uint8_t> buffer, std::uint64_t target,
                                  std::uint64_t& collected, int allow_esc_finish,
                                  entropy_input& input);
double get_precise_time();
double calculate_timing_quality(const entropy_collection_state& state);
double calculate_variety_quality(const entropy_collection_state& state);
std::uint8_t calculate_overall_quality(const entropy_collection_state& state);
void display_entropy_progress(entropy_collection_state& state);
void draw_progress_bar(int width, double percentage);
void draw_quality_bar(int width, const char* label, double score);

// A read-only mapping of a file's first bytes, unmapped when it goes.
class file_mapping {
   public:
    file_mapping(void* address, std::size_t size) : address_(address), size_(size) {}
    file_mapping(const file_mapping&) = delete;
    file_mapping& operator=(const file_mapping&) = delete;
    ~file_mapping();
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(address_), size_};
    }

   private:
    void* address_;
    std::size_t size_;
};
struct entropy_file {
    std::string path;
    unique_fd fd;
    std::uint64_t size = 0;
};
// The file the user chose for the file source and, once it served more bytes than the
// collection buffer holds, its mapping: owned by one add-entropy run, both released when it
// goes.
struct file_entropy_source {
    std::optional<entropy_file> chosen;  // named through get_file_entropy_info, used once
    std::optional<file_mapping> mapped;
};

// The source's result (0 success, 1 failure); 1 for an unknown code. The file source takes
// the file chosen in files, or asks for one.
int collect_entropy_by_source(unsigned source, std::span<std::uint8_t> buffer, std::uint64_t target,
                              std::uint64_t& collected, int display, file_entropy_source& files,
                              entropy_input& input);
// 0 success (collected set); 1 the target exceeds the buffer or input ended.
int collect_dice_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                         std::uint64_t& collected, int display, entropy_input& input);
// 0 success (collected = target); 1 no usable file or a short read (message printed).
int collect_file_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                         std::uint64_t& collected, int display, file_entropy_source& files,
                         entropy_input& input);
// Asks for the entropy file and checks it; the next file collection from files reads that
// same file. 0 a usable file was chosen (file_size set); 1 otherwise (message printed).
int get_file_entropy_info(std::span<char> path_out, std::uint64_t& file_size, int display,
                          file_entropy_source& files, entropy_input& input);
// The collected entropy: the buffer's first `collected` bytes, or, when the file source
// served more than the buffer holds, the read-only mapping of the whole file.
std::span<const std::uint8_t> get_collected_entropy(std::span<const std::uint8_t> buffer,
                                                    std::uint64_t collected,
                                                    const file_entropy_source& files);
// Drops the chosen entropy file and its mapping.
void release_file_entropy(file_entropy_source& files);

// Pieces that tests reach directly: fixed clock readings and widths.
using keystroke_sample = std::array<std::uint8_t, KEYSTROKE_SAMPLE_SIZE>;

// The 16 bytes stored for one key press, from the clock reading taken for it.
keystroke_sample make_keystroke_sample(std::uint8_t key, const timespec& clock,
                                       std::uint32_t presses_before, double time_seconds);

// The timing score as it stands at monotonic time `now`.
double calculate_timing_quality(const entropy_collection_state& state, double now);

// Screen rows a line takes on a terminal `columns` wide (escape sequences take no room).
int screen_rows(std::string_view line, int columns);

// The progress block drawn for a terminal `columns` wide, with the scores at time `now`.
std::string format_entropy_progress(entropy_collection_state& state, int columns, double now);
