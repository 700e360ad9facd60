// Pad generation.
#include "store/generate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "base/bulk.h"
#include "store/checksum.h"
#include "base/fileio.h"
#include "base/temporary_file.h"
#include "base/atomic_output.h"
#include "store/pad_files.h"
#include "base/session.h"
#include "base/printable.h"
#include "base/size.h"

namespace {

constexpr std::size_t GENERATE_CHUNK = 1024 * 1024;  // divides the progress step
constexpr const char* TEMPORARY_PAD_STEM = "temp_";
constexpr const char* TEMPORARY_PAD_SUFFIX = ".pad";
constexpr std::uint64_t GENERATE_PROGRESS_STEP = 64ULL * 1024 * 1024;

// A pad being written. Anonymous (O_TMPFILE) where the file system allows: it has no name
// until it is complete, so nothing is left behind whatever ends the process. Elsewhere a
// named temporary file "temp_<unguessable>.pad", which later runs tell from the leftovers of
// killed ones by its lock.
struct temporary_pad {
    unique_fd unnamed;
    std::optional<temporary_file> named;

    int descriptor() const { return named ? named->descriptor() : unnamed.get(); }
    // The path the content can be read through.
    std::string read_path() const {
        return named ? named->path() : unnamed_file_path(unnamed.get());
    }
    void discard() {
        unnamed = unique_fd{};
        named.reset();
    }
};

// Exactly the names given below, so a user's own "temp_notes.pad" is never swept.
bool is_temporary_pad_name(std::string_view n) {
    return is_temporary_file_name(n, TEMPORARY_PAD_STEM, TEMPORARY_PAD_SUFFIX);
}

bool create_temporary_pad(temporary_pad& pad, std::string& shown_path) {
    const char* dir = get_current_pads_dir();
    // Also clears what killed runs left where the file system has no unnamed files.
    remove_unlocked_files(dir, is_temporary_pad_name);
    pad.unnamed = create_unnamed_file(dir);
    if (pad.unnamed) return true;
    pad.named.emplace(dir, TEMPORARY_PAD_STEM, TEMPORARY_PAD_SUFFIX);
    if (pad.named->created()) return true;
    shown_path = std::string(dir) + "/temp_*.pad";
    pad.named.reset();
    return false;
}

// Gives the complete pad its final name, never replacing a file there.
int link_pad_into_place(temporary_pad& pad, const std::string& final_path) {
    if (pad.named) return pad.named->rename_to(final_path, false) ? 0 : -1;
    return link_unnamed_file(pad.unnamed.get(), final_path);
}

// Reads exactly size bytes of the random source for the pad bytes at offset. A device is a
// stream that threads may share; a regular file (a test's fixed source) stands for a stream
// and is read at the offset, so the pad holds its bytes in order whatever the threads do.
bool read_random(int fd, bool positional, std::uint8_t* data, std::size_t size,
                 std::uint64_t offset) {
    return positional ? pread_exactly(fd, data, size, offset) : read_exactly(fd, data, size);
}

enum class fill_failure { none, read, write };

// What the threads filling one temporary file share.
struct random_fill {
    int random_fd;
    bool positional;
    int pad_fd;
    shared_progress& progress;
    std::atomic<fill_failure> failure{fill_failure::none};
};

// Fills pad bytes [begin, end) chunk by chunk; stops early once any thread has failed.
void fill_region(random_fill& fill, std::uint64_t begin, std::uint64_t end) {
    page_buffer buffer(GENERATE_CHUNK);
    for (std::uint64_t at = begin; at < end && fill.failure.load() == fill_failure::none;) {
        const auto chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(GENERATE_CHUNK, end - at));
        fill_failure failed = fill_failure::none;
        if (!read_random(fill.random_fd, fill.positional, buffer.data(), chunk, at))
            failed = fill_failure::read;
        else if (!pwrite_all(fill.pad_fd, buffer.data(), chunk, at))
            failed = fill_failure::write;
        if (failed != fill_failure::none) {
            fill_failure expected = fill_failure::none;
            fill.failure.compare_exchange_strong(expected, failed);
            return;
        }
        at += chunk;
        fill.progress.add(chunk);
    }
    // The disk takes the region while the rest is filled, so the closing fsync waits for little.
    if (fill.failure.load() == fill_failure::none)
        start_write_back(fill.pad_fd, begin, end - begin);
}

// Disjoint pieces of whole chunks, taken in turn by the workers.
void fill_regions(random_fill& fill, std::uint64_t size, unsigned workers) {
    const std::uint64_t piece = bulk_piece_size(size, workers, GENERATE_CHUNK);
    const auto pieces = static_cast<std::size_t>((size + piece - 1) / piece);
    run_bulk_pieces(pieces, workers, [&](std::size_t i) {
        fill_region(fill, i * piece, std::min(size, (i + 1) * piece));
    });
}

