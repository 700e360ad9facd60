// Entropy collection and mixing: the entropy sources and the mixers that fold entropy into a pad.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chacha20.h"
#include "fileio.h"

// Entropy sources: keyboard with quality feedback, hand-typed text, binary file, dispatcher.
inline constexpr unsigned ENTROPY_SOURCE_KEYBOARD = 1;
inline constexpr unsigned ENTROPY_SOURCE_DICE = 2;
inline constexpr unsigned ENTROPY_SOURCE_HARDWARE = 3;
inline constexpr unsigned ENTROPY_SOURCE_FILE = 4;
inline constexpr std::size_t ENTROPY_BUFFER_SIZE = 4194304;     // the collection buffer, 4 MiB
inline constexpr std::size_t KEYSTROKE_SAMPLE_SIZE = 16;        // bytes stored per key press
inline constexpr std::uint64_t MIN_ENTROPY_FOR_ESC = 1024;      // ESC finishes from here on
inline constexpr std::size_t ENTROPY_FILE_PATH_CAPACITY = 512;  // 511 characters and the NUL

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
                                  std::uint64_t& collected, int allow_esc_finish);
// 0 standard input reads key by key, unechoed and without waiting (saved holds the attributes
// before); 1 they could not be read or set.
int setup_raw_terminal(termios& saved);
void restore_terminal(const termios& saved);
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
                              std::uint64_t& collected, int display, file_entropy_source& files);
// 0 success (collected set); 1 the target exceeds the buffer or input ended.
int collect_dice_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                         std::uint64_t& collected, int display);
// 0 success (collected = target); 1 no usable file or a short read (message printed).
int collect_file_entropy(std::span<std::uint8_t> buffer, std::uint64_t target,
                         std::uint64_t& collected, int display, file_entropy_source& files);
// Asks for the entropy file and checks it; the next file collection from files reads that
// same file. 0 a usable file was chosen (file_size set); 1 otherwise (message printed).
int get_file_entropy_info(std::span<char> path_out, std::uint64_t& file_size, int display,
                          file_entropy_source& files);
// The collected entropy: the buffer's first `collected` bytes, or, when the file source
// served more than the buffer holds, the read-only mapping of the whole file.
std::span<const std::uint8_t> get_collected_entropy(std::span<const std::uint8_t> buffer,
                                                    std::uint64_t collected,
                                                    const file_entropy_source& files);
// Drops the chosen entropy file and its mapping.
void release_file_entropy(file_entropy_source& files);

// Mixing entropy into a pad.
inline constexpr std::size_t MIN_ENTROPY_BYTES = 512;

// The step at which rewriting a pad chunk in place stopped.
enum class chunk_rewrite {
    done,
    seek_failed,
    read_failed,
    change_failed,
    seek_back_failed,
    write_failed
};

// Reads chunk.size() pad bytes at position into chunk, lets change(chunk) transform them
// (false stops there) and writes them back over the same bytes. The caller owns the chunk and
// wipes it once it is done with it.
template <typename Change>
chunk_rewrite rewrite_pad_chunk(int fd, std::uint64_t position, std::span<std::uint8_t> chunk,
                                Change&& change) {
    const auto offset = static_cast<off_t>(position);
    if (::lseek(fd, offset, SEEK_SET) != offset) return chunk_rewrite::seek_failed;
    if (!read_exactly(fd, chunk.data(), chunk.size())) return chunk_rewrite::read_failed;
    if (!change(chunk)) return chunk_rewrite::change_failed;
    if (::lseek(fd, offset, SEEK_SET) != offset) return chunk_rewrite::seek_back_failed;
    if (!write_all(fd, chunk.data(), chunk.size())) return chunk_rewrite::write_failed;
    return chunk_rewrite::done;
}

// Mixes the entropy into every byte of the pad, in place: direct XOR when the entropy is at
// least as long as the pad, else a ChaCha20 keystream keyed from it. 0 success, 1 failure.
// The pad keeps its old name; it ends mode 0400 on every path after it was opened.
int add_entropy_to_pad(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                       int display_progress);
// Pad byte i ^= entropy[i mod entropy size]. 0 success, 1 failure.
int add_entropy_direct_xor(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                           std::uint64_t pad_size, int display_progress);
// Pad byte i ^= byte i of the keystream of derived (key, nonce) from counter 0. 0 or 1.
int add_entropy_chacha20(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                         std::uint64_t pad_size, int display_progress);
// Folds the entropy into a key and a nonce and XORs 32 bytes of the random device into the
// key. 0 success; 1 invalid arguments; 2 the random device could not be read (outputs unset).
int derive_chacha20_params(std::span<const std::uint8_t> entropy,
                           std::span<std::uint8_t, CHACHA20_KEY_SIZE> key,
                           std::span<std::uint8_t, CHACHA20_NONCE_SIZE> nonce);

// The same, reading the key's random part from random_device instead of the system's.
int add_entropy_to_pad(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                       int display_progress, const char* random_device);
int add_entropy_chacha20(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                         std::uint64_t pad_size, int display_progress, const char* random_device);
int derive_chacha20_params(std::span<const std::uint8_t> entropy,
                           std::span<std::uint8_t, CHACHA20_KEY_SIZE> key,
                           std::span<std::uint8_t, CHACHA20_NONCE_SIZE> nonce,
                           const char* random_device);
