// Message decryption: an armor block from an argument, a pipe, the keyboard or a file,
// decrypted with the pad its checksum names. The state file is never read or written.
#include "ops/decrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/bulk.h"
#include "base/fileio.h"
#include "base/printable.h"
#include "base/session.h"
#include "base/size.h"
#include "base/temporary_file.h"
#include "format/armor_reader.h"
#include "format/binary_header.h"
#include "format/xor_stream.h"
#include "ops/shared_use.h"
#include "store/checksum.h"
#include "store/pad_files.h"
#include "store/pad_list.h"
#include "store/preferences.h"

namespace {

constexpr std::string_view ARMORED_SUFFIX = ".otp.asc";
// Set by the user for one old message without a tag, while authentication is on.
bool untagged_allowed = false;
constexpr std::string_view DECRYPTED_SUFFIX = ".decrypted";
// Decoded ciphertext held before the pad is checked, so that a block of up to this size is
// refused whole, before any of it is decrypted; beyond it the block is decrypted as it comes.
constexpr std::size_t HOLD_LIMIT = std::size_t{16} << 20;
// After the check, plaintext leaves in pieces of this size.
constexpr std::size_t STREAM_PIECE = std::size_t{1} << 20;

// True when [offset, offset + size) lies inside a file of file_size bytes; never overflows.
bool range_fits(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

bool is_text_mode(int mode) {
    return mode == DECRYPT_INTERACTIVE_TEXT || mode == DECRYPT_QUIET_TEXT;
}

// Quiet text mode keeps standard output for the plaintext alone.
std::FILE* messages_for(int mode) {
    return mode == DECRYPT_QUIET_TEXT ? stderr : message_stream();
}

// The armored input read between two progress lines.
constexpr std::uint64_t ARMOR_PROGRESS_STEP = std::uint64_t{16} << 20;
// Room for the held ciphertext and the bytes of one more line, a whole number of huge pages.
constexpr std::size_t PENDING_ROOM = HOLD_LIMIT + HUGE_PAGE_SIZE;
static_assert(base64_feed_room(ARMOR_LINE_LIMIT) + 3 <= HUGE_PAGE_SIZE);

// Decoded ciphertext waiting to be decrypted, in pages of its own: never zeroed first, and
// given back to the kernel, which clears them, rather than wiped.
struct pending_ciphertext {
    std::optional<page_buffer> pages;
    std::size_t size = 0;
    std::uint8_t* end() { return pages->data() + size; }
    std::span<std::uint8_t> bytes() { return {pages->data(), size}; }
};

// One decryption as it goes: the block's headers, the pad, and the plaintext on its way out.

struct decrypt_job {
    int mode = DECRYPT_QUIET_TEXT;
    std::optional<std::string_view> source;
    const char* output_path = nullptr;
    armor_reader reader;
    bool pad_checked = false;
    pad_handle pad;
    std::uint64_t pad_size = 0;
    base64_stream base64;
    std::uint64_t input_size = 0;  // of an input file, when it is a regular one
    pending_ciphertext pending;    // decoded ciphertext not yet decrypted
    page_buffer pad_bytes{CRYPTO_STREAM_CHUNK};  // the pad's piece for the ciphertext decrypted
    std::uint64_t delivered = 0;          // plaintext bytes handed out so far
    std::optional<atomic_output_file> output;
    std::string output_name;
    bool prefix_printed = false;
    ciphertext_spool spool;  // ciphertext past the hold limit while the tag is unchecked
    decrypt_questions questions;
    bool pad_matches = false;        // the pad's content is the one its checksum names
    fingerprint_stream fingerprint;  // of the ciphertext, as it was decrypted or spooled
    std::optional<message_fingerprint> checked_fingerprint;  // of a block whose tag matched
    std::unique_ptr<shared_progress> progress;  // of an armored file read into a file

    decrypt_job() = default;
    decrypt_job(const decrypt_job&) = delete;
    decrypt_job& operator=(const decrypt_job&) = delete;
};

bool tag_claimed(const decrypt_job& job) {
    return job.reader.header.tag_claimed();
}

void report_invalid_block(const decrypt_job& job) {
    if (is_text_mode(job.mode))
        std::fprintf(messages_for(job.mode),
                     "Error: Invalid message format - missing BEGIN header\n");
    else
        std::fprintf(message_stream(), "Error: Invalid ASCII armored format in file\n");
}

void report_invalid_offset(const decrypt_job& job) {
    std::fprintf(messages_for(job.mode), "Error: Invalid Pad-Offset: %s\n",
                 printable_text(job.reader.header.offset_text).c_str());
}

// A block typed at the keyboard is read to its end, so its lines are not taken for the
// answers that follow.
void drain_typed_block(decrypt_job& job) {
    if (job.mode != DECRYPT_INTERACTIVE_TEXT || job.source || job.reader.ended) return;
    drain_armor_input(job.reader);
}

// Step 1: the lines up to the first body line, which is left in first_body.
int read_headers(decrypt_job& job, std::string_view& first_body) {
    const armor_verdict verdict = read_armor_headers(job.reader, first_body);
    if (verdict == armor_verdict::BLOCK) return 0;
    if (verdict == armor_verdict::INVALID_OFFSET)
        report_invalid_offset(job);
    else
        report_invalid_block(job);
    drain_typed_block(job);
    return 1;
}

// Questions and the pad list read the keyboard: only once the block has been read whole, or
// they would take its lines for the answer.
bool may_ask(const decrypt_job& job) {
    return job.reader.ended || job.source.has_value();
}

// Opens the pad named by a valid checksum; NOT_REGULAR after its error.
pad_open open_required_pad(const std::string& checksum, pad_handle& pad, std::FILE* messages) {
    if (!is_valid_pad_checksum(checksum)) return pad_open::MISSING;
    const pad_open opened = open_pad(checksum, pad);
    if (opened == pad_open::NOT_REGULAR)
        std::fprintf(messages, "Error: Not a regular file: %s\n",
                     printable_text(get_pad_path(checksum).pad_path).c_str());
    return opened;
}

// Step 2: the pad opened, once; a value that is not a checksum is never made into a path.
bool find_required_pad(decrypt_job& job) {
    const std::string& checksum = job.reader.header.checksum;
    const pad_open opened = open_required_pad(checksum, job.pad, messages_for(job.mode));
    if (opened == pad_open::OK) return true;
    if (opened == pad_open::NOT_REGULAR) return false;
    std::fprintf(messages_for(job.mode), "Error: Required pad not found: %s\n",
                 printable_text(checksum).c_str());
    if ((job.mode == DECRYPT_INTERACTIVE_TEXT && may_ask(job)) ||
        job.mode == DECRYPT_VERBOSE_FILE) {
        std::fprintf(messages_for(job.mode), "Available pads:\n");
        show_pad_list(messages_for(job.mode), "Available pads:");
    }
    return false;
}

// The question is the UI's; without one, or before the block is read whole, the answer is no.
bool user_continues_despite_mismatch(const std::string& checksum, bool ask,
                                     const decrypt_questions& questions) {
    std::fprintf(message_stream(), "Warning: Pad integrity check failed!\n");
    std::fprintf(message_stream(), "Expected: %s\n", printable_text(checksum).c_str());
    const auto& question = questions.continue_despite_mismatch;
    return ask && question && question();
}

// Step 3, on the descriptor every later read uses: 0 when decryption may go on; matched tells
// whether the pad's content is the one its checksum names.
int check_open_pad(const pad_handle& pad, int mode, bool ask, bool& matched,
                   const decrypt_questions& questions) {
    const int result = check_pad_integrity(pad);
    matched = result == PAD_INTEGRITY_MATCH;
    std::FILE* out = messages_for(mode);
    if (result == PAD_INTEGRITY_MISMATCH) {
        if (mode == DECRYPT_QUIET_TEXT) {
            std::fprintf(out, "Error: Pad integrity check failed!\n");
            return 1;
        }
        if (mode == DECRYPT_INTERACTIVE_TEXT &&
            !user_continues_despite_mismatch(pad.checksum, ask, questions)) {
            std::fprintf(message_stream(), "Decryption aborted.\n");
            return 1;
        }
        return 0;
    }
    if (result != PAD_INTEGRITY_MATCH) {
        std::fprintf(out, "Error: Cannot verify pad integrity\n");
        return 1;
    }
    if (mode == DECRYPT_INTERACTIVE_TEXT || mode == DECRYPT_VERBOSE_FILE)
        std::fprintf(message_stream(), "Pad integrity: VERIFIED\n");
    return 0;
}

// Steps 2 and 3, before the first plaintext byte: the pad found, checked and opened.
int prepare_pad(decrypt_job& job) {
    job.pad_checked = true;
    if (!find_required_pad(job) ||
        check_open_pad(job.pad, job.mode, may_ask(job), job.pad_matches, job.questions) != 0)
        return 1;
    struct stat st {};
    if (::fstat(job.pad.fd.get(), &st) != 0) {
        std::fprintf(messages_for(job.mode), "Error: Cannot load pad data\n");
        return 1;
    }
    job.pad_size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

// The source path cut at its first ".otp.asc", else with ".decrypted" appended; nullopt when
// that does not fit.
std::optional<std::string> derived_output_path(std::string_view source) {
    std::string path(source);
    const std::size_t suffix = path.find(ARMORED_SUFFIX);
    if (suffix != std::string::npos)
        path.resize(suffix);
    else
        path.append(DECRYPTED_SUFFIX);
    if (!derived_output_name_fits(path)) return std::nullopt;
    return path;
}

// The output appears whole or not at all; it is created when the first bytes are ready.
int open_output_file(decrypt_job& job) {
    const auto path = job.output_path != nullptr ? std::optional<std::string>(job.output_path)
                                                 : derived_output_path(*job.source);
    if (!path) return 1;
    job.output_name = *path;
    const output_choice choice =
        job.output_path != nullptr ? output_choice::NAMED : output_choice::DERIVED;
    struct stat input {};
    const bool input_known = ::stat(std::string(*job.source).c_str(), &input) == 0;
    if (check_output_path(*path, choice, input_known ? &input : nullptr) != 0) return 1;
    job.output.emplace(*path, choice == output_choice::NAMED);
    if (job.output->created()) return 0;
    std::fprintf(message_stream(), "Error: Cannot create output file %s\n",
                 printable_text(*path).c_str());
    return 1;
}

// Hands plaintext to its reader; every byte is written, NUL bytes too.
int deliver(decrypt_job& job, std::span<const std::uint8_t> plaintext) {
    if (job.mode == DECRYPT_FILE_OUTPUT) {
        if (!job.output && open_output_file(job) != 0) return 1;
        if (plaintext.empty() || job.output->write_all(plaintext)) return 0;
        std::fprintf(message_stream(), "Error: Cannot write decrypted data\n");
        return 1;
    }
    if (!job.prefix_printed && job.mode != DECRYPT_QUIET_TEXT) std::printf("Decrypted: ");
    job.prefix_printed = true;
    if (plaintext.empty() ||
        std::fwrite(plaintext.data(), 1, plaintext.size(), stdout) == plaintext.size())
        return 0;
    std::fprintf(messages_for(job.mode), "Error: Cannot write decrypted data\n");
    return 1;
}

// Steps 5 to 7 for ciphertext: XORed in place with the pad bytes that follow those used before,
// read in the pieces binary decryption reads, and handed out.
int decrypt_bytes(decrypt_job& job, std::span<std::uint8_t> data) {
    std::FILE* out = messages_for(job.mode);
    const std::size_t count = data.size();
    if (!range_fits(job.reader.header.offset, job.delivered + count, job.pad_size)) {
        std::fprintf(out, "Error: Cannot load pad data\n");
        return 1;
    }
    const std::uint64_t offset = job.reader.header.offset + job.delivered;
    // A tagged block's was taken as it was spooled.
    if (!tag_claimed(job)) update_fingerprint(job.fingerprint, data);
    bool loaded = true;
    for (std::size_t done = 0; loaded && done < count;) {
        const std::size_t n = std::min(CRYPTO_STREAM_CHUNK, count - done);
        loaded = pread_exactly(job.pad.fd.get(), job.pad_bytes.data(), n, offset + done);
        if (loaded)
            universal_xor_operation(data.data() + done, n, job.pad_bytes.data(),
                                    data.data() + done);
        done += n;
    }
    const int result = loaded ? deliver(job, data) : 1;
    if (!loaded) std::fprintf(out, "Error: Cannot load pad data\n");
    job.delivered += loaded ? count : 0;
    return result;
}

// The ciphertext decoded so far. Unless all is set, only whole pieces go and the rest waits
// for more.
int decrypt_pending(decrypt_job& job, bool all) {
    pending_ciphertext& pending = job.pending;
    const std::size_t count = all ? pending.size : pending.size / STREAM_PIECE * STREAM_PIECE;
    if (!all && count == 0) return 0;
    const int result = decrypt_bytes(job, pending.bytes().first(count));
    std::memmove(pending.pages->data(), pending.pages->data() + count, pending.size - count);
    pending.size -= count;
    return result;
}

// Nothing is decrypted before the tag is checked at the block's end: ciphertext past the hold
// limit waits on disk.
int hold_for_tag(decrypt_job& job) {
    if (job.pending.size < HOLD_LIMIT) return 0;
    std::FILE* out = messages_for(job.mode);
    if (!job.spool.fd && !open_ciphertext_spool(job.spool, out)) return 1;
    // Hashed on its way to the disk, beside the decoding, rather than read back for it.
    update_fingerprint(job.fingerprint, job.pending.bytes());
    if (!append_to_spool(job.spool, job.pending.bytes(), out)) return 1;
    job.pending.size = 0;
    return 0;
}

// The tag over the block's checksum, offset and length, then its ciphertext, keyed with the
// 32 pad bytes after the message's own.
bool tag_matches(decrypt_job& job, std::uint64_t length) {
    const std::uint64_t offset = job.reader.header.offset;
    const armor_header_scan& header = job.reader.header;
    if (header.tag_refused || !header.tag || length > job.pad_size ||
        !range_fits(offset, length + AUTH_KEY_BYTES, job.pad_size))
        return false;
    std::array<std::uint8_t, AUTH_KEY_BYTES> key_bytes{};
    auth_key key;
    const bool keyed =
        pread_exactly(job.pad.fd.get(), key_bytes.data(), key_bytes.size(), offset + length) &&
        take_auth_key(key_bytes, key) == AUTH_OK;
    wipe(key_bytes);
    auth_stream mac;
    if (!keyed || begin_armor_auth(mac, key, job.reader.header.checksum, offset, length) != AUTH_OK)
        return false;
    page_buffer buffer(STREAM_PIECE);
    for (std::uint64_t at = 0; at < job.spool.size; at += STREAM_PIECE) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_PIECE, job.spool.size - at));
        const std::span<std::uint8_t> piece(buffer.data(), n);
        if (!read_from_spool(job.spool, at, piece) || update_auth_stream(mac, piece) != AUTH_OK)
            return false;
    }
    update_fingerprint(job.fingerprint, job.pending.bytes());
    job.checked_fingerprint = finish_fingerprint(job.fingerprint);
    return update_auth_stream(mac, job.pending.bytes()) == AUTH_OK &&
           verify_auth_stream(mac, *header.tag) == AUTH_OK;
}

