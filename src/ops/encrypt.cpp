// Text and file encryption: the next unused pad bytes, taken under the pad lock.
#include "ops/encrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/atomic_output.h"
#include "base/bulk.h"
#include "base/fileio.h"
#include "base/flush_batch.h"
#include "base/printable.h"
#include "base/session.h"
#include "base/size.h"
#include "format/binary_header.h"
#include "format/xor_stream.h"
#include "store/checksum.h"
#include "store/pad_files.h"
#include "store/pad_list.h"
#include "store/preferences.h"
#include "ops/shared_use.h"

// ---------------------------------------------------------------------------------------------
// Text encryption.

namespace {

// A missing or short state file reads below the reserved area: start at 32 and record it.
int lift_offset_out_of_reserved_area(const pad_handle& pad) {
    auto lock = lock_open_pad(pad);
    if (!lock) return 1;
    const std::string& checksum = pad.checksum;
    std::uint64_t offset = 0;
    if (read_state_offset(checksum, offset) != 0) return 1;
    if (offset < PAD_RESERVED_BYTES) {
        std::fprintf(message_stream(),
                     "Warning: State offset below reserved area, adjusting to 32\n");
        int error = 0;
        if (write_state_offset(checksum, PAD_RESERVED_BYTES, error) != 0)
            std::fprintf(message_stream(), "Warning: Failed to update state file: %s\n",
                         std::strerror(error));
    }
    return 0;
}

int read_pad_bytes(const pad_handle& pad, std::uint64_t offset, std::span<std::uint8_t> out) {
    switch (read_pad_at(pad, offset, out)) {
        case pad_bytes_read::OK:
            return 0;
        case pad_bytes_read::OUT_OF_RANGE:
            std::fprintf(message_stream(), "Error: Cannot seek to offset in pad file\n");
            break;
        case pad_bytes_read::SHORT:
            std::fprintf(message_stream(), "Error: Cannot read pad data\n");
            break;
    }
    return 1;
}

// A pad whose content had to be read in full keeps the bytes its message will likely use, so
// that they are not read again under the lock. Two stream chunks at most, one huge page: a
// text always fits, a file whose pad bytes do not is read as before, and a file encryption
// stays within the constant memory it has without a full checksum (a larger file's own reading
// and writing dwarf one more read of its pad bytes).
constexpr std::uint64_t KEPT_PAD_BYTES_LIMIT = 2 * CRYPTO_STREAM_CHUNK;

// Asks a pass over pad to keep length bytes from where the next message would start.
void keep_for_message(pad_capture& capture, const pad_handle& pad, std::uint64_t length) {
    capture.length = length <= KEPT_PAD_BYTES_LIMIT ? length : 0;
    capture.start_at = [&pad] { return likely_sending_offset(pad); };
}

// The pad's bytes from offset: the kept ones when they hold them all, else read.
int take_pad_bytes(const pad_handle& pad, const pad_capture& kept, std::uint64_t offset,
                   std::span<std::uint8_t> out) {
    const std::span<const std::uint8_t> held = kept_pad_bytes(kept, offset, out.size());
    if (held.size() != out.size()) return read_pad_bytes(pad, offset, out);
    std::memcpy(out.data(), held.data(), held.size());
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
        std::fprintf(message_stream(), "Error: Encryption operation failed\n");
        return 1;
    }
    use.tag = tag;
    return 0;
}

// The room check within the range this copy sends from; the record is loaded on the way.
int check_pad_room(const pad_use_lock& lock, const pad_handle& pad, std::uint64_t& offset,
                   std::uint64_t length, shared_pad_record& record) {
    struct stat st {};
    if (::fstat(pad.fd.get(), &st) != 0) {
        std::fprintf(message_stream(), "Error: Cannot get pad file size\n");
        return 1;
    }
    return plan_sending(lock, static_cast<std::uint64_t>(st.st_size), offset, length, record);
}

// The new offset and the message's record, written now and put on disk together: the offset's
// steps first, so the record takes its place only once the offset has. 0, or 1 after the error.
int store_offset_and_record_sent(const pad_use_lock& lock, std::uint64_t new_offset,
                                 shared_pad_record& record, byte_range bytes,
                                 const std::optional<message_fingerprint>& fingerprint) {
    if (!fingerprint) {
        std::fprintf(message_stream(), "Error: Encryption operation failed\n");
        return 1;
    }
    flush_batch batch;
    if (stage_pad_use_offset(lock, new_offset, batch) != 0) return 1;
    // Without its record the offset still goes to disk: the bytes were taken either way.
    const int staged = stage_sent_message(lock, record, bytes, *fingerprint, batch);
    return batch.finish() != 0 || staged != 0 ? 1 : 0;
}

