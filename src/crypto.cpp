// Encryption and message formats.
#include "crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "crypto_format.h"
#include "pads.h"
#include "pads_list.h"
#include "state.h"
#include "util_printable.h"
#include "util_prefs.h"
#include "bulk.h"
#include "fileio.h"
#include "otp_version.h"
#include "output_file.h"
#include "util_screen.h"
#include "util_editor.h"

// ---------------------------------------------------------------------------------------------
// Pad checksum.

namespace {

// Position terms are constant over an aligned block of this size, and each lane meets
// them an even number of times (8), so complete blocks fold as plain XOR.
constexpr std::uint64_t FOLD_BLOCK = 256;
// Large sequential reads; a size that stays in the L2 cache while it is folded.
constexpr std::size_t CHECKSUM_READ_CHUNK = 256 * 1024;
constexpr std::uint64_t PROGRESS_STEP = 64ULL * 1024 * 1024;
constexpr std::uint64_t PROGRESS_MIN_SIZE = 10ULL * 1024 * 1024;

std::uint8_t position_term(std::uint64_t p) {
    return static_cast<std::uint8_t>((p >> 8) ^ (p >> 16) ^ (p >> 24));
}

void fold_bytewise(checksum_fold_state& state, const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++state.position)
        state.lanes[state.position % CHECKSUM_LANES] ^= data[i] ^ position_term(state.position);
}

// 32 bytes: one byte for each lane, in lane order.
using fold_vector = std::uint64_t __attribute__((vector_size(CHECKSUM_LANES)));
constexpr std::size_t VECTORS_PER_BLOCK = FOLD_BLOCK / sizeof(fold_vector);

// XOR of complete aligned blocks into one lane vector; eight independent accumulators keep
// the loads in flight, and the AVX2 clone halves the instructions where the CPU has it.
[[gnu::target_clones("avx2", "default")]] void xor_blocks(const std::uint8_t* data,
                                                          std::size_t blocks, std::uint8_t* lanes) {
    fold_vector acc[VECTORS_PER_BLOCK] = {};
    for (std::size_t b = 0; b < blocks; ++b, data += FOLD_BLOCK) {
        for (std::size_t i = 0; i < VECTORS_PER_BLOCK; ++i) {
            fold_vector v;
            std::memcpy(&v, data + i * sizeof v, sizeof v);
            acc[i] ^= v;
        }
    }
    fold_vector total;
    std::memcpy(&total, lanes, sizeof total);
    for (const fold_vector& a : acc) total ^= a;
    std::memcpy(lanes, &total, sizeof total);
}

void fold_blocks(checksum_fold_state& state, const std::uint8_t* data, std::size_t blocks) {
    xor_blocks(data, blocks, state.lanes.data());
    state.position += blocks * FOLD_BLOCK;
}

// A piece of the file one thread folds.
struct fold_range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool to_end_of_file = false;
    checksum_fold_state state;
    bool complete = true;  // false when the file ended or failed before `end`
};

// A read error ends the range as the end of the file would.
void fold_one_range(int fd, fold_range& range, shared_progress& progress) {
    page_buffer buffer(CHECKSUM_READ_CHUNK);
    range.state.position = range.begin;
    while (range.to_end_of_file || range.state.position < range.end) {
        std::size_t want = buffer.size();
        if (!range.to_end_of_file)
            want = static_cast<std::size_t>(
                std::min<std::uint64_t>(want, range.end - range.state.position));
        const ssize_t got =
            ::pread(fd, buffer.data(), want, static_cast<off_t>(range.state.position));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            range.complete = range.to_end_of_file;
            return;
        }
        fold_checksum_bytes(range.state, std::span(buffer.data(), static_cast<std::size_t>(got)));
        progress.add(static_cast<std::uint64_t>(got));
    }
}

// Consecutive pieces of whole pages; the last runs on to the end of the file.
std::vector<fold_range> plan_ranges(std::uint64_t size, unsigned workers) {
    const std::uint64_t piece = bulk_piece_size(size, workers, 4096);
    std::vector<fold_range> ranges(
        static_cast<std::size_t>(std::max<std::uint64_t>(1, (size + piece - 1) / piece)));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        ranges[i].begin = i * piece;
        ranges[i].end = std::min(size, (i + 1) * piece);
    }
    ranges.back().to_end_of_file = true;
    return ranges;
}

void fold_ranges(int fd, std::vector<fold_range>& ranges, unsigned workers,
                 shared_progress& progress) {
    run_bulk_pieces(ranges.size(), workers,
                    [&](std::size_t i) { fold_one_range(fd, ranges[i], progress); });
}

// The fold over the file as one sequential pass would see it: the ranges up to the first one
// that stopped short.
checksum_fold_state combine_ranges(const std::vector<fold_range>& ranges) {
    checksum_fold_state total;
    for (const fold_range& range : ranges) {
        for (std::size_t i = 0; i < CHECKSUM_LANES; ++i) total.lanes[i] ^= range.state.lanes[i];
        total.position = range.state.position;
        if (!range.complete) break;
    }
    return total;
}

bool read_reserved_area(int fd, std::uint8_t* out) {
    return pread_exactly(fd, out, CHECKSUM_LANES, 0);
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        hex.push_back(DIGITS[bytes[i] >> 4]);
        hex.push_back(DIGITS[bytes[i] & 0x0f]);
    }
    return hex;
}

struct progress_plan {
    bool show = false;
    std::uint64_t total = 0;
};

int checksum_descriptor(const unique_fd& file, std::string& checksum, progress_plan plan,
                        unsigned workers) {
    shared_progress progress(plan.show, plan.total, std::time(nullptr), PROGRESS_STEP);
    struct stat st {};
    const bool regular = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
    const std::uint64_t size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (workers == 0) workers = bulk_worker_count(size);
    if (!regular) workers = 1;
    std::vector<fold_range> ranges = plan_ranges(size, workers);
    fold_ranges(file.get(), ranges, workers, progress);
    progress.finish();
    checksum_fold_state state = combine_ranges(ranges);
    std::uint8_t reserved[CHECKSUM_LANES];
    if (!read_reserved_area(file.get(), reserved)) return 1;
    // The reserved area entered its lanes once in the fold; this second entry cancels it.
    for (std::size_t i = 0; i < CHECKSUM_LANES; ++i) state.lanes[i] ^= reserved[i];
    checksum = to_hex(state.lanes.data(), CHECKSUM_LANES);
    return 0;
}

