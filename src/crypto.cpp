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

#include "pads.h"
#include "state.h"
#include "util.h"

// ---------------------------------------------------------------------------------------------
// ASCII armor, base64 and the XOR cipher.

namespace {

constexpr std::string_view base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int BASE64_BAD = -1;
constexpr int BASE64_PAD = -2;

constexpr std::array<std::int32_t, 256> make_base64_decode_table() {
    std::array<std::int32_t, 256> table{};
    table.fill(BASE64_BAD);
    for (std::size_t i = 0; i < base64_chars.size(); ++i)
        table[static_cast<unsigned char>(base64_chars[i])] = static_cast<std::int32_t>(i);
    table['='] = BASE64_PAD;
    return table;
}
constexpr std::array<std::int32_t, 256> base64_decode_table = make_base64_decode_table();

constexpr std::string_view ARMOR_VERSION_LINE = "Version: v0.3.16\n";
constexpr std::string_view CHECKSUM_HEADER = "Pad-ChkSum: ";
constexpr std::string_view OFFSET_HEADER = "Pad-Offset: ";
constexpr std::size_t ARMOR_CHECKSUM_LENGTH = 64;
// Room for the header and trailer lines around the body.
constexpr std::size_t ARMOR_FRAME_RESERVE = 300;

std::size_t base64_length(std::size_t n) {
    return (n + 2) / 3 * 4;
}

void encode_group(const std::uint8_t* in, std::size_t count, char* out) {
    std::uint32_t bits = static_cast<std::uint32_t>(in[0]) << 16;
    if (count > 1) bits |= static_cast<std::uint32_t>(in[1]) << 8;
    if (count > 2) bits |= in[2];
    for (int k = 0; k < 4; ++k) out[k] = base64_chars[(bits >> (18 - 6 * k)) & 0x3F];
}

// Six bits for one character: '=' counts as zero bits wherever it stands.
int base64_value(char c) {
    if (c == '=') return 0;
    return base64_decode_table[static_cast<unsigned char>(c)];
}

// Leading blanks skipped, digits until the first non-digit; too large a value saturates.
std::uint64_t parse_offset_value(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' ||
                               text[i] == '\f' || text[i] == '\r'))
        ++i;
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        value = (value > (MAX - digit) / 10) ? MAX : value * 10 + digit;
    }
    return value;
}

struct armor_scan {
    bool begin_seen = false;
    bool checksum_seen = false;
    bool offset_seen = false;
};

// Takes one line of the block into the outputs; false once the END line is reached.
bool scan_armor_line(std::string_view line, armor_scan& scan, std::string& checksum_out,
                     std::uint64_t& offset_out, std::string& body_out) {
    if (line == ARMOR_BEGIN_LINE) {
        scan.begin_seen = true;
        return true;
    }
    if (line == ARMOR_END_LINE) return false;
    if (!scan.begin_seen) return true;
    if (line.starts_with(CHECKSUM_HEADER)) {
        checksum_out.assign(line.substr(CHECKSUM_HEADER.size(), ARMOR_CHECKSUM_LENGTH));
        scan.checksum_seen = true;
    } else if (line.starts_with(OFFSET_HEADER)) {
        offset_out = parse_offset_value(line.substr(OFFSET_HEADER.size()));
        scan.offset_seen = true;
    } else if (!line.starts_with("Version:") && !line.starts_with("Pad-")) {
        body_out.append(line);
    }
    return true;
}

}  // namespace

int universal_xor_operation(const std::uint8_t* a, std::uint64_t length, const std::uint8_t* b,
                            std::uint8_t* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return 1;
    std::uint64_t i = 0;
    // Whole words at a time; memcpy keeps this valid when out is a.
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    return 0;
}

