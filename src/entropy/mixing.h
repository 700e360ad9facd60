// Mixing entropy into a pad: direct XOR, or a ChaCha20 keystream keyed from the entropy.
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

#include "base/chacha20.h"
#include "base/fileio.h"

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