// The open pad's content against its name; 0 when they match, else 1 after the error. A full
// checksum keeps what capture asks for.
int verify_pad_content(const pad_handle& pad, std::string& computed,
                       pad_capture* capture = nullptr) {
    const int failed = capture != nullptr ? checksum_pad_trusting_record(pad, computed, *capture)
                                          : checksum_pad_trusting_record(pad, computed);
    if (failed != 0) {
        std::fprintf(message_stream(), "Error: Cannot calculate pad checksum\n");
        return 1;
    }
    // A second name for a pad (link or copy) would get its own state: its bytes go out twice.
    if (computed != pad.checksum) {
        std::fprintf(message_stream(),
                     "Error: Pad %s does not match its checksum (content checksum %s)\n",
                     printable_text(pad.checksum).c_str(), printable_text(computed).c_str());
        return 1;
    }
    return 0;
}

// The content was checked before the lock was taken, through the same descriptor; a file
// changed since (its inode's times moved) is checked again before any byte of it is used, and
// what the first check kept of it is dropped.
int confirm_pad_under_lock(const pad_handle& pad, pad_capture& kept) {
    if (pad_unchanged_since_open(pad)) return 0;
    kept.bytes.reset();
    std::string computed;
    return verify_pad_content(pad, computed);
}

// Takes the next unused pad bytes and advances the offset past them, all under the pad lock,
// so no other process can take the same bytes.
int encrypt_with_next_pad_bytes(const pad_handle& pad, pad_capture& kept,
                                std::string_view message, pad_use& use) {
    const std::string& checksum = pad.checksum;
    auto lock = lock_pad_for_use(pad);
    if (!lock || confirm_pad_under_lock(pad, kept) != 0) return 1;
    std::uint64_t offset = 0;
    if (read_pad_use_offset(*lock, offset) != 0) return 1;
    const std::uint64_t needed = pad_bytes_needed(message.size());
    shared_pad_record record;
    if (check_pad_room(*lock, pad, offset, needed, record) != 0) return 1;
    std::vector<std::uint8_t> pad_bytes(needed);
    const wipe_on_exit wiped(pad_bytes.data(), pad_bytes.size());
    if (take_pad_bytes(pad, kept, offset, pad_bytes) != 0) return 1;
    use.ciphertext.resize(message.size());
    use.offset = offset;
    int failed = universal_xor_operation(reinterpret_cast<const std::uint8_t*>(message.data()),
                                         message.size(), pad_bytes.data(), use.ciphertext.data());
    if (failed != 0) std::fprintf(message_stream(), "Error: Encryption operation failed\n");
    if (failed == 0 && needed > message.size())
        failed = tag_armor(std::span(pad_bytes).subspan(message.size()), checksum, use);
    if (failed != 0) return 1;
    return store_offset_and_record_sent(*lock, offset + needed, record,
                                        byte_range{offset, offset + needed},
                                        fingerprint_of(use.ciphertext));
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

int resolve_pad(const char* pad_reference, std::string& checksum) {
    auto found = find_pad_by_prefix(pad_reference);
    if (!found) return 1;
    checksum = std::move(*found);
    return 0;
}

// The steps after resolving it: the pad readable, its checksum computed and matching its
// name, its offset lifted.
// The pad opened once: every later check and read goes through this descriptor.
int check_pad_and_compute_checksum(const std::string& checksum, pad_handle& pad,
                                   std::string& computed, pad_capture& capture) {
    const pad_open opened = open_pad(checksum, pad);
    const std::string pad_path = get_pad_path(checksum).pad_path;
    if (opened == pad_open::NOT_REGULAR) {
        std::fprintf(message_stream(), "Error: Not a regular file: %s\n",
                     printable_text(pad_path).c_str());
        return 1;
    }
    if (opened != pad_open::OK) {
        std::fprintf(message_stream(), "Error: Pad file %s not found\n",
                     printable_text(pad_path).c_str());
        return 1;
    }
    if (verify_pad_content(pad, computed, &capture) != 0) return 1;
    return lift_offset_out_of_reserved_area(pad);
}

int prepare_pad(const char* pad_reference, pad_handle& pad, std::string& computed,
                pad_capture& capture) {
    std::string checksum;
    if (resolve_pad(pad_reference, checksum) != 0) return 1;
    return check_pad_and_compute_checksum(checksum, pad, computed, capture);
}

}  // namespace