int checksum_file(const std::string& filename, std::string& checksum, progress_plan plan,
                  unsigned workers) {
    bool not_regular = false;
    unique_fd file = open_regular_file(filename.c_str(), O_RDONLY, not_regular);
    if (!file) return 1;
    return checksum_descriptor(file, checksum, plan, workers);
}

bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The full checksum; the record follows its outcome, and is written only when the file did
// not change while it was read.
int checksum_and_record(const unique_fd& file, const struct stat& before,
                        std::string_view name_checksum, std::string& computed) {
    if (checksum_descriptor(file, computed, progress_plan{}, 0) != 0) return 1;
    struct stat after {};
    if (computed != name_checksum)
        remove_verified_record(name_checksum);
    else if (::fstat(file.get(), &after) == 0 && same_identity(before, after))
        write_verified_record(name_checksum, after);
    return 0;
}

unique_fd open_pad_for_checksum(const std::string& pad_path, struct stat& st) {
    bool not_regular = false;
    unique_fd file = open_regular_file(pad_path.c_str(), O_RDONLY, not_regular);
    if (file && ::fstat(file.get(), &st) != 0) return unique_fd{};
    return file;
}

}  // namespace

int checksum_pad_trusting_record(const std::string& pad_path, std::string_view name_checksum,
                                 std::string& computed) {
    struct stat st {};
    const unique_fd file = open_pad_for_checksum(pad_path, st);
    if (!file) return 1;
    if (st.st_size >= static_cast<off_t>(CHECKSUM_LANES) &&
        verified_record_matches(name_checksum, st)) {
        computed = std::string(name_checksum);
        return 0;
    }
    return checksum_and_record(file, st, name_checksum, computed);
}

int checksum_pad_and_record(const std::string& pad_path, std::string_view name_checksum,
                            std::string& computed) {
    struct stat st {};
    const unique_fd file = open_pad_for_checksum(pad_path, st);
    if (!file) return 1;
    return checksum_and_record(file, st, name_checksum, computed);
}

