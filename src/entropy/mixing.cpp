#include "entropy/mixing.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "store/pad_files.h"
#include "store/generate.h"
#include "base/atomic_output.h"
#include "base/bulk.h"
#include "base/cleanup.h"
#include "base/printable.h"
#include "base/size.h"
#include "base/fileio.h"

namespace {

constexpr std::uint64_t PROGRESS_INTERVAL = 67108864;  // 64 MiB
constexpr mode_t PAD_READ_ONLY = 0400;
constexpr mode_t PAD_OWNER_WRITABLE = 0600;
constexpr std::size_t PARAMS_SIZE = CHACHA20_KEY_SIZE + CHACHA20_NONCE_SIZE;
// 2^32 keystream blocks of 64 bytes: the block counter must not wrap within a pad.
constexpr std::uint64_t MAX_KEYSTREAM_BYTES = (std::uint64_t{1} << 32) * CHACHA20_BLOCK_SIZE;
// Room a copy takes beyond the pad's bytes: the file system's own records of it.
constexpr std::uint64_t COPY_MARGIN = 1048576;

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
        case chunk_rewrite::write_failed:
            std::printf("Error: Cannot write modified pad data\n");
            break;
        case chunk_rewrite::done:
            break;
    }
}

// Rewrites the pad chunk by chunk. 0, or 1 after printing the error. A signal held off stops
// the loop between chunks, mixed bytes counted in mixed.
int mix_chunks(pad_pass& pass, std::uint64_t pad_size, pad_mixer& mixer, int display,
               std::time_t start, std::uint64_t& mixed) {
    page_buffer chunk(MIX_PIECE_SIZE);
    std::uint64_t position = 0;
    while (position < pad_size && deferred_signal() == 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(MIX_PIECE_SIZE, pad_size - position));
        const bool last = position + n == pad_size;
        const chunk_rewrite step = rewrite_pad_chunk(
            pass, position, {chunk.data(), n},
            [&](std::span<std::uint8_t> bytes) { return transform_chunk(mixer, bytes, last) == 0; });
        if (step != chunk_rewrite::done) {
            print_rewrite_failure(step, static_cast<unsigned long>(position));
            mixed = position;
            return 1;
        }
        position += n;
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

// Mixes the whole pass and ends it read-only and on disk. 0, or 1 after the message; mixed
// tells how far it got.
int run_mix_pass(pad_pass& pass, pad_mixer& mixer, std::uint64_t pad_size, int display,
                 std::uint64_t& mixed, bool& read_only) {
    if (display) print_start_lines(mixer, pad_size);
    const std::time_t start = std::time(nullptr);
    int result = mix_chunks(pass, pad_size, mixer, display, start, mixed);
    if (mixed < pad_size && pass.out != pass.pad) return result;  // an unfinished copy goes
    // The new name is given after this: it must not name bytes still only in the cache.
    if (!finish_pad_pass(pass, read_only) && result == 0) {
        std::printf("Error: Cannot write modified pad data\n");
        result = 1;
    }
    if (result == 0 && mixed == pad_size && display)
        print_completion(mixer, pad_size, start, read_only);
    return result;
}

// Opens, mixes and closes the pad; it is left mode 0400 whatever happens after opening.
int mix_pad_in_place(std::string_view pad_chk, pad_mixer& mixer, std::uint64_t pad_size,
                     int display) {
    const std::string path = get_pad_path(pad_chk).pad_path;
    unique_fd fd = open_pad_for_update(path);
    if (!fd) return 1;
    pad_pass pass{.pad = fd.get(), .out = fd.get()};
    std::uint64_t mixed = 0;
    bool read_only = false;
    const int result = run_mix_pass(pass, mixer, pad_size, display, mixed, read_only);
    // A failed close can mean that written chunks were lost.
    if (!fd.close_checked() && result == 0) {
        std::printf("Error: Cannot write modified pad data\n");
        return 1;
    }
    if (result != 0) return 1;
    if (!read_only) std::printf("Warning: Cannot restore pad file to read-only\n");
    if (mixed < pad_size) print_mix_interrupted(mix_target::in_place, mixed);
    return 0;
}

// Where a mix into a copy reads the pad (a descriptor the caller holds, or -1 to open it by
// its path) and where the finished copy goes.
struct copy_target {
    int pad_fd;
    unique_fd& copy;
};

// Mixes into a new unnamed file beside the pad, which is only read. 0 with copy set; 1 after
// the message, the copy gone, when anything failed or a held-off signal stopped the mix.
int mix_pad_into_copy(std::string_view pad_chk, pad_mixer& mixer, std::uint64_t pad_size,
                      int display, copy_target& target) {
    const std::string path = get_pad_path(pad_chk).pad_path;
    bool not_regular = false;
    unique_fd opened;
    if (target.pad_fd < 0) opened = open_regular_file(path.c_str(), O_RDONLY, not_regular);
    const int pad = target.pad_fd >= 0 ? target.pad_fd : opened.get();
    if (pad < 0) {
        std::printf("Error: Pad file not found: %s\n", printable_text(path).c_str());
        return 1;
    }
    unique_fd out = create_pad_copy(path, pad_size);
    if (!out) return 1;
    pad_pass pass{.pad = pad, .out = out.get()};
    std::uint64_t mixed = 0;
    bool read_only = false;
    if (run_mix_pass(pass, mixer, pad_size, display, mixed, read_only) != 0) return 1;
    if (mixed < pad_size) {
        print_mix_interrupted(mix_target::new_copy, mixed);
        return 1;
    }
    if (!read_only) std::printf("Warning: Cannot restore pad file to read-only\n");
    target.copy = std::move(out);
    return 0;
}

int mix_pad(std::string_view pad_chk, pad_mixer& mixer, std::uint64_t pad_size, int display,
            copy_target* copy) {
    if (copy != nullptr) return mix_pad_into_copy(pad_chk, mixer, pad_size, display, *copy);
    return mix_pad_in_place(pad_chk, mixer, pad_size, display);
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

namespace {

int mix_direct_xor(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                   std::uint64_t pad_size, int display, copy_target* copy) {
    if (entropy.empty()) {
        std::printf("Error: Invalid entropy data or insufficient entropy\n");
        return 1;
    }
    pad_mixer mixer{.method = mix_method::direct_xor, .entropy = entropy};
    return mix_pad(pad_chk, mixer, pad_size, display, copy);
}

int mix_chacha20(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                 std::uint64_t pad_size, int display, const char* random_device, copy_target* copy) {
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
    return mix_pad(pad_chk, mixer, pad_size, display, copy);
}

// The pad's size, or nullopt after the message when there is no pad file to mix into.
std::optional<std::uint64_t> mixable_pad_size(std::string_view pad_chk,
                                              std::span<const std::uint8_t> entropy) {
    if (pad_chk.empty() || entropy.data() == nullptr || entropy.size() < MIN_ENTROPY_BYTES) {
        std::printf("Error: Invalid entropy data or insufficient entropy\n");
        return std::nullopt;
    }
    const std::string path = get_pad_path(pad_chk).pad_path;
    struct stat st;
    // Only a regular file is a pad; a directory of that name would otherwise get its mode changed.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("Error: Pad file not found: %s\n", printable_text(path).c_str());
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

int mix_by_method(std::string_view pad_chk, std::span<const std::uint8_t> entropy, int display,
                  const char* random_device, copy_target* copy) {
    const std::optional<std::uint64_t> pad_size = mixable_pad_size(pad_chk, entropy);
    if (!pad_size) return 1;
    if (entropy.size() < *pad_size)
        return mix_chacha20(pad_chk, entropy, *pad_size, display, random_device, copy);
    return mix_direct_xor(pad_chk, entropy, *pad_size, display, copy);
}

}  // namespace

int add_entropy_direct_xor(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                           std::uint64_t pad_size, int display_progress) {
    return mix_direct_xor(pad_chk, entropy, pad_size, display_progress, nullptr);
}

int add_entropy_chacha20(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                         std::uint64_t pad_size, int display_progress, const char* random_device) {
    return mix_chacha20(pad_chk, entropy, pad_size, display_progress, random_device, nullptr);
}

int add_entropy_chacha20(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                         std::uint64_t pad_size, int display_progress) {
    return add_entropy_chacha20(pad_chk, entropy, pad_size, display_progress, RANDOM_DEVICE_PATH);
}

int add_entropy_to_pad(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                       int display_progress, const char* random_device) {
    return mix_by_method(pad_chk, entropy, display_progress, random_device, nullptr);
}

int add_entropy_to_pad(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                       int display_progress) {
    return add_entropy_to_pad(pad_chk, entropy, display_progress, RANDOM_DEVICE_PATH);
}

int add_entropy_to_pad_copy(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                            int display_progress, unique_fd& copy, const char* random_device,
                            int pad_fd) {
    copy_target target{pad_fd, copy};
    return mix_by_method(pad_chk, entropy, display_progress, random_device, &target);
}

int add_entropy_to_pad_copy(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                            int display_progress, unique_fd& copy, const char* random_device) {
    return add_entropy_to_pad_copy(pad_chk, entropy, display_progress, copy, random_device, -1);
}

int add_entropy_to_pad_copy(std::string_view pad_chk, std::span<const std::uint8_t> entropy,
                            int display_progress, unique_fd& copy) {
    return add_entropy_to_pad_copy(pad_chk, entropy, display_progress, copy, RANDOM_DEVICE_PATH);
}

// ---- Copy or in place ----

pad_copy_room check_pad_copy_room(std::string_view pad_chk) {
    const std::string path = get_pad_path(pad_chk).pad_path;
    const std::string dir = directory_of(path);
    struct stat st {};
    struct statvfs fs {};
    if (::stat(path.c_str(), &st) != 0 || ::statvfs(dir.c_str(), &fs) != 0)
        return {copy_room::no_space, 0, 0};
    pad_copy_room room;
    room.available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    room.needed = static_cast<std::uint64_t>(st.st_size) + COPY_MARGIN;
    if ((fs.f_flag & ST_RDONLY) != 0) room.verdict = copy_room::read_only;
    else if (st.st_uid != ::geteuid()) room.verdict = copy_room::not_owned;
    else if (room.available < room.needed) room.verdict = copy_room::no_space;
    else if (!create_unnamed_file(dir.c_str())) room.verdict = copy_room::no_unnamed_files;
    return room;
}

mix_target mix_target_for(const pad_copy_room& room) {
    return room.verdict == copy_room::room ? mix_target::new_copy : mix_target::in_place;
}

bool write_pass_piece(pad_pass& pass, std::span<const std::uint8_t> piece,
                      std::uint64_t position) {
    return pwrite_all(pass.out, piece.data(), piece.size(), position) &&
           advance_write_back(pass.out, pass.write_back_started, position + piece.size());
}

bool copy_pad_range(pad_pass& pass, std::uint64_t from, std::uint64_t to) {
    page_buffer piece(MIX_PIECE_SIZE);
    for (std::uint64_t position = from; position < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(MIX_PIECE_SIZE, to - position));
        if (rewrite_pad_chunk(pass, position, {piece.data(), n},
                              [](std::span<std::uint8_t>) { return true; }) != chunk_rewrite::done)
            return false;
        position += n;
    }
    return true;
}

unique_fd create_pad_copy(const std::string& pad_path, std::uint64_t size) {
    unique_fd copy = create_unnamed_file(directory_of(pad_path).c_str());
    // Taken up front where the file system can: a disk that fills meanwhile fails the
    // copy before any mixing, not at its end.
    if (copy && size > 0 && ::fallocate(copy.get(), 0, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        copy = unique_fd{};
        errno = error;
    }
    if (!copy)
        std::printf("Error: Cannot create a copy of the pad: %s\n", std::strerror(errno));
    return copy;
}

bool finish_pad_pass(const pad_pass& pass, bool& read_only) {
    // Through the descriptor: the mode goes to the file just written, whatever the path is now.
    read_only = ::fchmod(pass.out, PAD_READ_ONLY) == 0;
    return ::fsync(pass.out) == 0;
}

void print_mix_interrupted(mix_target target, std::uint64_t mixed) {
    if (target == mix_target::new_copy)
        std::printf("\nEntropy addition interrupted: the pad was left unchanged\n");
    else
        std::printf("\nEntropy addition interrupted: the pad was strengthened up to byte %lu\n",
                    static_cast<unsigned long>(mixed));
}
