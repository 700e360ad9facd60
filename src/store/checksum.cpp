// The pad checksum of a pad file, and its verified record.
#include "store/checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "base/bulk.h"
#include "base/fileio.h"
#include "store/pad_handle.h"
#include "store/verified_record.h"

namespace {

// Large sequential reads; a size that stays in the L2 cache while it is folded.
constexpr std::size_t CHECKSUM_READ_CHUNK = 256 * 1024;
constexpr std::uint64_t PROGRESS_STEP = 64ULL * 1024 * 1024;
constexpr std::uint64_t PROGRESS_MIN_SIZE = 10ULL * 1024 * 1024;
// Kept bytes up to this many are laid in pages of 4 KiB; more in huge pages.
constexpr std::uint64_t KEEP_IN_SMALL_PAGES = 256 * 1024;

// A piece of the file one thread folds.
struct fold_range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool to_end_of_file = false;
    checksum_fold_state state;
    bool complete = true;  // false when the file ended or failed before `end`
    std::uint64_t kept = 0;  // bytes of the kept range this piece read
};

// The file's bytes [start, end) that a pass copies to out as it reads them.
struct keep_target {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint8_t* out = nullptr;
};

// Copies what of the chunk read at position lies in the kept range; returns how much.
std::uint64_t keep_read_bytes(const keep_target& keep, std::uint64_t position,
                              std::span<const std::uint8_t> chunk) {
    const std::uint64_t from = std::max(keep.start, position);
    const std::uint64_t to = std::min(keep.end, position + chunk.size());
    if (from >= to) return 0;
    std::memcpy(keep.out + (from - keep.start), chunk.data() + (from - position), to - from);
    return to - from;
}

// A read error ends the range as the end of the file would.
void fold_one_range(int fd, fold_range& range, shared_progress& progress,
                    const keep_target& keep) {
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
        const std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(got));
        range.kept += keep_read_bytes(keep, range.state.position, chunk);
        fold_checksum_bytes(range.state, chunk);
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
                 shared_progress& progress, const keep_target& keep) {
    run_bulk_pieces(ranges.size(), workers,
                    [&](std::size_t i) { fold_one_range(fd, ranges[i], progress, keep); });
}

