#include "entropy/mixing.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>

#include "store/pad_files.h"
#include "store/generate.h"
#include "base/cleanup.h"
#include "base/printable.h"
#include "base/size.h"
#include "base/fileio.h"

namespace {

constexpr std::size_t MIX_CHUNK_SIZE = 65536;
constexpr std::uint64_t PROGRESS_INTERVAL = 67108864;  // 64 MiB
constexpr mode_t PAD_READ_ONLY = 0400;
constexpr mode_t PAD_OWNER_WRITABLE = 0600;
constexpr std::size_t PARAMS_SIZE = CHACHA20_KEY_SIZE + CHACHA20_NONCE_SIZE;
// 2^32 keystream blocks of 64 bytes: the block counter must not wrap within a pad.
constexpr std::uint64_t MAX_KEYSTREAM_BYTES = (std::uint64_t{1} << 32) * CHACHA20_BLOCK_SIZE;

enum class mix_method { direct_xor, chacha20 };

// What a method needs to transform the pad chunk by chunk, front to back.
struct pad_mixer {
    mix_method method;
    std::span<const std::uint8_t> entropy;
    std::uint64_t entropy_index = 0;  // runs on across chunks
    std::array<std::uint8_t, CHACHA20_KEY_SIZE> key{};
    std::array<std::uint8_t, CHACHA20_NONCE_SIZE> nonce{};
    std::uint32_t counter = 0;  // block of the keystream at the chunk's first byte
    ~pad_mixer() {
        wipe(key);
        wipe(nonce);
    }
};

const char* method_name(mix_method method) {
    return method == mix_method::direct_xor ? "direct XOR" : "Chacha20";
}

// Opens the pad read-write; a read-only pad is made owner-writable for the update.
unique_fd open_pad_for_update(const std::string& path) {
    unique_fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd) return fd;
    std::printf("Error: Cannot open pad file for modification: %s\n", printable_text(path).c_str());
    std::printf("Note: Pad files are read-only. Temporarily changing permissions...\n");
    if (::chmod(path.c_str(), PAD_OWNER_WRITABLE) != 0) {
        std::printf("Error: Cannot change pad file permissions\n");
        return fd;
    }
    fd = unique_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        std::printf("Error: Still cannot open pad file for modification\n");
        ::chmod(path.c_str(), PAD_READ_ONLY);
    }
    return fd;
}

void print_start_lines(const pad_mixer& mixer, std::uint64_t pad_size) {
    std::printf("Adding entropy to pad using %s...\n", method_name(mixer.method));
    std::printf("Pad size: %.2f GB (%lu bytes)\n", static_cast<double>(pad_size) / BYTES_PER_GB,
                static_cast<unsigned long>(pad_size));
    if (mixer.method == mix_method::direct_xor)
        std::printf("Entropy size: %zu bytes\n", mixer.entropy.size());
}

// 0, or non-zero when the keystream would repeat. A wrap right after the pad's very last
// block is no repeat: nothing follows it.
int transform_chunk(pad_mixer& mixer, std::span<std::uint8_t> chunk, bool last_chunk) {
    if (mixer.method == mix_method::direct_xor) {
        const std::uint64_t size = mixer.entropy.size();
        for (std::uint8_t& byte : chunk) byte ^= mixer.entropy[mixer.entropy_index++ % size];
        return 0;
    }
    const int result = chacha20_encrypt(mixer.key, mixer.counter, mixer.nonce, chunk, chunk);
    mixer.counter +=
        static_cast<std::uint32_t>((chunk.size() + CHACHA20_BLOCK_SIZE - 1) / CHACHA20_BLOCK_SIZE);
    return result == -1 && last_chunk && mixer.counter == 0 ? 0 : result;
}

// The message for a chunk that could not be rewritten.
void print_rewrite_failure(chunk_rewrite step, unsigned long offset) {
    switch (step) {
        case chunk_rewrite::read_failed:
            std::printf("Error: Cannot read pad data at offset %lu\n", offset);
            break;
        case chunk_rewrite::change_failed:
            std::printf("Error: Chacha20 keystream generation failed\n");
            break;
        case chunk_rewrite::seek_failed:
        case chunk_rewrite::seek_back_failed:
            std::printf("Error: Cannot seek to offset %lu\n", offset);
            break;
        case chunk_rewrite::write_failed:
            std::printf("Error: Cannot write modified pad data\n");
            break;
        case chunk_rewrite::done:
            break;
    }
}