// Once the block is known good and before its plaintext leaves: the pad bytes it took, in the
// pad's record of messages, and this copy moved past them.
void note_read(const decrypt_job& job, std::uint64_t length,
               const std::optional<message_fingerprint>& fingerprint) {
    if (!job.pad_matches || !fingerprint) return;
    const std::uint64_t used = length + (tag_claimed(job) ? AUTH_KEY_BYTES : 0);
    if (used == 0) return;
    const std::uint64_t offset = job.reader.header.offset;
    note_message_read(message_read{job.pad, byte_range{offset, offset + used}, *fingerprint},
                      messages_for(job.mode));
}

// Steps 5 to 7 for a block with a tag: checked whole, then decrypted from disk and memory.
int decrypt_authenticated(decrypt_job& job) {
    const std::uint64_t length = job.spool.size + job.pending.size;
    if (!tag_matches(job, length)) {
        report_authentication_failed(messages_for(job.mode));
        return 1;
    }
    note_read(job, length, job.checked_fingerprint);
    page_buffer buffer(STREAM_PIECE);
    for (std::uint64_t at = 0; at < job.spool.size; at += STREAM_PIECE) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_PIECE, job.spool.size - at));
        const std::span<std::uint8_t> piece(buffer.data(), n);
        if (!read_from_spool(job.spool, at, piece)) {
            std::fprintf(messages_for(job.mode), "Error: Cannot load pad data\n");
            return 1;
        }
        if (decrypt_bytes(job, piece) != 0) return 1;
    }
    return decrypt_pending(job, true);
}