// The range a pass over a file of size bytes keeps for capture, its buffer ready. Keeping is
// only a saving: without memory for it, nothing is kept.
keep_target plan_keep(pad_capture* capture, std::uint64_t size) {
    if (capture == nullptr || !capture->start_at || capture->length == 0) return {};
    capture->bytes.reset();
    capture->start = capture->start_at();
    if (capture->start >= size) return {};
    const std::uint64_t length = std::min(capture->length, size - capture->start);
    // Beyond a few pages, whole huge pages: a fault for each 2 MiB instead of each 4 KiB.
    const std::uint64_t huge_pages = (length + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE;
    const std::uint64_t mapped = length <= KEEP_IN_SMALL_PAGES ? length : huge_pages * HUGE_PAGE_SIZE;
    try {
        capture->bytes.emplace(static_cast<std::size_t>(mapped));
    } catch (const std::bad_alloc&) {
        return {};
    }
    capture->kept = length;
    return keep_target{capture->start, capture->start + length, capture->bytes->data()};
}

// The kept bytes stand only when the pieces read every one of them.
void finish_keep(pad_capture* capture, const keep_target& keep,
                 const std::vector<fold_range>& ranges) {
    if (capture == nullptr || !capture->bytes) return;
    std::uint64_t kept = 0;
    for (const fold_range& range : ranges) kept += range.kept;
    if (kept != keep.end - keep.start) capture->bytes.reset();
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

struct progress_plan {
    bool show = false;
    std::uint64_t total = 0;
};

int checksum_descriptor(const unique_fd& file, std::string& checksum, progress_plan plan,
                        unsigned workers, pad_capture* capture = nullptr) {
    shared_progress progress(plan.show, plan.total, std::time(nullptr), PROGRESS_STEP);
    struct stat st {};
    const bool regular = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
    const std::uint64_t size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (workers == 0) workers = bulk_worker_count(size);
    if (!regular) workers = 1;
    std::vector<fold_range> ranges = plan_ranges(size, workers);
    const keep_target keep = plan_keep(capture, size);
    fold_ranges(file.get(), ranges, workers, progress, keep);
    finish_keep(capture, keep, ranges);
    progress.finish();
    checksum_fold_state state = combine_ranges(ranges);
    std::uint8_t reserved[CHECKSUM_LANES];
    if (!read_reserved_area(file.get(), reserved)) return 1;
    // The reserved area entered its lanes once in the fold; this second entry cancels it.
    for (std::size_t i = 0; i < CHECKSUM_LANES; ++i) state.lanes[i] ^= reserved[i];
    checksum = checksum_hex(state.lanes);
    return 0;
}

int checksum_file(const std::string& filename, std::string& checksum, progress_plan plan,
                  unsigned workers) {
    bool not_regular = false;
    unique_fd file = open_regular_file(filename.c_str(), O_RDONLY, not_regular);
    if (!file) return 1;
    return checksum_descriptor(file, checksum, plan, workers);
}

// The full checksum; the record follows its outcome, and is written only when the file did
// not change while it was read and its file system shows every change.
int checksum_and_record(const pad_handle& pad, std::string& computed,
                        pad_capture* capture = nullptr) {
    struct stat before {}, after{};
    if (::fstat(pad.fd.get(), &before) != 0) return 1;
    if (checksum_descriptor(pad.fd, computed, progress_plan{}, 0, capture) != 0) return 1;
    if (computed != pad.checksum)
        remove_verified_record(pad.checksum);
    else if (pad_change_times_reliable(pad) && ::fstat(pad.fd.get(), &after) == 0 &&
             same_file_identity(before, after))
        write_verified_record(pad.checksum, after);
    return 0;
}

}  // namespace

namespace {

int trust_record_or_checksum(const pad_handle& pad, std::string& computed, pad_capture* capture) {
    struct stat now {};
    if (!pad || ::fstat(pad.fd.get(), &now) != 0) return 1;
    // Where a write can leave the change time as it was, an unchanged identity proves nothing.
    if (now.st_size >= static_cast<off_t>(CHECKSUM_LANES) && pad_change_times_reliable(pad) &&
        verified_record_matches(pad.checksum, now)) {
        computed = pad.checksum;
        return 0;
    }
    return checksum_and_record(pad, computed, capture);
}

}  // namespace

int checksum_pad_trusting_record(const pad_handle& pad, std::string& computed) {
    return trust_record_or_checksum(pad, computed, nullptr);
}

int checksum_pad_trusting_record(const pad_handle& pad, std::string& computed,
                                 pad_capture& capture) {
    capture.bytes.reset();
    return trust_record_or_checksum(pad, computed, &capture);
}

std::span<const std::uint8_t> kept_pad_bytes(const pad_capture& capture, std::uint64_t offset,
                                             std::uint64_t length) {
    if (!capture.bytes || offset < capture.start) return {};
    const std::uint64_t into = offset - capture.start;
    if (into >= capture.kept) return {};
    const std::uint64_t n = std::min<std::uint64_t>(length, capture.kept - into);
    return std::span<const std::uint8_t>(capture.bytes->data() + into, static_cast<std::size_t>(n));
}

int checksum_pad_and_record(const pad_handle& pad, std::string& computed) {
    if (!pad) return 1;
    return checksum_and_record(pad, computed);
}

int check_pad_integrity(const pad_handle& pad) {
    std::string computed;
    if (checksum_pad_trusting_record(pad, computed) != 0) return PAD_INTEGRITY_NOT_COMPUTABLE;
    return computed == pad.checksum ? PAD_INTEGRITY_MATCH : PAD_INTEGRITY_MISMATCH;
}

int checksum_pad_trusting_record(const std::string& pad_path, std::string_view name_checksum,
                                 std::string& computed) {
    pad_handle pad;
    if (open_pad_file(pad_path, name_checksum, pad) != pad_open::OK) return 1;
    return checksum_pad_trusting_record(pad, computed);
}

int checksum_pad_and_record(const std::string& pad_path, std::string_view name_checksum,
                            std::string& computed) {
    pad_handle pad;
    if (open_pad_file(pad_path, name_checksum, pad) != pad_open::OK) return 1;
    return checksum_pad_and_record(pad, computed);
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
    if (pad_path == nullptr || expected_checksum == nullptr) return PAD_INTEGRITY_NULL_ARGUMENT;
    std::string computed;
    if (checksum_pad_trusting_record(pad_path, expected_checksum, computed) != 0)
        return PAD_INTEGRITY_NOT_COMPUTABLE;
    return computed == expected_checksum ? PAD_INTEGRITY_MATCH : PAD_INTEGRITY_MISMATCH;
}

void record_checksummed_pad(const std::string& pad_path, std::string_view checksum,
                            const struct stat& checksummed) {
    struct stat now {};
    if (::stat(pad_path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return;
    if (!change_times_reliable_at(pad_path)) return;  // the record would never be trusted there
    if (now.st_dev != checksummed.st_dev || now.st_ino != checksummed.st_ino ||
        now.st_size != checksummed.st_size ||
        now.st_mtim.tv_sec != checksummed.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != checksummed.st_mtim.tv_nsec)
        return;
    write_verified_record(checksum, now);
}