std::optional<std::string> custom_base64_encode(std::span<const std::uint8_t> data) {
    if (data.size() > ARMOR_MAX_DATA_LENGTH) return std::nullopt;
    try {
        std::string text(base64_length(data.size()), '\0');
        std::size_t in = 0, out = 0;
        for (; in < data.size(); in += 3, out += 4)
            encode_group(data.data() + in, std::min<std::size_t>(3, data.size() - in), &text[out]);
        const std::size_t pads = (3 - data.size() % 3) % 3;
        for (std::size_t k = 0; k < pads; ++k) text[text.size() - 1 - k] = '=';
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> custom_base64_decode(std::string_view text) {
    const std::size_t n = text.size();
    if (n % 4 != 0) return std::nullopt;
    std::size_t size = n / 4 * 3;
    if (n > 0 && text[n - 1] == '=') --size;
    if (n > 1 && text[n - 2] == '=') --size;
    try {
        std::vector<std::uint8_t> data;
        data.reserve(size);
        for (std::size_t g = 0; g < n; g += 4) {
            std::uint32_t bits = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const int v = base64_value(text[g + k]);
                if (v == BASE64_BAD) return std::nullopt;
                bits = (bits << 6) | static_cast<std::uint32_t>(v);
            }
            for (int k = 2; k >= 0 && data.size() < size; --k)
                data.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
        }
        return data;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int generate_ascii_armor(std::string_view checksum, std::uint64_t offset,
                         std::span<const std::uint8_t> data, std::string& armor_out) {
    armor_out.clear();
    if (checksum.data() == nullptr) return 1;
    auto encoded = custom_base64_encode(data);
    if (!encoded) return 2;
    const std::size_t length = encoded->size();
    try {
        std::string armor;
        armor.reserve(length + length / ARMOR_LINE_WIDTH + checksum.size() + ARMOR_FRAME_RESERVE);
        armor.append(ARMOR_BEGIN_LINE).append("\n").append(ARMOR_VERSION_LINE);
        armor.append(CHECKSUM_HEADER).append(checksum).append("\n");
        armor.append(OFFSET_HEADER).append(std::to_string(offset)).append("\n\n");
        for (std::size_t start = 0; start < length; start += ARMOR_LINE_WIDTH)
            armor.append(std::string_view(*encoded).substr(start, ARMOR_LINE_WIDTH)).append("\n");
        armor.append(ARMOR_END_LINE).append("\n");
        armor_out = std::move(armor);
        return 0;
    } catch (const std::bad_alloc&) {
        return 3;
    }
}

int parse_ascii_message(std::string_view text, std::string& checksum_out, std::uint64_t& offset_out,
                        std::string& body_out) {
    checksum_out.clear();
    body_out.clear();
    offset_out = 0;
    armor_scan scan;
    try {
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            // Runs of line feeds count as one separator, so empty lines yield nothing.
            if (end > start && !scan_armor_line(text.substr(start, end - start), scan, checksum_out,
                                                offset_out, body_out))
                break;
            start = end + 1;
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return (scan.begin_seen && scan.checksum_seen && scan.offset_seen) ? 0 : 2;
}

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

struct progress_plan {
    bool show = false;
    std::uint64_t total = 0;
    std::time_t start = 0;
};

// Folds the whole file; a read error ends the fold as the end of the file would.
void fold_file(int fd, checksum_fold_state& state, const progress_plan& progress) {
    std::vector<std::uint8_t> buffer(CHECKSUM_READ_CHUNK);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        fold_checksum_bytes(state, std::span(buffer.data(), static_cast<std::size_t>(got)));
        if (progress.show && state.position % PROGRESS_STEP == 0)
            show_progress(state.position, progress.total, progress.start);
    }
    if (progress.show) {
        show_progress(progress.total, progress.total, progress.start);
        std::printf("\n");
    }
}

bool read_reserved_area(int fd, std::uint8_t* out) {
    std::size_t have = 0;
    while (have < CHECKSUM_LANES) {
        const ssize_t got =
            ::pread(fd, out + have, CHECKSUM_LANES - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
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

int checksum_file(const std::string& filename, std::string& checksum, progress_plan progress) {
    unique_fd file(::open(filename.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return 1;
    progress.start = std::time(nullptr);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    checksum_fold_state state;
    fold_file(file.get(), state, progress);
    std::uint8_t reserved[CHECKSUM_LANES];
    if (!read_reserved_area(file.get(), reserved)) return 1;
    // The reserved area entered its lanes once in the fold; this second entry cancels it.
    for (std::size_t i = 0; i < CHECKSUM_LANES; ++i) state.lanes[i] ^= reserved[i];
    checksum = to_hex(state.lanes.data(), CHECKSUM_LANES);
    return 0;
}

}  // namespace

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
    return checksum_file(filename, checksum, progress_plan{});
}

int calculate_checksum_with_progress(const std::string& filename, std::string& checksum,
                                     int display, std::uint64_t expected_size) {
    progress_plan progress;
    progress.show = display != 0 && expected_size > PROGRESS_MIN_SIZE;
    progress.total = expected_size;
    return checksum_file(filename, checksum, progress);
}

int validate_pad_integrity(const char* pad_path, const char* expected_checksum) {
    if (pad_path == nullptr || expected_checksum == nullptr) return 1;
    std::string computed;
    if (calculate_checksum(pad_path, computed) != 0) return 2;
    return computed == expected_checksum ? 0 : 3;
}

// ---------------------------------------------------------------------------------------------
// Text encryption.

namespace {

constexpr std::size_t CHOICE_CAPACITY = 10;  // a reply of up to 9 characters
// Edited texts are read this far so that an overlong one is reported with its length.
constexpr std::size_t EDITOR_READ_CAPACITY = std::size_t{1} << 20;

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// Plaintext copies and pad bytes do not outlive their use.
template <typename Buffer>
void wipe(Buffer& buffer) {
    if (!buffer.empty()) explicit_bzero(buffer.data(), buffer.size());
}

int report_message_too_long(std::size_t length) {
    std::printf("Error: Message too long (%zu bytes, at most %zu). Use -f to encrypt a file.\n",
                length, MESSAGE_MAX_LENGTH);
    return 1;
}

// A missing or short state file reads below the reserved area: start at 32 and record it.
int lift_offset_out_of_reserved_area(const std::string& checksum) {
    auto lock = lock_pad_state(checksum);
    if (!lock) return 1;
    std::uint64_t offset = 0;
    read_state_offset(checksum, offset);
    if (offset < PAD_RESERVED_BYTES) {
        std::printf("Warning: State offset below reserved area, adjusting to 32\n");
        if (write_state_offset(checksum, PAD_RESERVED_BYTES) != 0)
            std::printf("Warning: Failed to update state file\n");
    }
    return 0;
}

// One line of standard input without its line feed; nullopt at end of input before any byte.
// Bytes past the message limit are counted, not kept, so an overlong line is measured whole.
std::optional<std::string> read_message_line(std::size_t& length) {
    std::string line;
    length = 0;
    bool any = false;
    for (int c; (c = std::getchar()) != EOF;) {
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
        char reply[CHOICE_CAPACITY];
        if (!std::fgets(reply, sizeof reply, stdin)) {
            std::printf("Error: Failed to read input\n");
            return std::nullopt;
        }
        if (std::atoi(reply) == 2) {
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
};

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
    auto lock = lock_pad_state(checksum);
    if (!lock) return 1;
    std::uint64_t offset = 0;
    read_state_offset(checksum, offset);
    offset = std::max(offset, PAD_RESERVED_BYTES);
    if (check_pad_room(pad_path, offset, message.size()) != 0) return 1;
    std::vector<std::uint8_t> pad_bytes(message.size());
    if (read_pad_bytes(pad_path, offset, pad_bytes) != 0) return 1;
    use.ciphertext.resize(message.size());
    const int xored =
        universal_xor_operation(reinterpret_cast<const std::uint8_t*>(message.data()),
                                message.size(), pad_bytes.data(), use.ciphertext.data());
    wipe(pad_bytes);
    if (xored != 0) {
        std::printf("Error: Encryption operation failed\n");
        return 1;
    }
    if (write_state_offset(checksum, offset + message.size()) != 0) {
        std::printf("Error: Failed to update state file\n");
        return 1;
    }
    use.offset = offset;
    return 0;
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

// Steps up to the pad checksum: resolve the pad, lift its offset, compute its checksum.
int prepare_pad(const char* pad_reference, std::string& checksum, std::string& pad_path,
                std::string& computed) {
    auto found = find_pad_by_prefix(pad_reference);
    if (!found) return 1;
    checksum = std::move(*found);
    pad_path = get_pad_path(checksum).pad_path;
    if (::access(pad_path.c_str(), R_OK) != 0) {
        std::printf("Error: Pad file %s not found\n", pad_path.c_str());
        return 1;
    }
    if (lift_offset_out_of_reserved_area(checksum) != 0) return 1;
    if (calculate_checksum(pad_path, computed) != 0) {
        std::printf("Error: Cannot calculate pad checksum\n");
        return 1;
    }
    return 0;
}

}  // namespace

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
    if (generate_ascii_armor(computed, use.offset, use.ciphertext, armor) != 0) {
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
    unique_fd pad(::open(pad_path.c_str(), O_RDONLY | O_CLOEXEC));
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
