// Mixing entropy into a pad: direct XOR, or a ChaCha20 keystream keyed from the entropy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/chacha20.h"
#include "base/fileio.h"

// Mixing entropy into a pad.
inline constexpr std::size_t MIN_ENTROPY_BYTES = 512;

// Pads are rewritten in pieces of this size: few system calls, little memory.
inline constexpr std::size_t MIX_PIECE_SIZE = 1048576;

// Where the mixed bytes go: into a new unnamed file beside the pad, which takes the pad's
// place only once complete and on disk (a crash at any point leaves the old pad whole), or
// into the pad itself where there is no room for that copy.
enum class mix_target { new_copy, in_place };

// Why a pad would be mixed in place.
// read_only: nothing can be written there; not_owned: the pad is another user's, and a copy
// would change whose it is.
enum class copy_room { room, no_space, no_unnamed_files, read_only, not_owned };
struct pad_copy_room {
    copy_room verdict = copy_room::room;
    std::uint64_t available = 0;  // bytes free for the user on the pads file system
    std::uint64_t needed = 0;     // what a copy takes
};
// Whether the pads file system takes an unnamed copy of the pad and has room for it. A pad
// that cannot be examined gets no_space with both counts 0.
pad_copy_room check_pad_copy_room(std::string_view pad_chk);
// The target that room allows.
mix_target mix_target_for(const pad_copy_room& room);

// One pass over a pad, front to back: pieces read from pad and written, changed, at the same
// offset to out (the pad itself in place, or its copy), with the disk taking each finished
// stretch while the next is made.
struct pad_pass {
    int pad = -1;
    int out = -1;
    std::uint64_t write_back_started = 0;
};

// Writes piece at position to the pass's output and moves its write-back on; false on failure.
bool write_pass_piece(pad_pass& pass, std::span<const std::uint8_t> piece, std::uint64_t position);

// The step at which rewriting a pad chunk stopped.
enum class chunk_rewrite { done, read_failed, change_failed, write_failed };

// Reads chunk.size() pad bytes at position into chunk, lets change(chunk) transform them
// (false stops there) and writes them at the same position to the pass's output. The caller
// owns the chunk and wipes it once it is done with it.
template <typename Change>
chunk_rewrite rewrite_pad_chunk(pad_pass& pass, std::uint64_t position,
                                std::span<std::uint8_t> chunk, Change&& change) {
    if (!pread_exactly(pass.pad, chunk.data(), chunk.size(), position))
        return chunk_rewrite::read_failed;
    if (!change(chunk)) return chunk_rewrite::change_failed;
    if (!write_pass_piece(pass, chunk, position)) return chunk_rewrite::write_failed;
    return chunk_rewrite::done;
}
// Copies bytes [from, to) of the pad unchanged to the pass's output; false on a failed read or
// write.
bool copy_pad_range(pad_pass& pass, std::uint64_t from, std::uint64_t to);
// A new unnamed file beside the pad at pad_path for its mixed copy, with room for size bytes
// taken at once where the file system can; invalid after "Error: Cannot create a copy of the
// pad: %s".
unique_fd create_pad_copy(const std::string& pad_path, std::uint64_t size);
// Makes the pass's output read-only (read_only tells whether that worked) and flushes it to
// disk; false when the flush failed, which can mean lost pieces.
bool finish_pad_pass(const pad_pass& pass, bool& read_only);
// The line for a mix that a held-off signal stopped after `mixed` bytes.
void print_mix_interrupted(mix_target target, std::uint64_t mixed);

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

// Mixes as add_entropy_to_pad does, but into a new unnamed copy of the pad: the pad itself is
// only read. 0 with copy holding the complete mixed pad, read-only and on disk; 1 after the
// message, also when a held-off signal stopped the mix (the copy then is gone).
int add_entropy_to_pad_copy(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                            int display_progress, unique_fd& copy);

// The same, reading the key's random part from random_device instead of the system's.
int add_entropy_to_pad(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                       int display_progress, const char* random_device);
int add_entropy_chacha20(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                         std::uint64_t pad_size, int display_progress, const char* random_device);
int add_entropy_to_pad_copy(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                            int display_progress, unique_fd& copy, const char* random_device);
// The same reading the pad through pad_fd, a descriptor of it the caller holds (the pad lock's).
int add_entropy_to_pad_copy(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                            int display_progress, unique_fd& copy, const char* random_device,
                            int pad_fd);
int derive_chacha20_params(std::span<const std::uint8_t> entropy,
                           std::span<std::uint8_t, CHACHA20_KEY_SIZE> key,
                           std::span<std::uint8_t, CHACHA20_NONCE_SIZE> nonce,
                           const char* random_device);
