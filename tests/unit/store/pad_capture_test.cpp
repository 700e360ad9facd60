// A full checksum pass keeps the pad bytes its caller asked for, copied from the pieces that
// the threads read: exactly the file's bytes at those offsets, wherever the range falls.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/bulk.h"
#include "reference.h"
#include "sandbox.h"
#include "store/checksum.h"
#include "store/pad_handle.h"
#include "store/verified_record.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    return data;
}

struct PadCapture : testing::Test {
    otp_test::Sandbox box;
    bytes data;
    std::string path, checksum;

    void make_pad(std::size_t size) {
        data = random_bytes(size, size);
        const std::string text(data.begin(), data.end());
        box.write_file("pad", text);
        path = box.resolve("pad").string();
        checksum = otp_test::reference_checksum(text);
    }
    // One full pass keeping length bytes from start; the pass's checksum must be right.
    void pass(pad_capture& capture, std::uint64_t start, std::uint64_t length) {
        pad_handle pad;
        ASSERT_EQ(open_pad_file(path, checksum, pad), pad_open::OK);
        capture.length = length;
        capture.start_at = [start] { return start; };
        remove_verified_record(checksum);  // so the pass runs
        std::string computed;
        ASSERT_EQ(checksum_pad_trusting_record(pad, computed, capture), 0);
        EXPECT_EQ(computed, checksum);
    }
    void keeps_exact_bytes(std::size_t pad_size);
    bytes file_bytes(std::uint64_t start, std::uint64_t length) const {
        const std::uint64_t end = std::min<std::uint64_t>(data.size(), start + length);
        return bytes(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(end));
    }
};

bytes as_bytes(std::span<const std::uint8_t> s) {
    return bytes(s.begin(), s.end());
}

// Guards against keeping bytes from the wrong place of a piece or of a read: the pass reads
// the file in pieces on several threads, each in 256 KiB reads, and the kept range is put
// together from whichever reads cover it; a range past the file's end is cut there.
TEST_F(PadCapture, KeepsExactlyTheFileBytesAroundPiecesReadsAndTheEnd) {
    // One thread taking four pieces in turn; two or more threads at once.
    for (const std::size_t pad_size : {std::size_t{1 << 20} + 4097, std::size_t{40 << 20} + 123}) {
        SCOPED_TRACE(pad_size);
        keeps_exact_bytes(pad_size);
    }
}

void PadCapture::keeps_exact_bytes(std::size_t pad_size) {
    make_pad(pad_size);
    const std::uint64_t size = data.size();
    const std::uint64_t piece = bulk_piece_size(size, bulk_worker_count(size), 4096);
    const std::uint64_t read_chunk = 256 * 1024;
    ASSERT_LT(piece, size / 2);  // several pieces, so their boundaries are crossed below
    struct range_case {
        const char* what;
        std::uint64_t start, length;
    };
    const range_case cases[] = {
        {"the first usable bytes", 32, 4127},
        {"across a piece boundary", piece - 2000, 4127},
        {"ending on a piece boundary", piece - 4127, 4127},
        {"starting on a piece boundary", piece, 4127},
        {"across a read inside a piece", read_chunk - 10, 4127},
        {"across several pieces", 100, 3 * piece},
        {"up to the pad's last byte", size - 4127, 4127},
        {"cut at the pad's end", size - 100, 4127},
        {"the last byte alone", size - 1, 1},
        {"the reserved area", 0, 32},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        pad_capture capture;
        pass(capture, c.start, c.length);
        ASSERT_TRUE(capture.bytes.has_value());
        EXPECT_EQ(capture.start, c.start);
        const bytes expected = file_bytes(c.start, c.length);
        EXPECT_EQ(as_bytes(kept_pad_bytes(capture, c.start, c.length)), expected);
        // A part of it is found by its own offset, never by its place in the buffer.
        if (expected.size() > 10) {
            EXPECT_EQ(as_bytes(kept_pad_bytes(capture, c.start + 7, 3)), file_bytes(c.start + 7, 3));
        }
        EXPECT_TRUE(kept_pad_bytes(capture, c.start + expected.size(), 1).empty());
        if (c.start > 0) {
            EXPECT_TRUE(kept_pad_bytes(capture, c.start - 1, 2).empty());
        }
    }
}

TEST_F(PadCapture, NothingIsKeptFromPastTheEndOrWhenNothingIsAsked) {
    make_pad(64 * 1024);
    pad_capture past;
    pass(past, data.size(), 4127);
    EXPECT_FALSE(past.bytes.has_value());
    EXPECT_TRUE(kept_pad_bytes(past, data.size(), 1).empty());

    pad_capture none;
    bool asked = false;
    pad_handle pad;
    ASSERT_EQ(open_pad_file(path, checksum, pad), pad_open::OK);
    none.start_at = [&asked] {
        asked = true;
        return std::uint64_t{32};
    };
    remove_verified_record(checksum);
    std::string computed;
    ASSERT_EQ(checksum_pad_trusting_record(pad, computed, none), 0);  // length 0
    EXPECT_FALSE(asked);
    EXPECT_FALSE(none.bytes.has_value());
}

// Guards against the cost landing on every message: where the verified record vouches for
// the pad, nothing is read, and the offset is not even looked up.
TEST_F(PadCapture, ATrustedRecordReadsNothingAndAsksForNoOffset) {
    make_pad(64 * 1024);
    if (!change_times_reliable_at(path)) GTEST_SKIP() << "records are not kept on this file system";
    pad_handle pad;
    ASSERT_EQ(open_pad_file(path, checksum, pad), pad_open::OK);
    std::string computed;
    ASSERT_EQ(checksum_pad_and_record(pad, computed), 0);  // writes the record
    bool asked = false;
    pad_capture capture;
    capture.length = 4127;
    capture.start_at = [&asked] {
        asked = true;
        return std::uint64_t{32};
    };
    computed.clear();
    ASSERT_EQ(checksum_pad_trusting_record(pad, computed, capture), 0);
    EXPECT_EQ(computed, checksum);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(capture.bytes.has_value());
}

}  // namespace