// The end of a block without a tag. One held whole is noted before any of its plaintext leaves;
// one decrypted as it came, once all of it has.
int decrypt_last_untagged(decrypt_job& job) {
    if (job.delivered == 0) {
        if (range_fits(job.reader.header.offset, job.pending.size, job.pad_size))
            note_read(job, job.pending.size, fingerprint_of(job.pending.bytes()));
        return decrypt_pending(job, true);
    }
    if (decrypt_pending(job, true) != 0) return 1;
    note_read(job, job.delivered, finish_fingerprint(job.fingerprint));
    return 0;
}

// Decoded ciphertext is held until the pad has been checked (so a small block is checked whole
// before any of it is decrypted), then decrypted a piece at a time; with a tag, until the tag
// is checked at the end. The size at which the held ciphertext is due to move on.
std::size_t pending_due(const decrypt_job& job) {
    return job.pad_checked && !tag_claimed(job) ? STREAM_PIECE : HOLD_LIMIT;
}

int settle_pending(decrypt_job& job) {
    if (tag_claimed(job)) return hold_for_tag(job);
    if (job.pending.size < pending_due(job)) return 0;
    if (!job.pad_checked && prepare_pad(job) != 0) return 1;
    return decrypt_pending(job, false);
}

// Body lines are decoded as they come.
int take_body_text(decrypt_job& job, std::string_view text, bool& bad) {
    std::size_t written = 0;
    bad = !base64_stream_feed(job.base64, text, job.pending.end(), written);
    if (bad) return 0;
    job.pending.size += written;
    return settle_pending(job);
}