// Rewrites the pad chunk by chunk. 0, or 1 after printing the error. A signal held off stops
// the loop between chunks, mixed bytes counted in mixed.
int mix_chunks(int fd, std::uint64_t pad_size, pad_mixer& mixer, int display, std::time_t start,
               std::uint64_t& mixed) {
    std::array<std::uint8_t, MIX_CHUNK_SIZE> chunk;
    const wipe_on_exit chunk_wiped(chunk.data(), chunk.size());
    std::uint64_t position = 0;
    while (position < pad_size && deferred_signal() == 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(MIX_CHUNK_SIZE, pad_size - position));
        const bool last = position + n == pad_size;
        const chunk_rewrite step =
            rewrite_pad_chunk(fd, position, {chunk.data(), n}, [&](std::span<std::uint8_t> bytes) {
                return transform_chunk(mixer, bytes, last) == 0;
            });
        position += n;
        if (step != chunk_rewrite::done) {
            print_rewrite_failure(step, static_cast<unsigned long>(position - n));
            mixed = position;
            return 1;
        }
        if (display && position % PROGRESS_INTERVAL == 0) show_progress(position, pad_size, start);
    }
    mixed = position;
    return 0;
}

void print_completion(const pad_mixer& mixer, std::uint64_t pad_size, std::time_t start,
                      bool read_only_restored) {
    show_progress(pad_size, pad_size, start);
    std::printf("\n✓ Entropy successfully added to pad using %s\n", method_name(mixer.method));
    std::printf("✓ Pad integrity maintained\n");
    std::printf("✓ %zu bytes of entropy distributed across entire pad\n", mixer.entropy.size());
    if (read_only_restored) std::printf("✓ Pad restored to read-only mode\n");
}

// Opens, mixes and closes the pad; it is left mode 0400 whatever happens after opening.
int mix_pad(std::string_view pad_chk, pad_mixer& mixer, std::uint64_t pad_size, int display) {
    const std::string path = get_pad_path(pad_chk).pad_path;
    unique_fd fd = open_pad_for_update(path);
    if (!fd) return 1;
    if (display) print_start_lines(mixer, pad_size);
    const std::time_t start = std::time(nullptr);
    std::uint64_t mixed = 0;
    int result = mix_chunks(fd.get(), pad_size, mixer, display, start, mixed);
    // Through the descriptor: the mode goes to the file just written, whatever the path is now.
    const bool read_only_restored = ::fchmod(fd.get(), PAD_READ_ONLY) == 0;
    // The new name is given after this: it must not name bytes still only in the cache. A
    // failed close can mean that written chunks were lost.
    if ((::fsync(fd.get()) != 0 || !fd.close_checked()) && result == 0) {
        std::printf("Error: Cannot write modified pad data\n");
        result = 1;
    }
    if (result != 0) return 1;
    if (!read_only_restored) std::printf("Warning: Cannot restore pad file to read-only\n");
    if (mixed < pad_size) {
        std::printf("\nEntropy addition interrupted: the pad was strengthened up to byte %lu\n",
                    static_cast<unsigned long>(mixed));
        return 0;
    }
    if (display) print_completion(mixer, pad_size, start, read_only_restored);
    return 0;
}

// W[i mod 44] ^= entropy[i] ^ (i >> 8) ^ (i >> 16) ^ (i >> 24), each term cut to 8 bits.
void fold_entropy(std::span<const std::uint8_t> entropy, std::array<std::uint8_t, PARAMS_SIZE>& w) {
    for (std::uint64_t i = 0; i < entropy.size(); ++i)
        w[i % PARAMS_SIZE] ^=
            static_cast<std::uint8_t>(entropy[i] ^ (i >> 8) ^ (i >> 16) ^ (i >> 24));
}