int report_message_too_long(std::size_t length) {
    if (length > MESSAGE_COUNT_LIMIT)
        std::fprintf(
            message_stream(),
            "Error: Message too long (more than %zu bytes, at most %zu). Use -f to encrypt "
            "a file.\n",
            MESSAGE_COUNT_LIMIT, MESSAGE_MAX_LENGTH);
    else
        std::fprintf(
            message_stream(),
            "Error: Message too long (%zu bytes, at most %zu). Use -f to encrypt a file.\n", length,
            MESSAGE_MAX_LENGTH);
    return 1;
}

int encrypt_text(const char* pad_reference, std::optional<std::string_view> text,
                 const text_source& obtain) {
    if (text && text->size() > MESSAGE_MAX_LENGTH) return report_message_too_long(text->size());
    pad_handle pad;
    std::string computed;
    // A text typed after the check keeps nothing: its bytes would wait in memory on a person,
    // to save one small read.
    pad_capture kept;
    if (text) keep_for_message(kept, pad, pad_bytes_needed(text->size()));
    if (prepare_pad(pad_reference, pad, computed, kept) != 0) return 1;
    std::string obtained;
    if (!text) {
        std::size_t length = 0;
        auto message = obtain ? obtain(length) : std::optional<std::string>(std::string());
        if (!message) return 1;
        obtained = std::move(*message);
        if (length > MESSAGE_MAX_LENGTH) {
            wipe(obtained);
            return report_message_too_long(length);
        }
    }
    const std::string_view message = text ? *text : std::string_view(obtained);
    if (message.empty()) {
        std::fprintf(message_stream(), "Error: No input provided\n");
        return 1;
    }
    pad_use use;
    const int encrypted = encrypt_with_next_pad_bytes(pad, kept, message, use);
    wipe(obtained);
    if (encrypted != 0) return 1;
    std::string armor;
    if (generate_ascii_armor(computed, use.offset, use.ciphertext, armor, use.tag) != 0) {
        std::fprintf(message_stream(), "Error: Failed to generate ASCII armor\n");
        return 1;
    }
    return print_armor(armor, text.has_value());
}

// ---------------------------------------------------------------------------------------------
// File encryption and the binary encrypted file.