// Lines as the writer writes them, decoded straight from the input's buffer, never past a line
// after which the held ciphertext is due (where the line-by-line road stops as well).
int take_plain_lines(decrypt_job& job) {
    for (;;) {
        const std::string_view text = buffered_armor_body(job.reader);
        const std::size_t short_of_due = pending_due(job) - job.pending.size;
        const std::size_t wanted = (short_of_due + ARMOR_LINE_BYTES - 1) / ARMOR_LINE_BYTES;
        std::size_t written = 0;
        const std::size_t lines =
            base64_stream_feed_lines(job.base64, text, wanted, job.pending.end(), written);
        if (lines == 0) return 0;
        skip_armor_body(job.reader, lines * (ARMOR_LINE_WIDTH + 1));
        job.pending.size += written;
        if (settle_pending(job) != 0) return 1;
    }
}

// Step 4 and on: the body to the END line (or the end of input), then the last of it.
int decrypt_body(decrypt_job& job, std::string_view text) {
    bool bad = false;
    body_read step = text.empty() ? next_armor_body(job.reader, text) : body_read::TEXT;
    while (step == body_read::TEXT) {
        if (take_body_text(job, text, bad) != 0) return 1;
        if (bad) break;
        if (take_plain_lines(job) != 0) return 1;
        step = next_armor_body(job.reader, text);
    }
    if (step == body_read::DAMAGED) bad = true;
    if (bad) drain_typed_block(job);
    if (!job.pad_checked && prepare_pad(job) != 0) return 1;
    if (job.reader.header.tag_refused) {
        report_authentication_failed(messages_for(job.mode));
        return 1;
    }
    std::size_t last = 0;
    if (bad || !base64_stream_finish(job.base64, job.pending.end(), last)) {
        std::fprintf(messages_for(job.mode), "Error: Invalid base64 data\n");
        return 1;
    }
    job.pending.size += last;
    return tag_claimed(job) ? decrypt_authenticated(job) : decrypt_last_untagged(job);
}