bool read_random_bytes(const char* device, std::span<std::uint8_t> out) {
    unique_fd fd(::open(device, O_RDONLY | O_CLOEXEC));
    return fd && read_exactly(fd.get(), out.data(), out.size());
}

}  // namespace

int derive_chacha20_params(std::span<const std::uint8_t> entropy,
                           std::span<std::uint8_t, CHACHA20_KEY_SIZE> key,
                           std::span<std::uint8_t, CHACHA20_NONCE_SIZE> nonce,
                           const char* random_device) {
    if (entropy.data() == nullptr || entropy.size() < MIN_ENTROPY_BYTES || key.data() == nullptr ||
        nonce.data() == nullptr)
        return 1;
    std::array<std::uint8_t, PARAMS_SIZE> w{};
    fold_entropy(entropy, w);
    std::array<std::uint8_t, CHACHA20_KEY_SIZE> random{};
    int result = 2;
    if (read_random_bytes(random_device, random)) {
        for (std::size_t i = 0; i < random.size(); ++i) w[i] ^= random[i];
        std::copy_n(w.begin(), CHACHA20_KEY_SIZE, key.begin());
        std::copy_n(w.begin() + CHACHA20_KEY_SIZE, CHACHA20_NONCE_SIZE, nonce.begin());
        result = 0;
    }
    wipe(w);
    wipe(random);
    return result;
}

int derive_chacha20_params(std::span<const std::uint8_t> entropy,
                           std::span<std::uint8_t, CHACHA20_KEY_SIZE> key,
                           std::span<std::uint8_t, CHACHA20_NONCE_SIZE> nonce) {
    return derive_chacha20_params(entropy, key, nonce, RANDOM_DEVICE_PATH);
}

int add_entropy_direct_xor(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                           std::uint64_t pad_size, int display_progress) {
    if (entropy.empty()) {
        std::printf("Error: Invalid entropy data or insufficient entropy\n");
        return 1;
    }
    pad_mixer mixer{.method = mix_method::direct_xor, .entropy = entropy};
    return mix_pad(pad_chk, mixer, pad_size, display_progress);
}

int add_entropy_chacha20(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                         std::uint64_t pad_size, int display_progress, const char* random_device) {
    // Refused before opening: stopping at the wrap would leave a half-mixed pad behind.
    if (pad_size > MAX_KEYSTREAM_BYTES) {
        std::printf("Error: Chacha20 keystream generation failed\n");
        return 1;
    }
    pad_mixer mixer{.method = mix_method::chacha20, .entropy = entropy};
    if (derive_chacha20_params(entropy, mixer.key, mixer.nonce, random_device) != 0) {
        std::printf("Error: Failed to derive Chacha20 parameters from entropy\n");
        return 1;
    }
    return mix_pad(pad_chk, mixer, pad_size, display_progress);
}

int add_entropy_chacha20(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                         std::uint64_t pad_size, int display_progress) {
    return add_entropy_chacha20(pad_chk, entropy, pad_size, display_progress, RANDOM_DEVICE_PATH);
}

int add_entropy_to_pad(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                       int display_progress, const char* random_device) {
    if (pad_chk.empty() || entropy.data() == nullptr || entropy.size() < MIN_ENTROPY_BYTES) {
        std::printf("Error: Invalid entropy data or insufficient entropy\n");
        return 1;
    }
    const std::string path = get_pad_path(pad_chk).pad_path;
    struct stat st;
    // Only a regular file is a pad; a directory of that name would otherwise get its mode changed.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("Error: Pad file not found: %s\n", printable_text(path).c_str());
        return 1;
    }
    const std::uint64_t pad_size = static_cast<std::uint64_t>(st.st_size);
    if (entropy.size() < pad_size)
        return add_entropy_chacha20(pad_chk, entropy, pad_size, display_progress, random_device);
    return add_entropy_direct_xor(pad_chk, entropy, pad_size, display_progress);
}

int add_entropy_to_pad(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                       int display_progress) {
    return add_entropy_to_pad(pad_chk, entropy, display_progress, RANDOM_DEVICE_PATH);
}