namespace {

// Above this size the progress of a file encryption is followed by an empty line.
constexpr std::uint64_t LARGE_FILE_SIZE = 10485760;
constexpr std::uint64_t FILE_PROGRESS_STEP = std::uint64_t{16} << 20;
// What one file encryption works with, gathered step by step.
struct file_job {
    std::string checksum, computed;
    pad_handle pad;
    const char* input_path = nullptr;
    std::string output_path;
    output_choice output_named = output_choice::DERIVED;
    struct stat input {};
    bool ascii = false;
    std::uint64_t offset = 0;
    bool offset_stored = false;  // the state already counts this file's pad bytes as used
    const pad_use_lock* lock = nullptr;
    pad_capture kept;                     // what the checksum pass kept of the pad bytes
    std::span<const std::uint8_t> kept_file;  // the file's own pad bytes among them, if all are
    shared_pad_record record;
    fingerprint_stream fingerprint;  // of the ciphertext as it is written
    std::uint64_t size() const { return static_cast<std::uint64_t>(input.st_size); }
    // The file's own pad bytes, and the tag's key after them when messages are authenticated.
    std::uint64_t needed() const { return pad_bytes_needed(size()); }
    bool tagged() const { return needed() > size(); }
};

// The pad bytes of the file in order: the kept ones where they hold the whole file's, else
// read from the descriptor, which stands at the file's offset.
struct pad_feed {
    std::span<const std::uint8_t> kept;
    bool from_kept = false;
    int fd = -1;
    const std::uint8_t* operator()(std::uint8_t* buffer, std::size_t n) {
        if (!from_kept) return read_exactly(fd, buffer, n) ? buffer : nullptr;
        if (n > kept.size()) return nullptr;
        const std::uint8_t* next = kept.data();
        kept = kept.subspan(n);
        return next;
    }
};

// The XOR of the whole input with the file's pad bytes, each result handed to sink.
template <typename Sink>
stream_failure xor_file(const file_job& job, int input, int pad, Sink&& sink) {
    return xor_pad_stream(
        input, pad_feed{job.kept_file, !job.kept_file.empty(), pad}, job.size(),
        [](std::span<const std::uint8_t>) { return true; }, sink);
}

// The one-time key: the 32 pad bytes after the file's own, kept or read without moving the
// pad's position.
int read_file_key(const file_job& job, int pad, auth_key& key) {
    std::array<std::uint8_t, AUTH_KEY_BYTES> bytes{};
    const auto held = kept_pad_bytes(job.kept, job.offset + job.size(), bytes.size());
    if (held.size() == bytes.size()) std::memcpy(bytes.data(), held.data(), held.size());
    const bool read = held.size() == bytes.size() ||
                      pread_exactly(pad, bytes.data(), bytes.size(), job.offset + job.size());
    const bool taken = read && take_auth_key(bytes, key) == AUTH_OK;
    wipe(bytes);
    if (!taken) std::fprintf(message_stream(), "Error: Cannot read pad data\n");
    return taken ? 0 : 1;
}

int check_input_file(file_job& job) {
    if (::stat(job.input_path, &job.input) != 0) {
        std::fprintf(message_stream(), "Error: Input file %s not found\n",
                     printable_text(job.input_path).c_str());
        return 1;
    }
    if (job.input.st_size == 0) {
        std::fprintf(message_stream(), "Error: Input file is empty\n");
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

// Opens the input and puts the pad at the job's offset; prints its own error.
int open_sources(const file_job& job, unique_fd& input) {
    input = unique_fd(::open(job.input_path, O_RDONLY | O_CLOEXEC));
    if (!input) {
        std::fprintf(message_stream(), "Error: Cannot open input file %s\n",
                     printable_text(job.input_path).c_str());
        return 1;
    }
    if (::lseek(job.pad.fd.get(), static_cast<off_t>(job.offset), SEEK_SET) < 0) {
        std::fprintf(message_stream(), "Error: Cannot seek to offset in pad file\n");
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
            std::fprintf(message_stream(), "Error: Cannot read input file data\n");
            break;
        case stream_failure::PAD_READ:
            std::fprintf(message_stream(), "Error: Cannot read pad data\n");
            break;
        case stream_failure::XOR_REFUSED:
            std::fprintf(message_stream(), "Error: Encryption operation failed\n");
            break;
        case stream_failure::WRITE:
            std::fprintf(message_stream(), "Error: Cannot write output file %s\n",
                         printable_text(job.output_path).c_str());
            break;
    }
    return 1;
}

int store_new_offset(file_job& job) {
    job.offset_stored = true;
    return store_pad_use_offset(*job.lock, job.offset + job.needed());
}

// A stream shows each byte as it is written and cannot take it back: the pad bytes count as
// used before the first one leaves, so a reader that stops early never makes them reusable.
int create_encrypted_output(file_job& job, std::optional<atomic_output_file>& output) {
    if (create_output(job.output_path, output, job.output_named) != 0) return 1;
    return output->is_stream() ? store_new_offset(job) : 0;
}

void print_large_file_gap(const file_job& job) {
    if (static_cast<std::uint64_t>(job.input.st_size) > LARGE_FILE_SIZE)
        std::fprintf(message_stream(), "\n");
}

// Header, then the ciphertext streamed straight into the output.
int write_binary_output(file_job& job, int input, int pad, atomic_output_file& output) {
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
    shared_progress progress(h.file_size > LONG_WORK_BYTES, h.file_size, std::time(nullptr),
                             FILE_PROGRESS_STEP);
    const stream_failure failure =
        xor_file(job, input, pad, [&](std::span<const std::uint8_t> c) {
            if (job.tagged() && update_auth_stream(mac, c) != AUTH_OK) return false;
            progress.add(c.size());
            update_fingerprint(job.fingerprint, c);
            return output.write_all(c);
        });
    if (failure == stream_failure::NONE) progress.finish();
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

// The armor's tag stream, keyed with the pad bytes after the file's own.
int begin_ascii_tag(const file_job& job, int pad, auth_stream& mac) {
    auth_key key;
    if (read_file_key(job, pad, key) != 0) return 1;
    if (begin_armor_auth(mac, key, job.computed, job.offset, job.size()) != AUTH_OK)
        return report_encrypt_failure(stream_failure::XOR_REFUSED, job);
    return 0;
}

int finish_ascii_tag(const file_job& job, auth_stream& mac, auth_tag& tag) {
    if (finish_auth_stream(mac, tag) == AUTH_OK) return 0;
    return report_encrypt_failure(stream_failure::XOR_REFUSED, job);
}

// Puts input and pad back where the ciphertext starts.
int rewind_sources(const file_job& job, int input, int pad) {
    if (::lseek(input, 0, SEEK_SET) < 0)
        return report_encrypt_failure(stream_failure::DATA_READ, job);
    if (::lseek(pad, static_cast<off_t>(job.offset), SEEK_SET) < 0) {
        std::fprintf(message_stream(), "Error: Cannot seek to offset in pad file\n");
        return 1;
    }
    return 0;
}

// A pass that only computes the tag, for an output whose first line must carry it and that
// cannot be written again (a stream): nothing is held but one chunk at a time.
int tag_in_first_pass(const file_job& job, int input, int pad, auth_tag& tag) {
    auth_stream mac;
    if (begin_ascii_tag(job, pad, mac) != 0) return 1;
    const stream_failure failure = xor_file(job, input, pad, [&](std::span<const std::uint8_t> c) {
        return update_auth_stream(mac, c) == AUTH_OK;
    });
    if (failure == stream_failure::WRITE)
        return report_encrypt_failure(stream_failure::XOR_REFUSED, job);
    if (report_encrypt_failure(failure, job) != 0) return 1;
    if (finish_ascii_tag(job, mac, tag) != 0) return 1;
    return rewind_sources(job, input, pad);
}

// The body's base64 lines and the END line, written as the ciphertext is made, through a text
// buffer of about one chunk's lines; the tag of what was written in `written_tag`.
int write_armor_body(file_job& job, int input, int pad, atomic_output_file& output,
                     std::optional<auth_tag>& written_tag) {
    auth_stream mac;
    if (written_tag && begin_ascii_tag(job, pad, mac) != 0) return 1;
    armor_body_encoder encoder;
    std::string text;
    text.reserve(CRYPTO_STREAM_CHUNK / ARMOR_LINE_BYTES * (ARMOR_LINE_WIDTH + 1) +
                 2 * ARMOR_LINE_WIDTH);
    shared_progress progress(job.size() > LONG_WORK_BYTES, job.size(), std::time(nullptr),
                             FILE_PROGRESS_STEP);
    const stream_failure failure =
        xor_file(job, input, pad, [&](std::span<const std::uint8_t> c) {
            if (written_tag && update_auth_stream(mac, c) != AUTH_OK) return false;
            update_fingerprint(job.fingerprint, c);
            text.clear();
            armor_body_feed(encoder, c, text);
            progress.add(c.size());
            return output.write_all(text);
        });
    if (report_encrypt_failure(failure, job) != 0) return 1;
    progress.finish();
    text.clear();
    armor_body_finish(encoder, text);
    if (!output.write_all(text)) return report_encrypt_failure(stream_failure::WRITE, job);
    if (written_tag && finish_ascii_tag(job, mac, *written_tag) != 0) return 1;
    return 0;
}

// Header lines, then the body as the ciphertext is made: memory stays constant whatever the
// file's size. The tag's line comes before the body; a file gets it written in place once the
// body is done, a stream gets it from a first pass over input and pad.
int write_ascii_output(file_job& job, int input, int pad, atomic_output_file& output) {
    std::optional<auth_tag> tag;
    if (job.tagged()) {
        tag = auth_tag{};
        if (output.is_stream() && tag_in_first_pass(job, input, pad, *tag) != 0) return 1;
    }
    const std::string header = armor_header_text(job.computed, job.offset, tag);
    if (!output.write_all(header)) return report_encrypt_failure(stream_failure::WRITE, job);
    std::optional<auth_tag> written_tag;
    if (job.tagged()) written_tag = auth_tag{};
    if (write_armor_body(job, input, pad, output, written_tag) != 0) return 1;
    print_large_file_gap(job);
    if (!job.tagged()) return 0;
    if (output.is_stream()) {
        // The input changed between the passes: the block's tag does not fit its body.
        if (*written_tag == *tag) return 0;
        std::fprintf(message_stream(), "Error: Input file %s changed while it was encrypted\n",
                    printable_text(job.input_path).c_str());
        return 1;
    }
    const std::string line = format_auth_header(*written_tag);
    if (!output.overwrite(header.find(AUTH_HEADER_PREFIX), line))
        return report_encrypt_failure(stream_failure::WRITE, job);
    return 0;
}

// Under the pad lock from reading the offset to storing the new one. The output appears only
// once it and the new offset are on disk: a crash wastes pad bytes, never reuses them.
int encrypt_under_lock(file_job& job, std::optional<atomic_output_file>& output) {
    auto lock = lock_pad_for_use(job.pad);
    if (!lock || confirm_pad_under_lock(job.pad, job.kept) != 0) return 1;
    job.lock = &*lock;
    if (read_pad_use_offset(*lock, job.offset) != 0) return 1;
    if (check_pad_room(*lock, job.pad, job.offset, job.needed(), job.record) != 0) return 1;
    job.kept_file = kept_pad_bytes(job.kept, job.offset, job.size());
    if (job.kept_file.size() != job.size()) job.kept_file = {};
    if (!begin_fingerprint(job.fingerprint))
        return report_encrypt_failure(stream_failure::XOR_REFUSED, job);
    unique_fd input;
    if (open_sources(job, input) != 0) return 1;
    const unique_fd& pad = job.pad.fd;
    std::fprintf(message_stream(), "Encrypting %s...\n", printable_text(job.input_path).c_str());
    if (create_encrypted_output(job, output) != 0) return 1;
    const int written = job.ascii ? write_ascii_output(job, input.get(), pad.get(), *output)
                                  : write_binary_output(job, input.get(), pad.get(), *output);
    if (written != 0) return 1;
    // The output's flush starts first; meanwhile the fingerprint is finished and the offset and
    // the message's record written, then flushed all at once, so the disk is waited for about
    // once. The output takes its name only after all of them: a flush that fails then has spent
    // the pad bytes, never handed them out.
    int stored = 0;
    int staged = 0;
    const bool synced = output->sync_alongside([&] {
        const std::optional<message_fingerprint> fingerprint = finish_fingerprint(job.fingerprint);
        if (!fingerprint) {
            std::fprintf(message_stream(), "Error: Encryption operation failed\n");
            stored = 1;
            return;
        }
        flush_batch batch;
        if (!job.offset_stored) stored = stage_pad_use_offset(*lock, job.offset + job.needed(), batch);
        job.offset_stored = true;
        if (stored != 0) return;
        staged = stage_sent_message(*lock, job.record, byte_range{job.offset, job.offset + job.needed()},
                                    *fingerprint, batch);
        stored = batch.finish();
    });
    if (stored != 0 || staged != 0) return 1;
    if (!synced) return report_encrypt_failure(stream_failure::WRITE, job);
    return 0;
}

}  // namespace

int encrypt_file(const char* pad_reference, const char* input_path, const char* output_path,
                 int ascii) {
    file_job job;
    job.input_path = input_path;
    job.ascii = ascii != 0;
    if (resolve_pad(pad_reference, job.checksum) != 0) return 1;
    if (check_input_file(job) != 0) return 1;
    if (output_path != nullptr) {
        job.output_path = output_path;
        job.output_named = output_choice::NAMED;
    } else {
        const auto derived = default_encrypted_name(input_path, job.ascii);
        if (!derived) return 1;
        job.output_path = *derived;
    }
    // Refused before any pad byte is taken.
    if (check_output_path(job.output_path, job.output_named, &job.input) != 0) return 1;
    keep_for_message(job.kept, job.pad, job.needed());
    if (check_pad_and_compute_checksum(job.checksum, job.pad, job.computed, job.kept) != 0)
        return 1;
    std::optional<atomic_output_file> output;
    if (encrypt_under_lock(job, output) != 0) return 1;
    if (!output->commit()) return report_encrypt_failure(stream_failure::WRITE, job);
    std::fprintf(message_stream(), "File encrypted successfully: %s\n",
                 printable_text(job.output_path).c_str());
    std::fprintf(message_stream(),
                 job.ascii ? "Format: ASCII armored (.otp.asc)\n" : "Format: Binary (.otp)\n");
    return 0;
}