int finish_output(decrypt_job& job) {
    if (job.mode == DECRYPT_FILE_OUTPUT) {
        if (job.progress) job.progress->finish();
        if (!job.output->commit()) {
            std::fprintf(message_stream(), "Error: Cannot write decrypted data\n");
            return 1;
        }
        std::fprintf(message_stream(), "File decrypted successfully: %s\n",
                     printable_text(job.output_name).c_str());
        std::fprintf(message_stream(),
                     "Note: ASCII format does not preserve original filename/permissions\n");
        return 0;
    }
    std::putchar('\n');
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(messages_for(job.mode), "Error: Cannot write decrypted data\n");
        return 1;
    }
    return 0;
}

// A message without a tag while authentication is on: refused unless the user allowed it; a
// missing pad is said first, as it is what the user must mend first. 0 when it may be read.
int check_untagged(decrypt_job& job) {
    if (!find_required_pad(job)) return 1;
    if (!untagged_allowed) {
        drain_typed_block(job);
        report_not_authenticated(messages_for(job.mode));
        return 1;
    }
    std::fprintf(messages_for(job.mode),
                 "Warning: Message is not authenticated; read as --allow-unauthenticated asks\n");
    return 0;
}

int run_decryption(decrypt_job& job) {
    std::string_view first_body;
    // A large file's first 16 MiB are all held: huge pages, 8 faults rather than 4096. A message
    // touches one small page.
    job.pending.pages.emplace(job.input_size > HOLD_LIMIT ? PENDING_ROOM : PENDING_ROOM + 4096);
    if (read_headers(job, first_body) != 0) return 1;
    // Without this, stripping the tag would turn a checked message into an unchecked one.
    if (!tag_claimed(job) && authentication_required() && check_untagged(job) != 0) return 1;
    if (job.mode == DECRYPT_VERBOSE_FILE)
        std::fprintf(message_stream(), "Decrypting ASCII armored file...\n");
    if (decrypt_body(job, first_body) != 0) return 1;
    return finish_output(job);
}

// Every source goes through the one reader: a file and a pipe in large blocks, the keyboard
// (where the prompts that follow read the same stream) a line at a time.
int decrypt_from(std::optional<std::string_view> source, std::string_view typed_first,
                 const char* output_path, int mode, const decrypt_questions& questions) {
    decrypt_job job;
    job.mode = mode;
    job.questions = questions;
    job.source = source;
    job.output_path = output_path;
    begin_fingerprint(job.fingerprint);
    armor_input& lines = job.reader.input;
    unique_fd file;
    if (!is_text_mode(mode)) {
        const std::string path(*source);
        file = unique_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) {
            std::fprintf(message_stream(), "Error: Cannot open input file %s\n",
                         printable_text(path).c_str());
            return 1;
        }
        lines.fd = file.get();
        struct stat st {};
        if (mode == DECRYPT_FILE_OUTPUT && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            job.input_size = size;
            job.progress = std::make_unique<shared_progress>(size > LONG_WORK_BYTES, size,
                                                             std::time(nullptr), ARMOR_PROGRESS_STEP);
            lines.progress = job.progress.get();
        }
    } else if (source) {
        lines.text = *source;
    } else {
        lines.text = typed_first;
        if (mode == DECRYPT_INTERACTIVE_TEXT && questions.keyboard != nullptr)
            lines.keyboard = questions.keyboard;
        else
            lines.fd = STDIN_FILENO;
        lines.stop_after_end_line = true;
    }
    try {
        return run_decryption(job);
    } catch (const std::bad_alloc&) {
        std::fprintf(messages_for(mode), "Error: Memory allocation failed\n");
        return 1;
    }
}

}  // namespace

void report_authentication_failed(std::FILE* messages) {
    std::fprintf(
        messages,
        "Error: Authentication failed: the message was changed or made with another pad\n");
}

void report_not_authenticated(std::FILE* messages) {
    std::fprintf(messages,
                 "Error: Message is not authenticated (authentication=yes in ~/.otp/otp.conf; "
                 "otp -d --allow-unauthenticated reads an old message)\n");
}

void allow_unauthenticated_message() {
    untagged_allowed = true;
}

