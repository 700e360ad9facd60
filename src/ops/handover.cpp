/*
 * Splits a pad between two holders by writing a copy of it into another directory and dividing the
 * bytes at the middle: this copy keeps the lower half for sending, the new one starts at the upper
 * half. hand_over_pad finds the pad, runs the checks that need no lock, and passes the
 * handover_job they filled to hand_over_under_lock. Under the lock the pad's use is checked, then
 * its record is narrowed, the copy's state file written and the pad copied, in that order. Steps
 * return 0 to go on and 1 to stop.
 */
#include "ops/handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/atomic_output.h"
#include "base/fileio.h"
#include "base/printable.h"
#include "base/session.h"
#include "base/temporary_file.h"
#include "store/checksum.h"
#include "store/labels.h"
#include "store/pad_files.h"
#include "store/pad_handle.h"
#include "store/pad_list.h"
#include "store/shared_pad.h"

namespace {

constexpr const char* LOCAL_PADS_DIR = "pads";
constexpr std::size_t COPY_CHUNK = 1 << 20;
constexpr mode_t PAD_MODE = 0400;
// Named so that no listing takes them for a pad or a state file.
constexpr const char* TEMP_STEM = ".otp-handover-";

// %lu needs exactly unsigned long, while uint64_t is a different type on some platforms.
unsigned long lu(std::uint64_t n) {
    return static_cast<unsigned long>(n);
}

// Compares device and inode, not text, so a symbolic link or another spelling of the same path
// still matches. A path that cannot be read counts as different.
bool same_directory(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// What one hand-over works with, gathered step by step.
struct handover_job {
    std::string checksum, directory, copy_path, copy_state_path;
    pad_handle pad;  // every byte copied, checked and locked through it
    // Both stay 0 until check_source has run, so whatever computes ranges from them must come
    // after it.
    std::uint64_t size = 0, middle = 0;
};

// Also builds the two target paths that the later steps write to, so it has to run before them.
// stat follows a symbolic link to a directory, whereas lstat below finds any entry under the
// target names, even a dangling link.
int check_destination(handover_job& job) {
    struct stat st {};
    const int error = ::stat(job.directory.c_str(), &st) != 0 ? errno
                      : S_ISDIR(st.st_mode)                   ? 0
                                                              : ENOTDIR;
    if (error != 0) {
        std::fprintf(message_stream(), "Error: Cannot hand over to %s: %s\n",
                     printable_text(job.directory).c_str(), std::strerror(error));
        return 1;
    }
    job.copy_path = job.directory + "/" + job.checksum + ".pad";
    job.copy_state_path = job.directory + "/" + job.checksum + ".state";
    if (::lstat(job.copy_path.c_str(), &st) == 0) {
        std::fprintf(message_stream(), "Error: Directory %s already holds pad %.16s...\n",
                     printable_text(job.directory).c_str(), job.checksum.c_str());
        return 1;
    }
    // A state file there may count bytes beyond the middle as used: it is never replaced.
    if (::lstat(job.copy_state_path.c_str(), &st) == 0) {
        std::fprintf(message_stream(),
                     "Error: Directory %s already holds a state file of pad %.16s...\n",
                     printable_text(job.directory).c_str(), job.checksum.c_str());
        return 1;
    }
    return 0;
}

// The pad must be the one its name says: the copy is checked against the same name.
int check_source(handover_job& job) {
    const pad_open opened = open_pad(job.checksum, job.pad);
    if (opened != pad_open::OK) {
        std::fprintf(message_stream(),
                     opened == pad_open::NOT_REGULAR ? "Error: Not a regular file: %s\n"
                                                     : "Error: Pad file %s not found\n",
                     printable_text(get_pad_path(job.checksum).pad_path).c_str());
        return 1;
    }
    std::string computed;
    if (checksum_pad_trusting_record(job.pad, computed) != 0) {
        std::fprintf(message_stream(), "Error: Cannot calculate pad checksum\n");
        return 1;
    }
    if (computed != job.checksum) {
        std::fprintf(message_stream(),
                     "Error: Pad %s does not match its checksum (content checksum %s)\n",
                     printable_text(job.checksum).c_str(), computed.c_str());
        return 1;
    }
    job.size = job.pad.size();
    job.middle = pad_middle(job.size);
    return 0;
}

// Run before anything is written, so that a label that would be refused stops the hand-over while
// the pad is still whole. The label itself is stored by label_pad, after the copy exists.
int check_label(const handover_job& job, const std::optional<std::string>& label) {
    if (!label) return 0;
    const labels_reading labels = read_labels();
    if (!labels.labels) {
        std::fprintf(message_stream(), "Error: %s\n", labels.error.c_str());
        return 1;
    }
    const std::string refusal =
        label_refusal(*labels.labels, job.checksum, *label, pad_checksums_in_directory());
    if (refusal.empty()) return 0;
    std::fprintf(message_stream(), "%s\n", refusal.c_str());
    return 1;
}

// Under the lock: a pad split once, or used into its upper half, has no half left to give.
int check_splittable(const handover_job& job, const pad_use_lock& lock,
                     const shared_pad_record& record) {
    if (record.handed_over || std::strcmp(sending_range_name(record, job.size), "whole") != 0) {
        std::fprintf(message_stream(),
                     "Error: Pad %s was already handed over; it cannot be split again\n",
                     job.checksum.c_str());
        return 1;
    }
    std::uint64_t next = 0;
    if (read_pad_use_offset(lock, next) != 0) return 1;
    // At the middle already, the copy would start where this one goes on.
    if (next >= job.middle) {
        // With a middle of 500, a next byte of 499 still passes and leaves this copy one byte to
        // send, while 500 is refused.
        std::fprintf(message_stream(),
                     "Error: Pad %s is already used past its middle; it cannot be split\n",
                     job.checksum.c_str());
        return 1;
    }
    return 0;
}

// Returns 1 so that callers can report and fail in one statement. The error number is passed by
// value, so the printing here cannot change it.
int report_write_failure(const std::string& path, int error) {
    std::fprintf(message_stream(), "Error: Cannot write %s: %s\n", printable_text(path).c_str(),
                 std::strerror(error));
    return 1;
}

// The copy's state file: the middle as its next unused byte.
int write_copy_state(const handover_job& job) {
    std::uint8_t record[8];
    // Least significant byte first, whatever the machine's own order: a middle of 0x0201 gives the
    // bytes 01 02 and then six zeros.
    for (int i = 0; i < 8; ++i) record[i] = static_cast<std::uint8_t>(job.middle >> (8 * i));
    temporary_file temp(job.directory.c_str(), TEMP_STEM, ".state.tmp");
    // The first failed step ends the chain, so no later step can overwrite errno before it is
    // reported. The flush comes before the rename, so the final name never stands for contents
    // still waiting to be written.
    const bool written = temp.created() && temp.write_all(record, sizeof record) &&
                         ::fsync(temp.descriptor()) == 0 && temp.close_descriptor() &&
                         temp.rename_to(job.copy_state_path, false);
    if (!written) return report_write_failure(job.copy_state_path, errno);
    // The new name is an entry of the directory, which flushing the file alone does not make
    // durable.
    sync_directory(job.directory.c_str());
    return 0;
}

bool copy_bytes(int from, int to) {
    std::vector<std::uint8_t> buffer(COPY_CHUNK);
    // A read shorter than the buffer marks the end. A pad of exactly 1 MiB fills the first read,
    // so a second one at offset 1048576 returns 0 bytes, writes nothing and ends the loop.
    for (std::uint64_t at = 0;;) {
        const read_result r = pread_fully(from, buffer.data(), buffer.size(), at);
        if (r.failed) return false;
        if (r.count > 0 && !write_all(to, buffer.data(), r.count)) return false;
        if (r.count < buffer.size()) return true;
        at += r.count;
    }
}

// The pad's bytes into a new file beside the copy's name, checked, then named: the copy never
// appears incomplete, nor in place of a file already there.
int write_copy(const handover_job& job) {
    temporary_file temp(job.directory.c_str(), TEMP_STEM, ".tmp");
    if (!temp.created()) return report_write_failure(job.copy_path, errno);
    // The read-only mode is set through the open descriptor before the rename, so the pad never
    // stands under its final name with other permissions.
    if (!copy_bytes(job.pad.fd.get(), temp.descriptor()) ||
        ::fchmod(temp.descriptor(), PAD_MODE) != 0 || ::fsync(temp.descriptor()) != 0 ||
        !temp.close_descriptor())
        return report_write_failure(job.copy_path, errno);
    std::string copied;
    // Reads the written file back by its path, so this checks what arrived in the destination and
    // not just what was read from the source.
    if (calculate_checksum(temp.path(), copied) != 0 || copied != job.checksum) {
        std::fprintf(message_stream(),
                     "Error: The copy written to %s does not match pad %.16s...\n",
                     printable_text(job.directory).c_str(), job.checksum.c_str());
        return 1;
    }
    if (!temp.rename_to(job.copy_path, false)) return report_write_failure(job.copy_path, errno);
    sync_directory(job.directory.c_str());
    return 0;
}

// This copy's range ends at the middle before any copy exists; when no copy came of it, the
// record goes back to what it was.
int split_and_copy(const handover_job& job, const pad_use_lock& lock, shared_pad_record record) {
    const shared_pad_record before = record;
    record.sending_range = byte_range{PAD_RESERVED_BYTES, job.middle};
    record.handed_over = true;
    // Stored before anything is written to the destination. If the program dies right after this,
    // the upper half is lost to this copy, but in the reverse order both copies could send from
    // the same bytes.
    if (store_shared_pad_record(lock, record, record_durability::DIRECTORY_FLUSHED,
                                message_stream()) != 0)
        return 1;
    // The state file goes first, so that a pad copy under its final name already has its starting
    // point beside it.
    if (write_copy_state(job) == 0 && write_copy(job) == 0) return 0;
    struct stat st {};
    // The copy's name decides, not which step failed: once something stands there, the upper half
    // may be in use elsewhere, so the narrowed record and the state file both stay. The result is
    // 1 either way.
    if (::lstat(job.copy_path.c_str(), &st) != 0) {
        ::unlink(job.copy_state_path.c_str());
        store_shared_pad_record(lock, before, record_durability::DIRECTORY_FLUSHED,
                                message_stream());
    }
    return 1;
}

// Ranges print with inclusive ends, hence the - 1: a pad of 1000 bytes with its middle at 500
// shows 32 to 499 and 500 to 999. The 32 is fixed text, while the stored range starts at
// PAD_RESERVED_BYTES, so the two must be changed together.
void print_handed_over(const handover_job& job) {
    std::fprintf(message_stream(), "✓ Copy written: %s\n", printable_text(job.copy_path).c_str());
    std::fprintf(message_stream(),
                 "✓ Its state file starts it at byte %lu, the middle of the pad\n", lu(job.middle));
    std::fprintf(message_stream(),
                 "This copy sends from bytes 32 to %lu (lower half), the copy handed over from "
                 "bytes %lu to %lu (upper half).\n",
                 lu(job.middle - 1), lu(job.middle), lu(job.size - 1));
}

// The lock is held until this returns, so the offset that check_splittable reads still holds when
// split_and_copy stores the narrowed range.
int hand_over_under_lock(const handover_job& job) {
    auto lock = lock_pad_for_use(job.pad);
    if (!lock) return 1;
    // Changed since it was checked: the copy would not be the pad the partner's name says.
    if (!pad_unchanged_since_open(job.pad)) {
        std::fprintf(message_stream(), "Error: Pad %s changed while it was handed over\n",
                     job.checksum.c_str());
        return 1;
    }
    auto record = load_shared_pad_record(*lock, job.size, message_stream());
    if (!record || check_splittable(job, *lock, *record) != 0) return 1;
    std::fprintf(message_stream(), "Handing over a copy of pad %.16s... to %s\n",
                 job.checksum.c_str(), printable_text(job.directory).c_str());
    if (split_and_copy(job, *lock, *record) != 0) return 1;
    print_handed_over(job);
    return 0;
}

}  // namespace

// Switches the pads directory for the object's lifetime, and only when the destination is the pads
// directory in use and that is not the local one. Otherwise source and destination would be the
// same directory.
pads_directory_for_handover::pads_directory_for_handover(const std::string& destination)
    : saved_(get_current_pads_dir()) {
    // A copy goes onto the drive from this user's own pads, which the drive hides.
    if (!default_handover_directory().empty() && same_directory(destination, saved_))
        set_current_pads_dir(LOCAL_PADS_DIR);
}

// Puts the earlier directory back on every way out of hand_over_pad, early returns included.
pads_directory_for_handover::~pads_directory_for_handover() {
    set_current_pads_dir(saved_.c_str());
}

// An empty result means there is no default, because the local directory is already in use. The
// names are compared as text. While pads_directory_for_handover has switched to the local
// directory, this returns empty too.
std::string default_handover_directory() {
    const std::string current = get_current_pads_dir();
    return current == LOCAL_PADS_DIR ? std::string() : current;
}

int hand_over_pad(const char* pad_reference, const std::string& directory,
                  const std::optional<std::string>& label) {
    // Must stand before the lookup, so that the reference is resolved in the directory the pad is
    // copied from.
    const pads_directory_for_handover pads_dir(directory);
    handover_job job;
    job.directory = directory;
    auto found = find_pad_by_prefix(pad_reference);
    if (!found) return 1;
    job.checksum = *found;
    if (check_destination(job) != 0 || check_label(job, label) != 0 || check_source(job) != 0)
        return 1;
    if (hand_over_under_lock(job) != 0) return 1;
    // The label comes last, so a failure here returns 1 although the copy is written and the split
    // stays in force.
    return label ? label_pad(job.checksum, *label) : 0;
}

// Gathers the checksums afresh instead of reusing those from check_label. As the last step of
// hand_over_pad it still runs with the source pads directory selected.
int label_pad(const std::string& checksum, const std::string& label) {
    if (set_pad_label(checksum, label, pad_checksums_in_directory()) != 0) return 1;
    std::fprintf(message_stream(), "Pad %.16s... is labelled '%s'\n", checksum.c_str(),
                 printable_text(label).c_str());
    return 0;
}