// Fills the temporary file with size random bytes; prints its own error.
bool fill_from_random(int random_fd, int pad_fd, std::uint64_t size, int display,
                      unsigned workers) {
    struct stat st {};
    const bool positional = ::fstat(random_fd, &st) == 0 && S_ISREG(st.st_mode);
    shared_progress progress(display != 0, size, std::time(nullptr), GENERATE_PROGRESS_STEP);
    if (display) std::fprintf(message_stream(), "Generating pad...\n");
    random_fill fill{random_fd, positional, pad_fd, progress};
    fill_regions(fill, size, workers == 0 ? bulk_worker_count(size) : workers);
    switch (fill.failure.load()) {
        case fill_failure::read:
            std::fprintf(message_stream(), "Error: Failed to read from %s\n", RANDOM_DEVICE_PATH);
            return false;
        case fill_failure::write:
            std::fprintf(message_stream(), "Error: Failed to write to pad file\n");
            return false;
        case fill_failure::none:
            break;
    }
    progress.finish();
    return true;
}

// Random fill into a fresh temporary pad, flushed to disk; false on failure (nothing left).
bool write_random_temporary(temporary_pad& pad, std::uint64_t size, int display,
                            const char* random_device, unsigned workers) {
    unique_fd random_fd(::open(random_device, O_RDONLY | O_CLOEXEC));
    if (!random_fd) {
        std::fprintf(message_stream(), "Error: Cannot open %s\n", RANDOM_DEVICE_PATH);
        return false;
    }
    std::string shown_path;
    if (!create_temporary_pad(pad, shown_path)) {
        std::fprintf(message_stream(), "Error: Cannot create temporary pad file %s\n",
                     printable_text(shown_path).c_str());
        return false;
    }
    // The data reaches the disk before the pad gets its name: after a power loss a named pad
    // always matches its checksum.
    if (!fill_from_random(random_fd.get(), pad.descriptor(), size, display, workers)) {
        pad.discard();
        return false;
    }
    if (::fsync(pad.descriptor()) != 0) {
        std::fprintf(message_stream(), "Error: Failed to write to pad file\n");
        pad.discard();
        return false;
    }
    return true;
}

void print_generation_summary(const pad_file_paths& paths, const std::string& checksum,
                              std::uint64_t size, bool read_only) {
    std::fprintf(message_stream(), "Generated pad: %s (%.2f GB)\n",
                 printable_text(paths.pad_path).c_str(), static_cast<double>(size) / BYTES_PER_GB);
    std::fprintf(message_stream(), "Pad checksum: %s\n", checksum.c_str());
    std::fprintf(message_stream(), "State file: %s\n", printable_text(paths.state_path).c_str());
    if (read_only) std::fprintf(message_stream(), "Pad file set to read-only\n");
    std::fprintf(message_stream(), "Use 'Add entropy' in Pads menu to enhance randomness.\n");
}

}  // namespace

int generate_pad(std::uint64_t size_bytes, int display) {
    return generate_pad(size_bytes, display, RANDOM_DEVICE_PATH);
}

int generate_pad(std::uint64_t size_bytes, int display, const char* random_device) {
    return generate_pad(size_bytes, display, random_device, 0);
}

int generate_pad(std::uint64_t size_bytes, int display, const char* random_device,
                 unsigned workers) {
    if (ensure_pads_directory() != 0) {
        std::fprintf(message_stream(), "Error: Cannot create pads directory\n");
        return 1;
    }
    temporary_pad pad;
    if (!write_random_temporary(pad, size_bytes, display, random_device, workers)) return 1;
    if (display) std::fprintf(message_stream(), "Calculating pad checksum...\n");
    struct stat checksummed {};
    const bool identified = ::fstat(pad.descriptor(), &checksummed) == 0;
    std::string checksum;
    if (calculate_checksum_with_progress(pad.read_path(), checksum, display, size_bytes, workers) !=
        0) {
        std::fprintf(message_stream(), "Error: Cannot calculate pad checksum\n");
        return 1;
    }
    const pad_file_paths paths = get_pad_path(checksum);
    const bool read_only = ::fchmod(pad.descriptor(), 0400) == 0;
    if (link_pad_into_place(pad, paths.pad_path) != 0) {
        std::fprintf(message_stream(), "Error: Cannot rename temporary pad file to final name\n");
        return 1;
    }
    sync_parent_directory(paths.pad_path);
    // The checksum just computed vouches for the pad: its first use need not read it again.
    if (identified) record_checksummed_pad(paths.pad_path, checksum, checksummed);
    if (!read_only) std::fprintf(message_stream(), "Warning: Cannot set pad file to read-only\n");
    if (write_state_offset(checksum, PAD_RESERVED_BYTES) != 0) {
        std::fprintf(message_stream(), "Error: Failed to create state file\n");
        ::unlink(paths.pad_path.c_str());
        return 1;
    }
    create_used_record(checksum);
    print_generation_summary(paths, checksum, size_bytes, read_only);
    return 0;
}