// Unnamed where the file system allows it; elsewhere named only until it is open.
bool open_ciphertext_spool(ciphertext_spool& spool, std::FILE* messages) {
    spool.size = 0;
    spool.fd = unique_fd(::open(TEMP_DIRECTORY, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
    if (!spool.fd) {
        std::string name = std::string(TEMP_DIRECTORY) + "/.otp-spool-XXXXXX";
        spool.fd = unique_fd(::mkostemp(name.data(), O_CLOEXEC));
        if (spool.fd) ::unlink(name.c_str());
    }
    if (spool.fd) return true;
    std::fprintf(messages, "Error: Cannot create temporary file: %s\n", std::strerror(errno));
    return false;
}

bool append_to_spool(ciphertext_spool& spool, std::span<const std::uint8_t> bytes,
                     std::FILE* messages) {
    if (write_all(spool.fd.get(), bytes.data(), bytes.size())) {
        spool.size += bytes.size();
        return true;
    }
    std::fprintf(messages, "Error: Cannot write temporary file: %s\n", std::strerror(errno));
    return false;
}

bool read_from_spool(const ciphertext_spool& spool, std::uint64_t at, std::span<std::uint8_t> out) {
    return pread_exactly(spool.fd.get(), out.data(), out.size(), at);
}

int universal_decrypt(std::optional<std::string_view> source, const char* output_path, int mode,
                      const decrypt_questions& questions) {
    if (!is_text_mode(mode) && !source) return 1;
    return decrypt_from(source, {}, output_path, mode, questions);
}

int decrypt_text_continued(std::string_view typed_first, const decrypt_questions& questions) {
    const int mode = get_interactive_mode() ? DECRYPT_INTERACTIVE_TEXT : DECRYPT_QUIET_TEXT;
    return decrypt_from(std::nullopt, typed_first, nullptr, mode, questions);
}

int decrypt_text(const char* /*first_argument*/, std::optional<std::string_view> message) {
    const int mode = get_interactive_mode() ? DECRYPT_INTERACTIVE_TEXT : DECRYPT_QUIET_TEXT;
    return universal_decrypt(message, nullptr, mode);
}

int decrypt_ascii_file(const char* input_path, const char* output_path) {
    if (input_path == nullptr) return 1;
    return universal_decrypt(std::string_view(input_path), output_path, DECRYPT_FILE_OUTPUT);
}

// ---------------------------------------------------------------------------------------------
// Pad bytes for decryption.

int load_pad_data(std::string_view checksum, std::uint64_t offset, std::uint64_t size,
                  std::vector<std::uint8_t>& out) {
    out.clear();
    if (checksum.data() == nullptr) return 1;
    // A value that is not a checksum never becomes part of a path.
    if (!is_valid_pad_checksum(checksum)) return 2;
    pad_handle pad;
    const pad_open opened = open_pad(checksum, pad);
    if (opened == pad_open::NOT_REGULAR) return 6;
    if (opened != pad_open::OK) return 2;
    struct stat st {};
    if (::fstat(pad.fd.get(), &st) != 0) return 3;
    if (!range_fits(offset, size, static_cast<std::uint64_t>(st.st_size))) return 4;
    try {
        out.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {  // bad_alloc, or length_error past the vector's limit
        return 5;
    }
    const pad_bytes_read read = read_pad_at(pad, offset, out);
    const int result = read == pad_bytes_read::OK             ? 0
                       : read == pad_bytes_read::OUT_OF_RANGE ? 7
                                                              : 8;
    if (result != 0) {
        wipe(out);
        std::vector<std::uint8_t>().swap(out);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The binary encrypted file.

namespace {

constexpr const char* DEFAULT_DECRYPTED_NAME = "decrypted.bin";
constexpr std::uint64_t FILE_PROGRESS_STEP = std::uint64_t{16} << 20;
// Only permissions are restored: special bits from someone else's file are never applied.
constexpr std::uint32_t RESTORED_MODE_BITS = 0777;
static_assert(ARMOR_RESERVED_BYTES == PAD_RESERVED_BYTES);

// The stored permissions as the user's file-creation mask lets them: a message from someone
// else cannot make a file that others may write.
unsigned restored_mode(std::uint32_t stored) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return stored & RESTORED_MODE_BITS & ~static_cast<unsigned>(mask);
}

int report_decrypt_failure(stream_failure failure) {
    switch (failure) {
        case stream_failure::NONE:
            return 0;
        case stream_failure::DATA_READ:
            std::fprintf(message_stream(), "Error: Cannot read encrypted data\n");
            break;
        case stream_failure::PAD_READ:
            std::fprintf(message_stream(), "Error: Cannot read pad data\n");
            break;
        case stream_failure::XOR_REFUSED:
            std::fprintf(message_stream(), "Error: Decryption operation failed\n");
            break;
        case stream_failure::WRITE:
            std::fprintf(message_stream(), "Error: Cannot write decrypted data\n");
            break;
    }
    return 1;
}

int read_binary_header(int input, binary_header& h) {
    std::array<std::uint8_t, BINARY_HEADER_SIZE> bytes{};
    if (!read_exactly(input, bytes.data(), bytes.size())) {
        std::fprintf(message_stream(), "Error: Cannot read binary header\n");
        return 1;
    }
    h = decode_header(bytes);
    if (h.magic != BINARY_MAGIC) {
        std::fprintf(message_stream(), "Error: Invalid binary format\n");
        return 1;
    }
    // The reserved area never carries a message: an offset there is a forged header.
    if (h.pad_offset < PAD_RESERVED_BYTES) {
        std::fprintf(message_stream(), "Error: Invalid Pad-Offset: %s\n",
                     std::to_string(h.pad_offset).c_str());
        return 1;
    }
    return 0;
}

// The pad opened once and checked as an armored file's is; every later read uses it.
int check_pad_present(const std::string& checksum, pad_handle& pad, bool& matched) {
    const pad_open opened = open_required_pad(checksum, pad, message_stream());
    if (opened == pad_open::OK) return check_open_pad(pad, DECRYPT_FILE_OUTPUT, false, matched, {});
    if (opened == pad_open::NOT_REGULAR) return 1;
    std::fprintf(message_stream(), "Error: Required pad not found: %s\n",
                 printable_text(checksum).c_str());
    std::fprintf(message_stream(), "Available pads:\n");
    // The list only shows what is there, for the next attempt.
    show_pad_list(message_stream(), "Available pads:");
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
int open_pad_at(const pad_handle& handle, const binary_header& h, bool tagged) {
    const int pad = handle.fd.get();
    struct stat st {};
    if (::fstat(pad, &st) != 0 ||
        !range_fits(h.pad_offset, h.file_size, static_cast<std::uint64_t>(st.st_size))) {
        // A tag's header is the one the tag was made over: a changed offset is a changed file.
        if (tagged) {
            report_authentication_failed(message_stream());
            return 1;
        }
        return report_decrypt_failure(stream_failure::PAD_READ);
    }
    if (::lseek(pad, static_cast<off_t>(h.pad_offset), SEEK_SET) < 0) {
        std::fprintf(message_stream(), "Error: Cannot seek to offset in pad file\n");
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
    if (!open_ciphertext_spool(spool, message_stream())) return 1;
    const auto header = encode_header(h);
    if (!append_to_spool(spool, header, message_stream())) return 1;
    const std::uint64_t limit = h.file_size + TRAILING_READ_LIMIT;
    std::vector<std::uint8_t> buffer(CRYPTO_STREAM_CHUNK);
    for (std::uint64_t copied = 0; copied < limit;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(CRYPTO_STREAM_CHUNK, limit - copied));
        const ssize_t got = ::read(input.get(), buffer.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const auto n = static_cast<std::size_t>(got);
        if (!append_to_spool(spool, std::span(buffer).first(n), message_stream())) return 1;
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
        pread_exactly(input, head.data(), head.size(), BINARY_HEADER_SIZE + h.file_size);
    const bool last_read = past_header >= last.size() &&
                           pread_exactly(input, last.data(), last.size(), st.st_size - last.size());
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
    const bool keyed = pread_exactly(pad, bytes.data(), bytes.size(), h.pad_offset + h.file_size) &&
                       take_auth_key(bytes, key) == AUTH_OK;
    wipe(bytes);
    return keyed && begin_binary_auth(mac, key, encode_header(h)) == AUTH_OK;
}

// Copies the ciphertext from the input's position into copy, feeding it to mac on the way.
bool copy_and_authenticate(int input, const binary_header& h, auth_stream& mac,
                           ciphertext_spool& copy) {
    std::vector<std::uint8_t> buffer(CRYPTO_STREAM_CHUNK);
    for (std::uint64_t done = 0; done < h.file_size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(CRYPTO_STREAM_CHUNK, h.file_size - done));
        if (!read_exactly(input, buffer.data(), n))
            return report_decrypt_failure(stream_failure::DATA_READ) == 0;
        const auto piece = std::span<const std::uint8_t>(buffer.data(), n);
        if (update_auth_stream(mac, piece) != AUTH_OK ||
            !append_to_spool(copy, piece, message_stream()))
            return false;
        done += n;
    }
    return true;
}

// What a binary decryption notes of the message it read.
struct binary_read {
    const pad_handle& pad;
    bool pad_matches = false;  // the pad's content is the one its checksum names
    bool tagged = false;
    fingerprint_stream fingerprint;
};

// The pad bytes a good file took, noted before it is put in place.
void note_binary_read(binary_read& read, const binary_header& h) {
    const auto fingerprint = finish_fingerprint(read.fingerprint);
    if (!read.pad_matches || !fingerprint) return;
    const std::uint64_t used = h.file_size + (read.tagged ? AUTH_KEY_BYTES : 0);
    if (used == 0) return;
    note_message_read(
        message_read{read.pad, byte_range{h.pad_offset, h.pad_offset + used}, *fingerprint},
        message_stream());
}

// Streams the plaintext into the output, the ciphertext shown to mac when one is given, and
// renames it into place only once the tag (if any) matched; false mode_restored when the
// stored permissions could not be applied.
int write_decrypted_output(int input, int pad, const binary_header& h, atomic_output_file& output,
                           bool& mode_restored, auth_stream* mac, const auth_tag& tag,
                           binary_read& read) {
    begin_fingerprint(read.fingerprint);
    shared_progress progress(h.file_size > LONG_WORK_BYTES, h.file_size, std::time(nullptr),
                             FILE_PROGRESS_STEP);
    const stream_failure failure = xor_stream(
        input, pad, h.file_size,
        [&](std::span<const std::uint8_t> c) {
            update_fingerprint(read.fingerprint, c);
            return mac == nullptr || update_auth_stream(*mac, c) == AUTH_OK;
        },
        [&](std::span<const std::uint8_t> p) {
            progress.add(p.size());
            return output.write_all(p);
        });
    if (report_decrypt_failure(failure) != 0) return 1;
    progress.finish();
    if (mac != nullptr && verify_auth_stream(*mac, tag) != AUTH_OK) {
        report_authentication_failed(message_stream());
        return 1;
    }
    note_binary_read(read, h);
    mode_restored = output.set_mode(restored_mode(h.file_mode));
    if (!mode_restored)
        std::fprintf(message_stream(), "Warning: Cannot restore file permissions\n");
    if (!output.commit()) return report_decrypt_failure(stream_failure::WRITE);
    return 0;
}

// A stream output shows each byte at once: the tag is checked over a private copy of the
// ciphertext first, which is then what gets decrypted.
int decrypt_tagged_to_stream(unique_fd& input, int pad, const binary_header& h, auth_stream& mac,
                             const auth_tag& tag, atomic_output_file& output, bool& mode_restored,
                             binary_read& read) {
    ciphertext_spool copy;
    if (!open_ciphertext_spool(copy, message_stream())) return 1;
    if (!copy_and_authenticate(input.get(), h, mac, copy)) return 1;
    if (verify_auth_stream(mac, tag) != AUTH_OK) {
        report_authentication_failed(message_stream());
        return 1;
    }
    input = unique_fd(::dup(copy.fd.get()));
    if (!input || ::lseek(input.get(), 0, SEEK_SET) != 0)
        return report_decrypt_failure(stream_failure::DATA_READ);
    return write_decrypted_output(input.get(), pad, h, output, mode_restored, nullptr, tag, read);
}

int decrypt_to_output(unique_fd& input, int pad, const binary_header& h,
                      const binary_trailer& trailer, const std::string& path, output_choice choice,
                      bool& mode_restored, binary_read& read) {
    read.tagged = trailer.claimed;
    auth_stream mac;
    if (trailer.claimed && (trailer.parsed != AUTH_OK || !begin_file_auth(pad, h, mac))) {
        report_authentication_failed(message_stream());
        return 1;
    }
    std::optional<atomic_output_file> output;
    if (create_output(path, output, choice) != 0) return 1;
    if (!trailer.claimed)
        return write_decrypted_output(input.get(), pad, h, *output, mode_restored, nullptr,
                                      trailer.tag, read);
    if (output->is_stream())
        return decrypt_tagged_to_stream(input, pad, h, mac, trailer.tag, *output, mode_restored,
                                        read);
    return write_decrypted_output(input.get(), pad, h, *output, mode_restored, &mac, trailer.tag,
                                  read);
}

// The output of a binary decryption, refused before anything is read into it.
int check_binary_output(int input, const std::string& path, output_choice choice) {
    struct stat st {};
    const bool known = ::fstat(input, &st) == 0 && S_ISREG(st.st_mode);
    return check_output_path(path, choice, known ? &st : nullptr);
}

}  // namespace

int decrypt_binary_file(unique_fd input, const char* output_path) {
    binary_header h;
    if (read_binary_header(input.get(), h) != 0) return 1;
    const std::string checksum = checksum_hex(h.checksum);
    std::fprintf(message_stream(), "Decrypting binary file...\n");
    std::fprintf(message_stream(), "File size: %lu bytes\n",
                 static_cast<unsigned long>(h.file_size));
    pad_handle pad;
    binary_read read{pad, false, false, {}};
    if (check_pad_present(checksum, pad, read.pad_matches) != 0) return 1;
    const std::string path = output_path != nullptr ? output_path : DEFAULT_DECRYPTED_NAME;
    const output_choice choice =
        output_path != nullptr ? output_choice::NAMED : output_choice::DERIVED;
    if (check_binary_output(input.get(), path, choice) != 0) return 1;
    ciphertext_spool copied_input;
    if (make_input_seekable(input, h, copied_input) != 0) return 1;
    if (check_ciphertext_present(input.get(), h.file_size) != 0) return 1;
    const binary_trailer trailer = find_trailer(input.get(), h);
    // Without this, stripping the trailer would turn a checked file into an unchecked one.
    if (!trailer.claimed && authentication_required()) {
        if (!untagged_allowed) {
            report_not_authenticated(message_stream());
            return 1;
        }
        std::fprintf(message_stream(),
                     "Warning: Message is not authenticated; read as --allow-unauthenticated "
                     "asks\n");
    }
    if (open_pad_at(pad, h, trailer.claimed) != 0) return 1;
    bool mode_restored = false;
    if (decrypt_to_output(input, pad.fd.get(), h, trailer, path, choice, mode_restored, read) != 0)
        return 1;
    std::fprintf(message_stream(), "File decrypted successfully: %s\n",
                 printable_text(path).c_str());
    if (mode_restored) std::fprintf(message_stream(), "Restored permissions and metadata\n");
    return 0;
}

bool is_binary_encrypted_file(const char* path) {
    const unique_fd input(::open(path, O_RDONLY | O_CLOEXEC));
    std::array<std::uint8_t, BINARY_MAGIC.size()> magic{};
    return input && read_exactly(input.get(), magic.data(), magic.size()) && magic == BINARY_MAGIC;
}

int decrypt_file(const char* input_path, const char* output_path) {
    if (::access(input_path, R_OK) != 0) {
        std::fprintf(message_stream(), "Error: Input file %s not found\n",
                     printable_text(input_path).c_str());
        return 1;
    }
    unique_fd input(::open(input_path, O_RDONLY | O_CLOEXEC));
    if (!input) {
        std::fprintf(message_stream(), "Error: Cannot open input file %s\n",
                     printable_text(input_path).c_str());
        return 1;
    }
    std::array<std::uint8_t, BINARY_MAGIC.size()> magic{};
    if (!read_exactly(input.get(), magic.data(), magic.size())) {
        std::fprintf(message_stream(), "Error: Cannot read file header\n");
        return 1;
    }
    // The contents decide the format; the name plays no part.
    if (magic != BINARY_MAGIC) {
        input = unique_fd();
        return decrypt_ascii_file(input_path, output_path);
    }
    if (::lseek(input.get(), 0, SEEK_SET) != 0) {
        std::fprintf(message_stream(), "Error: Cannot read binary header\n");
        return 1;
    }
    return decrypt_binary_file(std::move(input), output_path);
}