bool is_valid_pad_checksum(std::string_view text) {
    return text.size() == CHECKSUM_HEX_LENGTH && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void fold_checksum_bytes(checksum_fold_state& state, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    const std::size_t misalign = state.position % FOLD_BLOCK;
    if (misalign != 0) {
        const std::size_t head = std::min<std::size_t>(left, FOLD_BLOCK - misalign);
        fold_bytewise(state, data, head);
        data += head;
        left -= head;
    }
    const std::size_t blocks = left / FOLD_BLOCK;
    fold_blocks(state, data, blocks);
    data += blocks * FOLD_BLOCK;
    fold_bytewise(state, data, left - blocks * FOLD_BLOCK);
}

int calculate_checksum(const std::string& filename, std::string& checksum) {
    return checksum_file(filename, checksum, progress_plan{}, 0);
}

int calculate_checksum_with_progress(const std::string& filename, std::string& checksum,
                                     int display, std::uint64_t expected_size) {
    return calculate_checksum_with_progress(filename, checksum, display, expected_size, 0);
}

int calculate_checksum_with_progress(const std::string& filename, std::string& checksum,
                                     int display, std::uint64_t expected_size, unsigned workers) {
    progress_plan plan;
    plan.show = display != 0 && expected_size > PROGRESS_MIN_SIZE;
    plan.total = expected_size;
    return checksum_file(filename, checksum, plan, workers);
}

int validate_pad_integrity(const char* pad_path, const char* expected_checksum) {
    if (pad_path == nullptr || expected_checksum == nullptr) return 1;
    std::string computed;
    if (checksum_pad_trusting_record(pad_path, expected_checksum, computed) != 0) return 2;
    return computed == expected_checksum ? 0 : 3;
}

// ---------------------------------------------------------------------------------------------
// Text encryption.

namespace {

constexpr std::size_t CHOICE_CAPACITY = 10;  // a reply of up to 9 characters
// Edited texts are read one byte past the count limit, so that an overlong one is reported
// with its length, or as beyond the limit.
constexpr std::size_t EDITOR_READ_CAPACITY = MESSAGE_COUNT_LIMIT + 2;

// A missing or short state file reads below the reserved area: start at 32 and record it.
int lift_offset_out_of_reserved_area(const std::string& checksum) {
    auto lock = lock_pad_state(checksum);
    if (!lock) return 1;
    std::uint64_t offset = 0;
    if (read_state_offset(checksum, offset) != 0) return 1;
    if (offset < PAD_RESERVED_BYTES) {
        std::printf("Warning: State offset below reserved area, adjusting to 32\n");
        if (write_state_offset(checksum, PAD_RESERVED_BYTES) != 0)
            std::printf("Warning: Failed to update state file\n");
    }
    return 0;
}

// One line of standard input without its line feed; nullopt at end of input before any byte.
// Bytes past the message limit are counted, not kept, so an overlong line is measured, as far
// as the count limit where the reading stops.
std::optional<std::string> read_message_line(std::size_t& length) {
    std::string line;
    length = 0;
    bool any = false;
    for (int c; length <= MESSAGE_COUNT_LIMIT && (c = std::getchar()) != EOF;) {
        any = true;
        if (c == '\n') break;
        if (line.size() <= MESSAGE_MAX_LENGTH) line.push_back(static_cast<char>(c));
        ++length;
    }
    if (!any) return std::nullopt;
    return line;
}

// The editor's text, or nullopt when the editor could not be used.
std::optional<std::string> read_message_from_editor(std::size_t& length) {
    std::vector<char> buffer(EDITOR_READ_CAPACITY);
    if (launch_text_editor(nullptr, buffer) != 0) return std::nullopt;
    std::string text(buffer.data());
    wipe(buffer);
    length = text.size();
    return text;
}

// The message when the caller gave none: from the keyboard, the editor or standard input.
std::optional<std::string> obtain_message(std::size_t& length) {
    if (get_interactive_mode()) {
        std::printf("\nText input options:\n 1. Type text directly\n 2. Use text editor\n");
        std::printf("Enter choice (1-2): ");
        std::fflush(stdout);
        const auto reply = read_reply(CHOICE_CAPACITY - 1);
        if (!reply) {
            std::printf("Error: Failed to read input\n");
            return std::nullopt;
        }
        if (std::atoi(reply->c_str()) == 2) {
            if (auto text = read_message_from_editor(length)) return text;
            std::printf("Falling back to direct text input.\n");
        }
        std::printf("Enter text to encrypt: ");
        std::fflush(stdout);
    }
    auto line = read_message_line(length);
    if (!line) std::printf("Error: Failed to read input\n");
    return line;
}

int read_pad_bytes(const std::string& pad_path, std::uint64_t offset, std::span<std::uint8_t> out) {
    unique_file pad(std::fopen(pad_path.c_str(), "rb"));
    if (!pad) {
        std::printf("Error: Cannot open pad file\n");
        return 1;
    }
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(pad.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        std::printf("Error: Cannot seek to offset in pad file\n");
        return 1;
    }
    if (std::fread(out.data(), 1, out.size(), pad.get()) != out.size()) {
        std::printf("Error: Cannot read pad data\n");
        return 1;
    }
    return 0;
}

struct pad_use {
    std::uint64_t offset = 0;  // position of the first pad byte used
    std::vector<std::uint8_t> ciphertext;
    std::optional<auth_tag> tag;
};

// Pad bytes a message of length bytes takes: its own, and the one-time key of its tag.
std::uint64_t pad_bytes_needed(std::uint64_t length) {
    return authentication_required() ? length + AUTH_KEY_BYTES : length;
}

// The tag of an armor block, keyed with the 32 pad bytes after the message's own, which are
// wiped in key_bytes.
int tag_armor(std::span<std::uint8_t> key_bytes, const std::string& checksum, pad_use& use) {
    auth_key key;
    auth_stream stream;
    auth_tag tag{};
    if (take_auth_key(key_bytes, key) != AUTH_OK ||
        begin_armor_auth(stream, key, checksum, use.offset, use.ciphertext.size()) != AUTH_OK ||
        update_auth_stream(stream, use.ciphertext) != AUTH_OK ||
        finish_auth_stream(stream, tag) != AUTH_OK) {
        std::printf("Error: Encryption operation failed\n");
        return 1;
    }
    use.tag = tag;
    return 0;
}

int check_pad_room(const std::string& pad_path, std::uint64_t offset, std::uint64_t length) {
    struct stat st {};
    if (::stat(pad_path.c_str(), &st) != 0) {
        std::printf("Error: Cannot get pad file size\n");
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t available = offset > size ? 0 : size - offset;
    if (available < length) {
        std::printf("Error: Not enough pad space remaining\n");
        std::printf("Need: %lu bytes, Available: %lu bytes\n", static_cast<unsigned long>(length),
                    static_cast<unsigned long>(available));
        return 1;
    }
    return 0;
}

// Takes the next unused pad bytes and advances the offset past them, all under the pad lock,
// so no other process can take the same bytes.
int encrypt_with_next_pad_bytes(const std::string& checksum, const std::string& pad_path,
                                std::string_view message, pad_use& use) {
    auto lock = lock_pad_for_use(checksum);
    if (!lock) return 1;
    std::uint64_t offset = 0;
    if (read_pad_use_offset(*lock, offset) != 0) return 1;
    const std::uint64_t needed = pad_bytes_needed(message.size());
    if (check_pad_room(pad_path, offset, needed) != 0) return 1;
    std::vector<std::uint8_t> pad_bytes(needed);
    if (read_pad_bytes(pad_path, offset, pad_bytes) != 0) return 1;
    use.ciphertext.resize(message.size());
    use.offset = offset;
    int failed = universal_xor_operation(reinterpret_cast<const std::uint8_t*>(message.data()),
                                         message.size(), pad_bytes.data(), use.ciphertext.data());
    if (failed != 0) std::printf("Error: Encryption operation failed\n");
    if (failed == 0 && needed > message.size())
        failed = tag_armor(std::span(pad_bytes).subspan(message.size()), checksum, use);
    wipe(pad_bytes);
    if (failed != 0) return 1;
    return store_pad_use_offset(*lock, offset + needed);
}

int print_armor(const std::string& armor, bool text_given) {
    if (text_given)
        std::printf("%s\n", armor.c_str());
    else
        std::printf("\n\n\n%s\n\n", armor.c_str());
    // The pad bytes are spent: a lost block must not look like success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Error: Cannot write ASCII armor to standard output\n");
        return 1;
    }
    return 0;
}

int resolve_pad(const char* pad_reference, std::string& checksum, std::string& pad_path) {
    auto found = find_pad_by_prefix(pad_reference);
    if (!found) return 1;
    checksum = std::move(*found);
    pad_path = get_pad_path(checksum).pad_path;
    return 0;
}

// The steps after resolving it: the pad readable, its checksum computed and matching its
// name, its offset lifted.
int check_pad_and_compute_checksum(const std::string& checksum, const std::string& pad_path,
                                   std::string& computed) {
    if (::access(pad_path.c_str(), R_OK) != 0) {
        std::printf("Error: Pad file %s not found\n", printable_text(pad_path).c_str());
        return 1;
    }
    if (refuse_special_pad_file(pad_path) != 0) return 1;
    if (checksum_pad_trusting_record(pad_path, checksum, computed) != 0) {
        std::printf("Error: Cannot calculate pad checksum\n");
        return 1;
    }
    // A second name for a pad (link or copy) would get its own state: its bytes go out twice.
    if (computed != checksum) {
        std::printf("Error: Pad %s does not match its checksum (content checksum %s)\n",
                    printable_text(checksum).c_str(), printable_text(computed).c_str());
        return 1;
    }
    return lift_offset_out_of_reserved_area(checksum);
}

int prepare_pad(const char* pad_reference, std::string& checksum, std::string& pad_path,
                std::string& computed) {
    if (resolve_pad(pad_reference, checksum, pad_path) != 0) return 1;
    return check_pad_and_compute_checksum(checksum, pad_path, computed);
}

}  // namespace

int report_message_too_long(std::size_t length) {
    if (length > MESSAGE_COUNT_LIMIT)
        std::printf(
            "Error: Message too long (more than %zu bytes, at most %zu). Use -f to encrypt "
            "a file.\n",
            MESSAGE_COUNT_LIMIT, MESSAGE_MAX_LENGTH);
    else
        std::printf("Error: Message too long (%zu bytes, at most %zu). Use -f to encrypt a file.\n",
                    length, MESSAGE_MAX_LENGTH);
    return 1;
}

int encrypt_text(const char* pad_reference, std::optional<std::string_view> text) {
    if (text && text->size() > MESSAGE_MAX_LENGTH) return report_message_too_long(text->size());
    std::string checksum, pad_path, computed;
    if (prepare_pad(pad_reference, checksum, pad_path, computed) != 0) return 1;
    std::string obtained;
    if (!text) {
        std::size_t length = 0;
        auto message = obtain_message(length);
        if (!message) return 1;
        obtained = std::move(*message);
        if (length > MESSAGE_MAX_LENGTH) {
            wipe(obtained);
            return report_message_too_long(length);
        }
    }
    const std::string_view message = text ? *text : std::string_view(obtained);
    if (message.empty()) {
        std::printf("Error: No input provided\n");
        return 1;
    }
    pad_use use;
    const int encrypted = encrypt_with_next_pad_bytes(checksum, pad_path, message, use);
    wipe(obtained);
    if (encrypted != 0) return 1;
    std::string armor;
    if (generate_ascii_armor(computed, use.offset, use.ciphertext, armor, use.tag) != 0) {
        std::printf("Error: Failed to generate ASCII armor\n");
        return 1;
    }
    return print_armor(armor, text.has_value());
}

// ---------------------------------------------------------------------------------------------
// Pad bytes for decryption.

namespace {

// True when [offset, offset + size) lies inside a file of file_size bytes; never overflows.
bool range_fits(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

int read_pad_stretch(const std::string& pad_path, std::uint64_t offset,
                     std::vector<std::uint8_t>& out) {
    bool not_regular = false;
    unique_fd pad = open_regular_file(pad_path.c_str(), O_RDONLY, not_regular);
    if (!pad) return 6;
    if (::lseek(pad.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return 7;
    if (!read_exactly(pad.get(), out.data(), out.size())) return 8;
    return 0;
}

}  // namespace

int load_pad_data(std::string_view checksum, std::uint64_t offset, std::uint64_t size,
                  std::vector<std::uint8_t>& out) {
    out.clear();
    if (checksum.data() == nullptr) return 1;
    // A value that is not a checksum never becomes part of a path.
    if (!is_valid_pad_checksum(checksum)) return 2;
    const std::string pad_path = get_pad_path(checksum).pad_path;
    if (::access(pad_path.c_str(), R_OK) != 0) return 2;
    struct stat st {};
    if (::stat(pad_path.c_str(), &st) != 0) return 3;
    if (!range_fits(offset, size, static_cast<std::uint64_t>(st.st_size))) return 4;
    try {
        out.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {  // bad_alloc, or length_error past the vector's limit
        return 5;
    }
    const int result = read_pad_stretch(pad_path, offset, out);
    if (result != 0) std::vector<std::uint8_t>().swap(out);
    return result;
}

// ---------------------------------------------------------------------------------------------
// File encryption and the binary encrypted file.

namespace {

// Input, pad and output move through buffers of this size, so memory stays constant; large
// enough that the system calls cost little beside the copying.
constexpr std::size_t FILE_CHUNK = 1024 * 1024;
// Above this size the progress of a file encryption is followed by an empty line.
constexpr std::uint64_t LARGE_FILE_SIZE = 10485760;
constexpr const char* DEFAULT_DECRYPTED_NAME = "decrypted.bin";
// Only permissions are restored: special bits from someone else's file are never applied.
constexpr std::uint32_t RESTORED_MODE_BITS = 0777;

int hex_digit_value(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// The 32 bytes whose lowercase hexadecimal form is the checksum.
std::array<std::uint8_t, CHECKSUM_LANES> checksum_bytes(const std::string& checksum) {
    std::array<std::uint8_t, CHECKSUM_LANES> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(hex_digit_value(checksum[2 * i]) << 4 |
                                             hex_digit_value(checksum[2 * i + 1]));
    return bytes;
}

enum class stream_failure { NONE, DATA_READ, PAD_READ, XOR_REFUSED, WRITE };

// XORs size bytes of data with as many pad bytes, a chunk at a time, showing each chunk to
// observe before and handing each result to sink (false from either stops with WRITE). Both
// descriptors are positioned by the caller.
template <typename Observe, typename Sink>
stream_failure xor_stream(int data_fd, int pad_fd, std::uint64_t size, Observe&& observe,
                          Sink&& sink) {
    page_buffer data(FILE_CHUNK), pad(FILE_CHUNK);
    stream_failure failure = stream_failure::NONE;
    for (std::uint64_t left = size; left > 0 && failure == stream_failure::NONE;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(FILE_CHUNK, left));
        if (!read_exactly(data_fd, data.data(), n))
            failure = stream_failure::DATA_READ;
        else if (!observe(std::span<const std::uint8_t>(data.data(), n)))
            failure = stream_failure::WRITE;
        else if (!read_exactly(pad_fd, pad.data(), n))
            failure = stream_failure::PAD_READ;
        else if (universal_xor_operation(data.data(), n, pad.data(), data.data()) != 0)
            failure = stream_failure::XOR_REFUSED;
        else if (!sink(std::span<const std::uint8_t>(data.data(), n)))
            failure = stream_failure::WRITE;
        left -= n;
    }
    explicit_bzero(data.data(), data.size());
    explicit_bzero(pad.data(), pad.size());
    return failure;
}

template <typename Sink>
stream_failure xor_stream(int data_fd, int pad_fd, std::uint64_t size, Sink&& sink) {
    return xor_stream(
        data_fd, pad_fd, size, [](std::span<const std::uint8_t>) { return true; }, sink);
}

// What one file encryption works with, gathered step by step.
struct file_job {
    std::string checksum, pad_path, computed;
    const char* input_path = nullptr;
    std::string output_path;
    struct stat input {};
    bool ascii = false;
    std::uint64_t offset = 0;
    bool offset_stored = false;  // the state already counts this file's pad bytes as used
    const pad_use_lock* lock = nullptr;
    std::uint64_t size() const { return static_cast<std::uint64_t>(input.st_size); }
    // The file's own pad bytes, and the tag's key after them when messages are authenticated.
    std::uint64_t needed() const { return pad_bytes_needed(size()); }
    bool tagged() const { return needed() > size(); }
};

// The one-time key: the 32 pad bytes after the file's own, read without moving the pad's
// position.
int read_file_key(const file_job& job, int pad, auth_key& key) {
    std::array<std::uint8_t, AUTH_KEY_BYTES> bytes{};
    const bool read = pread_exactly(pad, bytes.data(), bytes.size(), job.offset + job.size());
    const bool taken = read && take_auth_key(bytes, key) == AUTH_OK;
    wipe(bytes);
    if (!taken) std::printf("Error: Cannot read pad data\n");
    return taken ? 0 : 1;
}

int check_input_file(file_job& job) {
    if (::stat(job.input_path, &job.input) != 0) {
        std::printf("Error: Input file %s not found\n", printable_text(job.input_path).c_str());
        return 1;
    }
    if (job.input.st_size == 0) {
        std::printf("Error: Input file is empty\n");
        return 1;
    }
    return 0;
}

// Beside the input, or in the files directory for a bare name; nullopt when it does not fit.
std::optional<std::string> default_encrypted_name(const char* input_path, bool ascii) {
    const std::string name = std::string(input_path) + (ascii ? ".otp.asc" : ".otp");
    std::vector<char> path(name.size() + std::strlen(get_files_directory()) + 2);
    get_default_file_path(name.c_str(), path);
    const std::string derived(path.data());
    if (!derived_output_name_fits(derived)) return std::nullopt;
    return derived;
}

// Opens the input and the pad at the job's offset; prints its own error.
int open_sources(const file_job& job, unique_fd& input, unique_fd& pad) {
    input = unique_fd(::open(job.input_path, O_RDONLY | O_CLOEXEC));
    if (!input) {
        std::printf("Error: Cannot open input file %s\n", printable_text(job.input_path).c_str());
        return 1;
    }
    bool not_regular = false;
    pad = open_regular_file(job.pad_path.c_str(), O_RDONLY, not_regular);
    if (!pad) {
        std::printf("Error: Cannot open pad file\n");
        return 1;
    }
    if (::lseek(pad.get(), static_cast<off_t>(job.offset), SEEK_SET) < 0) {
        std::printf("Error: Cannot seek to offset in pad file\n");
        return 1;
    }
    return 0;
}

// Prints the message of an encryption stream failure; 0 when there was none.
int report_encrypt_failure(stream_failure failure, const file_job& job) {
    switch (failure) {
        case stream_failure::NONE:
            return 0;
        case stream_failure::DATA_READ:
            std::printf("Error: Cannot read input file data\n");
            break;
        case stream_failure::PAD_READ:
            std::printf("Error: Cannot read pad data\n");
            break;
        case stream_failure::XOR_REFUSED:
            std::printf("Error: Encryption operation failed\n");
            break;
        case stream_failure::WRITE:
            std::printf("Error: Cannot write output file %s\n",
                        printable_text(job.output_path).c_str());
            break;
    }
    return 1;
}

int create_output(const std::string& path, std::optional<atomic_output_file>& output) {
    output.emplace(path);
    if (output->created()) return 0;
    std::printf("Error: Cannot create output file %s\n", printable_text(path).c_str());
    return 1;
}

int store_new_offset(file_job& job) {
    job.offset_stored = true;
    return store_pad_use_offset(*job.lock, job.offset + job.needed());
}

// A stream shows each byte as it is written and cannot take it back: the pad bytes count as
// used before the first one leaves, so a reader that stops early never makes them reusable.
int create_encrypted_output(file_job& job, std::optional<atomic_output_file>& output) {
    if (create_output(job.output_path, output) != 0) return 1;
    return output->is_stream() ? store_new_offset(job) : 0;
}

void print_large_file_gap(const file_job& job) {
    if (static_cast<std::uint64_t>(job.input.st_size) > LARGE_FILE_SIZE) std::printf("\n");
}

// Header, then the ciphertext streamed straight into the output.
int write_binary_output(const file_job& job, int input, int pad, atomic_output_file& output) {
    binary_header h;
    h.magic = BINARY_MAGIC;
    h.version = BINARY_FORMAT_VERSION;
    h.checksum = checksum_bytes(job.computed);
    h.pad_offset = job.offset;
    h.file_mode = static_cast<std::uint32_t>(job.input.st_mode);
    h.file_size = static_cast<std::uint64_t>(job.input.st_size);
    const auto header = encode_header(h);
    auth_key key;
    auth_stream mac;
    if (job.tagged() &&
        (read_file_key(job, pad, key) != 0 || begin_binary_auth(mac, key, header) != AUTH_OK))
        return report_encrypt_failure(stream_failure::XOR_REFUSED, job);
    if (!output.write_all(header)) return report_encrypt_failure(stream_failure::WRITE, job);
    const stream_failure failure =
        xor_stream(input, pad, h.file_size, [&](std::span<const std::uint8_t> c) {
            if (job.tagged() && update_auth_stream(mac, c) != AUTH_OK) return false;
            return output.write_all(c);
        });
    if (failure == stream_failure::NONE) print_large_file_gap(job);
    if (report_encrypt_failure(failure, job) != 0) return 1;
    if (!job.tagged()) return 0;
    auth_tag tag{};
    if (finish_auth_stream(mac, tag) != AUTH_OK)
        return report_encrypt_failure(stream_failure::XOR_REFUSED, job);
    if (!output.write_all(encode_auth_trailer(tag)))
        return report_encrypt_failure(stream_failure::WRITE, job);
    return 0;
}

// The tag of an ASCII-armored file's block, keyed with the pad bytes after the file's own.
int tag_ascii_output(const file_job& job, int pad, std::span<const std::uint8_t> ciphertext,
                     std::optional<auth_tag>& tag) {
    if (!job.tagged()) return 0;
    auth_key key;
    auth_stream mac;
    auth_tag computed{};
    if (read_file_key(job, pad, key) != 0) return 1;
    if (begin_armor_auth(mac, key, job.computed, job.offset, ciphertext.size()) != AUTH_OK ||
        update_auth_stream(mac, ciphertext) != AUTH_OK ||
        finish_auth_stream(mac, computed) != AUTH_OK)
        return report_encrypt_failure(stream_failure::XOR_REFUSED, job);
    tag = computed;
    return 0;
}

// The whole ciphertext in memory, then one armor block. A file too long for any armor fails
// where the armor would, without being held in memory first.
int write_ascii_output(file_job& job, int input, int pad,
                       std::optional<atomic_output_file>& output) {
    const auto size = static_cast<std::uint64_t>(job.input.st_size);
    const bool fits_armor = size <= ARMOR_MAX_DATA_LENGTH;
    std::vector<std::uint8_t> ciphertext;
    if (fits_armor) {
        stream_failure failure = stream_failure::XOR_REFUSED;  // as for a missing buffer
        try {
            ciphertext.reserve(static_cast<std::size_t>(size));
            failure = xor_stream(input, pad, size, [&](std::span<const std::uint8_t> c) {
                ciphertext.insert(ciphertext.end(), c.begin(), c.end());
                return true;
            });
        } catch (const std::bad_alloc&) {
        }
        if (report_encrypt_failure(failure, job) != 0) return 1;
    }
    std::optional<auth_tag> tag;
    if (fits_armor && tag_ascii_output(job, pad, ciphertext, tag) != 0) return 1;
    print_large_file_gap(job);
    if (create_encrypted_output(job, output) != 0) return 1;
    std::string armor;
    if (!fits_armor ||
        generate_ascii_armor(job.computed, job.offset, ciphertext, armor, tag) != 0) {
        std::printf("Error: Failed to generate ASCII armor\n");
        return 1;
    }
    if (!output->write_all(armor)) return report_encrypt_failure(stream_failure::WRITE, job);
    return 0;
}

// Under the pad lock from reading the offset to storing the new one. The output is on disk
// before the offset moves, and appears only after: a crash wastes pad bytes, never reuses them.
int encrypt_under_lock(file_job& job, std::optional<atomic_output_file>& output) {
    auto lock = lock_pad_for_use(job.checksum);
    if (!lock) return 1;
    job.lock = &*lock;
    if (read_pad_use_offset(*lock, job.offset) != 0) return 1;
    if (check_pad_room(job.pad_path, job.offset, job.needed()) != 0) return 1;
    unique_fd input, pad;
    if (open_sources(job, input, pad) != 0) return 1;
    std::printf("Encrypting %s...\n", printable_text(job.input_path).c_str());
    if (!job.ascii && create_encrypted_output(job, output) != 0) return 1;
    const int written = job.ascii ? write_ascii_output(job, input.get(), pad.get(), output)
                                  : write_binary_output(job, input.get(), pad.get(), *output);
    if (written != 0) return 1;
    if (!output->sync()) return report_encrypt_failure(stream_failure::WRITE, job);
    return job.offset_stored ? 0 : store_new_offset(job);
}

}  // namespace

bool derived_output_name_fits(const std::string& name) {
    if (name.size() <= DERIVED_OUTPUT_NAME_LIMIT) return true;
    std::printf("Error: Cannot create output file %.*s\n",
                static_cast<int>(DERIVED_OUTPUT_NAME_LIMIT), name.c_str());
    return false;
}

int encrypt_file(const char* pad_reference, const char* input_path, const char* output_path,
                 int ascii) {
    file_job job;
    job.input_path = input_path;
    job.ascii = ascii != 0;
    if (resolve_pad(pad_reference, job.checksum, job.pad_path) != 0) return 1;
    if (check_input_file(job) != 0) return 1;
    if (check_pad_and_compute_checksum(job.checksum, job.pad_path, job.computed) != 0) return 1;
    if (output_path != nullptr) {
        job.output_path = output_path;
    } else {
        const auto derived = default_encrypted_name(input_path, job.ascii);
        if (!derived) return 1;
        job.output_path = *derived;
    }
    std::optional<atomic_output_file> output;
    if (encrypt_under_lock(job, output) != 0) return 1;
    if (!output->commit()) return report_encrypt_failure(stream_failure::WRITE, job);
    std::printf("File encrypted successfully: %s\n", printable_text(job.output_path).c_str());
    std::printf(job.ascii ? "Format: ASCII armored (.otp.asc)\n" : "Format: Binary (.otp)\n");
    if (get_interactive_mode()) print_centered_header("File Encryption Complete", 1);
    return 0;
}

namespace {

int report_decrypt_failure(stream_failure failure) {
    switch (failure) {
        case stream_failure::NONE:
            return 0;
        case stream_failure::DATA_READ:
            std::printf("Error: Cannot read encrypted data\n");
            break;
        case stream_failure::PAD_READ:
            std::printf("Error: Cannot read pad data\n");
            break;
        case stream_failure::XOR_REFUSED:
            std::printf("Error: Decryption operation failed\n");
            break;
        case stream_failure::WRITE:
            std::printf("Error: Cannot write decrypted data\n");
            break;
    }
    return 1;
}

int read_binary_header(int input, binary_header& h) {
    std::array<std::uint8_t, BINARY_HEADER_SIZE> bytes{};
    if (!read_exactly(input, bytes.data(), bytes.size())) {
        std::printf("Error: Cannot read binary header\n");
        return 1;
    }
    h = decode_header(bytes);
    if (h.magic != BINARY_MAGIC) {
        std::printf("Error: Invalid binary format\n");
        return 1;
    }
    return 0;
}

int check_pad_present(const std::string& checksum) {
    const std::string pad_path = get_pad_path(checksum).pad_path;
    if (::access(pad_path.c_str(), R_OK) == 0) return refuse_special_pad_file(pad_path);
    std::printf("Error: Required pad not found: %s\n", printable_text(checksum).c_str());
    std::printf("Available pads:\n");
    // The list only shows what is there; the choice is not used.
    select_pad_interactive("Available pads:", "Available pads (press Enter to continue)", 0, 0);
    return 1;
}

// A header claiming more ciphertext than the file holds fails before anything is written.
int check_ciphertext_present(int input, std::uint64_t size) {
    struct stat st {};
    if (::fstat(input, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto length = static_cast<std::uint64_t>(st.st_size);
        if (length < BINARY_HEADER_SIZE || size > length - BINARY_HEADER_SIZE)
            return report_decrypt_failure(stream_failure::DATA_READ);
    }
    return 0;
}

// The pad positioned at the header's offset, with room for the whole ciphertext.
int open_pad_at(const std::string& checksum, const binary_header& h, unique_fd& pad, bool tagged) {
    bool not_regular = false;
    pad = open_regular_file(get_pad_path(checksum).pad_path.c_str(), O_RDONLY, not_regular);
    if (!pad) {
        std::printf("Error: Cannot open pad file\n");
        return 1;
    }
    struct stat st {};
    if (::fstat(pad.get(), &st) != 0 ||
        !range_fits(h.pad_offset, h.file_size, static_cast<std::uint64_t>(st.st_size))) {
        // A tag's header is the one the tag was made over: a changed offset is a changed file.
        if (tagged) {
            report_authentication_failed(stdout);
            return 1;
        }
        return report_decrypt_failure(stream_failure::PAD_READ);
    }
    if (::lseek(pad.get(), static_cast<off_t>(h.pad_offset), SEEK_SET) < 0) {
        std::printf("Error: Cannot seek to offset in pad file\n");
        return 1;
    }
    return 0;
}

// Bytes of a non-regular input read past its ciphertext at most: enough for any trailer.
constexpr std::uint64_t TRAILING_READ_LIMIT = std::uint64_t{1} << 20;
// Trailing bytes kept to be parsed; more than one trailer holds, so a longer run is malformed.
constexpr std::size_t TRAILING_KEEP = 2 * AUTH_TRAILER_BYTES;

// A pipe or FIFO is copied into a private file first, so the trailer can be found from the
// end and the ciphertext read twice; input past the bound is left unread.
int make_input_seekable(unique_fd& input, const binary_header& h, ciphertext_spool& spool) {
    struct stat st {};
    if (::fstat(input.get(), &st) == 0 && S_ISREG(st.st_mode)) return 0;
    if (!open_ciphertext_spool(spool, stdout)) return 1;
    const auto header = encode_header(h);
    if (!append_to_spool(spool, header, stdout)) return 1;
    const std::uint64_t limit = h.file_size + TRAILING_READ_LIMIT;
    std::vector<std::uint8_t> buffer(FILE_CHUNK);
    for (std::uint64_t copied = 0; copied < limit;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(FILE_CHUNK, limit - copied));
        const ssize_t got = ::read(input.get(), buffer.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const auto n = static_cast<std::size_t>(got);
        if (!append_to_spool(spool, std::span(buffer).first(n), stdout)) return 1;
        copied += n;
    }
    input = unique_fd(::dup(spool.fd.get()));
    if (!input || ::lseek(input.get(), BINARY_HEADER_SIZE, SEEK_SET) < 0)
        return report_decrypt_failure(stream_failure::DATA_READ);
    return 0;
}

// What follows the ciphertext, read from the end of the input.
struct binary_trailer {
    bool claimed = false;  // these bytes stand for a tag, which must then be exactly valid
    auth_result parsed = AUTH_ABSENT;
    auth_tag tag{};
};

bool read_at(int fd, std::uint8_t* out, std::size_t size, std::uint64_t at) {
    return pread_exactly(fd, out, size, at);
}

bool starts_with_trailer_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= AUTH_TRAILER_MAGIC.size() &&
           std::equal(AUTH_TRAILER_MAGIC.begin(), AUTH_TRAILER_MAGIC.end(), bytes.begin());
}

// A tag is claimed by exactly one trailer's length after the ciphertext, by bytes there that
// begin with 'MAC1', or by a file whose last 20 bytes do (so a size field changed by fewer
// than 20 cannot pass for a file without one). Other trailing bytes are ignored.
binary_trailer find_trailer(int input, const binary_header& h) {
    binary_trailer trailer;
    struct stat st {};
    if (::fstat(input, &st) != 0) return trailer;
    const std::uint64_t past_header = static_cast<std::uint64_t>(st.st_size) - BINARY_HEADER_SIZE;
    const std::uint64_t trailing = past_header - h.file_size;
    if (trailing == 0) return trailer;
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(trailing, TRAILING_KEEP)));
    std::array<std::uint8_t, AUTH_TRAILER_BYTES> last{};
    const bool head_read =
        read_at(input, head.data(), head.size(), BINARY_HEADER_SIZE + h.file_size);
    const bool last_read = past_header >= last.size() &&
                           read_at(input, last.data(), last.size(), st.st_size - last.size());
    trailer.claimed = trailing == AUTH_TRAILER_BYTES ||
                      (head_read && starts_with_trailer_magic(head)) ||
                      (last_read && starts_with_trailer_magic(last));
    if (!trailer.claimed) return trailer;
    trailer.parsed = head_read && trailing <= TRAILING_KEEP ? parse_auth_trailer(head, trailer.tag)
                                                            : AUTH_MALFORMED;
    return trailer;
}

// The stream keyed with the pad bytes after the ciphertext and fed the binary prefix; false
// when the pad has no such bytes.
bool begin_file_auth(int pad, const binary_header& h, auth_stream& mac) {
    struct stat st {};
    if (::fstat(pad, &st) != 0 ||
        !range_fits(h.pad_offset, h.file_size, static_cast<std::uint64_t>(st.st_size)) ||
        !range_fits(h.pad_offset + h.file_size, AUTH_KEY_BYTES,
                    static_cast<std::uint64_t>(st.st_size)))
        return false;
    std::array<std::uint8_t, AUTH_KEY_BYTES> bytes{};
    auth_key key;
    const bool keyed = read_at(pad, bytes.data(), bytes.size(), h.pad_offset + h.file_size) &&
                       take_auth_key(bytes, key) == AUTH_OK;
    wipe(bytes);
    return keyed && begin_binary_auth(mac, key, encode_header(h)) == AUTH_OK;
}

// Copies the ciphertext from the input's position into copy, feeding it to mac on the way.
bool copy_and_authenticate(int input, const binary_header& h, auth_stream& mac,
                           ciphertext_spool& copy) {
    std::vector<std::uint8_t> buffer(FILE_CHUNK);
    for (std::uint64_t done = 0; done < h.file_size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(FILE_CHUNK, h.file_size - done));
        if (!read_exactly(input, buffer.data(), n))
            return report_decrypt_failure(stream_failure::DATA_READ) == 0;
        const auto piece = std::span<const std::uint8_t>(buffer.data(), n);
        if (update_auth_stream(mac, piece) != AUTH_OK || !append_to_spool(copy, piece, stdout))
            return false;
        done += n;
    }
    return true;
}

// Streams the plaintext into the output, the ciphertext shown to mac when one is given, and
// renames it into place only once the tag (if any) matched; false mode_restored when the
// stored permissions could not be applied.
int write_decrypted_output(int input, int pad, const binary_header& h, atomic_output_file& output,
                           bool& mode_restored, auth_stream* mac, const auth_tag& tag) {
    const stream_failure failure = xor_stream(
        input, pad, h.file_size,
        [&](std::span<const std::uint8_t> c) {
            return mac == nullptr || update_auth_stream(*mac, c) == AUTH_OK;
        },
        [&](std::span<const std::uint8_t> p) { return output.write_all(p); });
    if (report_decrypt_failure(failure) != 0) return 1;
    if (mac != nullptr && verify_auth_stream(*mac, tag) != AUTH_OK) {
        report_authentication_failed(stdout);
        return 1;
    }
    mode_restored = output.set_mode(h.file_mode & RESTORED_MODE_BITS);
    if (!mode_restored) std::printf("Warning: Cannot restore file permissions\n");
    if (!output.commit()) return report_decrypt_failure(stream_failure::WRITE);
    return 0;
}

// A stream output shows each byte at once: the tag is checked over a private copy of the
// ciphertext first, which is then what gets decrypted.
int decrypt_tagged_to_stream(unique_fd& input, int pad, const binary_header& h, auth_stream& mac,
                             const auth_tag& tag, atomic_output_file& output, bool& mode_restored) {
    ciphertext_spool copy;
    if (!open_ciphertext_spool(copy, stdout)) return 1;
    if (!copy_and_authenticate(input.get(), h, mac, copy)) return 1;
    if (verify_auth_stream(mac, tag) != AUTH_OK) {
        report_authentication_failed(stdout);
        return 1;
    }
    input = unique_fd(::dup(copy.fd.get()));
    if (!input || ::lseek(input.get(), 0, SEEK_SET) != 0)
        return report_decrypt_failure(stream_failure::DATA_READ);
    return write_decrypted_output(input.get(), pad, h, output, mode_restored, nullptr, tag);
}

int decrypt_to_output(unique_fd& input, int pad, const binary_header& h,
                      const binary_trailer& trailer, const std::string& path, bool& mode_restored) {
    auth_stream mac;
    if (trailer.claimed && (trailer.parsed != AUTH_OK || !begin_file_auth(pad, h, mac))) {
        report_authentication_failed(stdout);
        return 1;
    }
    std::optional<atomic_output_file> output;
    if (create_output(path, output) != 0) return 1;
    if (!trailer.claimed)
        return write_decrypted_output(input.get(), pad, h, *output, mode_restored, nullptr,
                                      trailer.tag);
    if (output->is_stream())
        return decrypt_tagged_to_stream(input, pad, h, mac, trailer.tag, *output, mode_restored);
    return write_decrypted_output(input.get(), pad, h, *output, mode_restored, &mac, trailer.tag);
}

}  // namespace

int decrypt_binary_file(unique_fd input, const char* output_path) {
    binary_header h;
    if (read_binary_header(input.get(), h) != 0) return 1;
    const std::string checksum = to_hex(h.checksum.data(), h.checksum.size());
    std::printf("Decrypting binary file...\n");
    std::printf("File size: %lu bytes\n", static_cast<unsigned long>(h.file_size));
    if (check_pad_present(checksum) != 0) return 1;
    const std::string path = output_path != nullptr ? output_path : DEFAULT_DECRYPTED_NAME;
    ciphertext_spool copied_input;
    if (make_input_seekable(input, h, copied_input) != 0) return 1;
    if (check_ciphertext_present(input.get(), h.file_size) != 0) return 1;
    const binary_trailer trailer = find_trailer(input.get(), h);
    // Without this, stripping the trailer would turn a checked file into an unchecked one.
    if (!trailer.claimed && authentication_required()) {
        report_not_authenticated(stdout);
        return 1;
    }
    unique_fd pad;
    if (open_pad_at(checksum, h, pad, trailer.claimed) != 0) return 1;
    bool mode_restored = false;
    if (decrypt_to_output(input, pad.get(), h, trailer, path, mode_restored) != 0) return 1;
    std::printf("File decrypted successfully: %s\n", printable_text(path).c_str());
    if (mode_restored) std::printf("Restored permissions and metadata\n");
    if (get_interactive_mode()) print_centered_header("File Decryption Complete", 1);
    return 0;
}

int decrypt_file(const char* input_path, const char* output_path) {
    if (::access(input_path, R_OK) != 0) {
        std::printf("Error: Input file %s not found\n", printable_text(input_path).c_str());
        return 1;
    }
    unique_fd input(::open(input_path, O_RDONLY | O_CLOEXEC));
    if (!input) {
        std::printf("Error: Cannot open input file %s\n", printable_text(input_path).c_str());
        return 1;
    }
    std::array<std::uint8_t, BINARY_MAGIC.size()> magic{};
    if (!read_exactly(input.get(), magic.data(), magic.size())) {
        std::printf("Error: Cannot read file header\n");
        return 1;
    }
    // The contents decide the format; the name plays no part.
    if (magic != BINARY_MAGIC) {
        input = unique_fd();
        return decrypt_ascii_file(input_path, output_path);
    }
    if (::lseek(input.get(), 0, SEEK_SET) != 0) {
        std::printf("Error: Cannot read binary header\n");
        return 1;
    }
    return decrypt_binary_file(std::move(input), output_path);
}
