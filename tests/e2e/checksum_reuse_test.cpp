// A pad whose content must be read in full before a message (no verified record, or one that
// no longer matches) gives the message its pad bytes from that pass: the same output as with
// a matching record, each of those bytes read from the pad once, and the bytes of the offset
// the lock decides, also when another run moved it after the pass.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/bulk.h"
#include "store/pad_handle.h"
#include "pad_fixture.h"
#include "sandbox.h"
#include "stopped_run.h"

namespace {

namespace fs = std::filesystem;
using otp_test::SandboxPad;

constexpr std::uint64_t MIB = 1 << 20;
constexpr std::size_t PAD_SIZE = 16 * MIB;
constexpr std::uint64_t TAG_KEY = 32;

void set_authentication(const otp_test::Sandbox& box, bool on) {
    box.write_file(box.home / ".otp" / "otp.conf",
                   otp_test::preferences_text(std::nullopt) + (on ? "authentication=yes\n" : ""));
}

// Moves the pad's change time, so its verified record no longer vouches for it.
void touch(const SandboxPad& p) {
    const fs::path pad = otp_test::pad_file(p.box, p.checksum);
    ASSERT_EQ(::utimensat(AT_FDCWD, pad.c_str(), nullptr, 0), 0);
}

std::string with_pad(std::string command, const SandboxPad& p) {
    for (std::size_t at; (at = command.find("PAD")) != std::string::npos;)
        command.replace(at, 3, p.prefix());
    return command;
}

// The four pieces the full checksum of a 16 MiB pad is cut into meet at these offsets.
std::uint64_t piece_boundary() {
    return bulk_piece_size(PAD_SIZE, bulk_worker_count(PAD_SIZE), 4096);
}

struct output_case {
    const char* what;
    std::string command;  // "PAD" stands for the pad's prefix
    std::string output;   // the output file, or empty for standard output
    std::uint64_t offset;
    bool tagged;
};

std::vector<output_case> output_cases() {
    const std::uint64_t piece = piece_boundary();
    const std::uint64_t near_end = PAD_SIZE - (200 * 1024 + TAG_KEY);
    return {
        {"text on the command line", "\"$OTP\" -e PAD 'hello there'", "", 100, false},
        {"tagged text across a piece boundary", "\"$OTP\" -e PAD 'across the pieces'", "",
         piece - 20, true},
        {"text from standard input", "printf 'from a pipe\\n' | \"$OTP\" -e PAD", "", piece + 1000,
         false},
        {"tagged binary file", "\"$OTP\" -f small.bin PAD -o out.otp", "out.otp", piece + 8192,
         true},
        {"armored file of several chunks", "\"$OTP\" -f mid.bin PAD -a -o out.asc", "out.asc",
         piece + 300000, false},
        {"tagged armored file into a pipe, in two passes",
         "rm -f fifo out.asc; mkfifo fifo && { cat fifo > out.asc & } && \"$OTP\" -f mid.bin "
         "PAD -a -o fifo; s=$?; wait; exit $s",
         "out.asc", 2 * piece - MIB, true},
        {"tagged file of the most pad bytes kept", "\"$OTP\" -f bound.bin PAD -o out.otp",
         "out.otp", 3 * piece - MIB, true},
        {"tagged file larger than what the pass keeps", "\"$OTP\" -f large.bin PAD -o out.otp",
         "out.otp", 2 * piece - 7, true},
        {"tagged file whose key is the pad's last bytes",
         "\"$OTP\" -f file200k.bin PAD -o out.otp", "out.otp", near_end, true},
    };
}

void write_inputs(const otp_test::Sandbox& box) {
    box.write_file("small.bin", otp_test::pad_content(100 * 1024, 3));
    box.write_file("mid.bin", otp_test::pad_content(MIB + MIB / 2 + 5, 6));
    // With its tag's key, as many pad bytes as a pass keeps at most.
    box.write_file("bound.bin", otp_test::pad_content(2 * MIB - TAG_KEY, 7));
    box.write_file("large.bin", otp_test::pad_content(4 * MIB + MIB / 2, 4));
    box.write_file("file200k.bin", otp_test::pad_content(200 * 1024, 5));
}

// Where the message of a case starts in the pad, read back from its armor or header.
std::optional<std::uint64_t> message_offset(const otp_test::Sandbox& box, const output_case& c,
                                            const otp_test::run_result& r) {
    const std::string shown = c.output.empty() ? r.out : box.read_file(c.output);
    if (c.output.ends_with(".otp")) {
        const auto opened = otp_test::open_binary_file(box, shown);
        if (!opened) return std::nullopt;
        return opened->offset;
    }
    std::smatch m;
    if (!std::regex_search(shown, m, std::regex("\nPad-Offset: ([0-9]+)\n"))) return std::nullopt;
    return std::stoull(m[1]);
}

// Guards against the pad bytes of the full checksum standing in for the wrong ones: a pad with
// a matching record (read under the lock) and one without (kept from the pass) give the same
// output, messages and state, for texts and files, tagged or not, at piece boundaries of the
// pass, at the pad's end, and for a file larger than what the pass keeps.
TEST(ChecksumReuse, PadWithoutMatchingRecordEncryptsAsOneWithIt) {
    SandboxPad trusted(PAD_SIZE, 11), checked(PAD_SIZE, 11);
    ASSERT_EQ(trusted.checksum, checked.checksum);
    write_inputs(trusted.box);
    write_inputs(checked.box);
    // The first run reads the pad in full and leaves its record for the runs after it.
    ASSERT_EQ(trusted.box.run({"-e", trusted.prefix(), "warm"}).exit_code, 0);
    for (const output_case& c : output_cases()) {
        SCOPED_TRACE(c.what);
        for (SandboxPad* p : {&trusted, &checked}) {
            set_authentication(p->box, c.tagged);
            // The state file alone says where the message starts.
            fs::remove_all(p->box.home / ".otp" / "used");
            otp_test::write_all(otp_test::state_file(p->box, p->checksum),
                                otp_test::state_record(c.offset));
        }
        touch(checked);
        const otp_test::run_result a = trusted.box.sh(with_pad(c.command, trusted));
        const otp_test::run_result b = checked.box.sh(with_pad(c.command, checked));
        ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
        EXPECT_EQ(b.exit_code, 0) << b.err;
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.err, a.err);
        if (!c.output.empty()) {
            EXPECT_EQ(checked.box.read_file(c.output), trusted.box.read_file(c.output));
        }
        EXPECT_EQ(otp_test::state_offset(checked.box, checked.checksum),
                  otp_test::state_offset(trusted.box, trusted.checksum));
        EXPECT_EQ(message_offset(checked.box, c, b), c.offset);
    }
}

// One read of the pad file: where it began and how much it got.
struct pad_read {
    std::uint64_t start = 0, length = 0;
};

// The pad reads in a log of `strace -f -s 0 -e trace=pread64,read,lseek` on the pad alone;
// plain reads start where the last seek left the descriptor.
std::vector<pad_read> pad_reads(const std::string& log) {
    static const std::regex name(R"(^[0-9]+ +(<\.\.\. )?([a-z0-9]+)[( ])");
    static const std::regex pread(R"(, ([0-9]+), ([0-9]+)\) += ([0-9]+)$)");
    static const std::regex read(R"(, ([0-9]+)\) += ([0-9]+)$)");
    static const std::regex seek(R"(, ([0-9]+), SEEK_SET\) += ([0-9]+)$)");
    std::vector<pad_read> reads;
    std::uint64_t position = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch call, m;
        if (line.find("<unfinished") != std::string::npos ||
            !std::regex_search(line, call, name))
            continue;
        if (call[2] == "pread64" && std::regex_search(line, m, pread)) {
            reads.push_back({std::stoull(m[2]), std::stoull(m[3])});
        } else if (call[2] == "read" && std::regex_search(line, m, read)) {
            reads.push_back({position, std::stoull(m[2])});
            position += std::stoull(m[2]);
        } else if (call[2] == "lseek" && std::regex_search(line, m, seek)) {
            position = std::stoull(m[2]);
        }
    }
    return reads;
}

// How many bytes of [start, start + length) the reads got, counting each time one was read.
std::uint64_t bytes_read_of(const std::vector<pad_read>& reads, std::uint64_t start,
                            std::uint64_t length) {
    std::uint64_t total = 0;
    for (const pad_read& r : reads) {
        const std::uint64_t from = std::max(r.start, start);
        const std::uint64_t to = std::min(r.start + r.length, start + length);
        if (from < to) total += to - from;
    }
    return total;
}

std::uint64_t bytes_read(const std::vector<pad_read>& reads) {
    std::uint64_t total = 0;
    for (const pad_read& r : reads) total += r.length;
    return total;
}

struct read_case {
    const char* what;
    std::string command;  // "TRACE" stands for otp under strace, "PAD" for the pad's prefix
    std::uint64_t message_bytes;  // the pad bytes the message takes, its tag's key among them
    bool tagged;
    bool record_matches;
};

// Guards against reading the message's pad bytes a second time: after a full checksum the
// old code read them again under the lock (twice more for an armored file written to a pipe,
// whose tag is computed in a pass of its own). Each of them is now read from the pad once,
// by the checksum, just as a pad with a matching record reads them once, under the lock.
TEST(ChecksumReuse, MessagePadBytesAreReadFromThePadOnce) {
    SandboxPad p(PAD_SIZE, 12);
    write_inputs(p.box);
    const fs::path pad = fs::canonical(otp_test::pad_file(p.box, p.checksum));
    const std::string trace =
        "/usr/bin/strace -f -qq -s 0 -o trace.log -P '" + pad.string() +
        "' -e trace=pread64,read,lseek \"$OTP\"";
    // The leak checker cannot run under ptrace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    p.box.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
    const std::uint64_t small = 100 * 1024, mid = MIB + MIB / 2 + 5;
    const read_case cases[] = {
        {"text, with a matching record", "TRACE -e PAD 'hello there'", 11, false, true},
        {"text on the command line", "TRACE -e PAD 'hello there'", 11, false, false},
        {"tagged text from standard input", "printf 'from a pipe' | TRACE -e PAD", 11 + TAG_KEY,
         true, false},
        {"tagged binary file", "TRACE -f small.bin PAD -o out.otp", small + TAG_KEY, true,
         false},
        {"tagged armored file", "TRACE -f mid.bin PAD -a -o out.asc", mid + TAG_KEY, true, false},
        {"tagged armored file into a pipe",
         "rm -f fifo; mkfifo fifo && { cat fifo > out.asc & } && TRACE -f mid.bin PAD -a -o "
         "fifo; s=$?; wait; exit $s",
         mid + TAG_KEY, true, false},
        {"tagged file of the most pad bytes kept", "TRACE -f bound.bin PAD -o out.otp", 2 * MIB,
         true, false},
    };
    const bool records_kept = change_times_reliable_at(pad.string());
    std::uint64_t offset = 32;
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_authentication(p.box, c.tagged);
        if (c.record_matches) {
            ASSERT_EQ(p.box.run({"-e", p.prefix(), "warm"}).exit_code, 0);  // leaves the record
            offset += 4;
        } else {
            touch(p);
        }
        std::string command = with_pad(c.command, p);
        command.replace(command.find("TRACE"), 5, trace);
        const otp_test::run_result r = p.box.sh(command);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::vector<pad_read> reads = pad_reads(p.box.read_file("trace.log"));
        EXPECT_EQ(bytes_read_of(reads, offset, c.message_bytes), c.message_bytes);
        // The full checksum ran where no record vouched for the pad.
        if (!c.record_matches) {
            EXPECT_GE(bytes_read(reads), PAD_SIZE);
        } else if (records_kept) {
            EXPECT_LT(bytes_read(reads), PAD_SIZE);
        }
        offset += c.message_bytes;
        ASSERT_EQ(otp_test::state_offset(p.box, p.checksum), offset);
    }
}

struct moved_case {
    const char* what;
    std::vector<std::string> args;  // "PAD" stands for the pad's prefix
    std::uint64_t moved_to;
    bool tagged;
};

// Guards against taking kept bytes for a different offset: the pass keeps the bytes from
// where the next message would start, and another run may take bytes before this one has the
// lock. Stopped at its first lock of the pad, after the pass, the run finds the offset moved
// (as another run would leave it), far or by a byte, and must read the bytes there: the
// message opens with the pad at the new offset, its tag's key the pad bytes after its own.
TEST(ChecksumReuse, OffsetMovedAfterThePassTakesTheBytesAtTheNewOffset) {
    const std::string text = "moved on";
    const moved_case cases[] = {
        {"text, moved far", {"-e", "PAD", text}, 32 + 5000, false},
        {"tagged text, moved by a byte", {"-e", "PAD", text}, 33, true},
        {"tagged file, moved by ten bytes", {"-f", "small.bin", "PAD", "-o", "out.otp"}, 42,
         true},
    };
    for (const moved_case& c : cases) {
        SCOPED_TRACE(c.what);
        SandboxPad p(PAD_SIZE, 13);
        write_inputs(p.box);
        set_authentication(p.box, c.tagged);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "PAD" ? p.prefix() : a);
        const fs::path pad = fs::canonical(otp_test::pad_file(p.box, p.checksum));
        otp_test::StoppedRun run(p.box, "flock", pad, 1, args);
        ASSERT_TRUE(run.stopped());
        otp_test::write_all(otp_test::state_file(p.box, p.checksum),
                            otp_test::state_record(c.moved_to));
        const otp_test::run_result r = run.finish();
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        if (c.args[0] == "-e") {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nPad-Offset: ([0-9]+)\n")));
            EXPECT_EQ(std::stoull(m[1]), c.moved_to);
            const otp_test::run_result back = p.box.run({"-d"}, r.out);
            EXPECT_EQ(back.exit_code, 0) << back.err;
            EXPECT_EQ(back.out, text + "\n");
            EXPECT_EQ(otp_test::state_offset(p.box, p.checksum),
                      c.moved_to + text.size() + (c.tagged ? TAG_KEY : 0));
        } else {
            const auto opened = otp_test::open_binary_file(p.box, p.box.read_file("out.otp"));
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(opened->offset, c.moved_to);
            // Its tag, keyed with the pad bytes after the file's own, holds too.
            const otp_test::run_result back = p.box.run({"-d", "out.otp", "-o", "back.bin"});
            EXPECT_EQ(back.exit_code, 0) << back.err;
            EXPECT_EQ(p.box.read_file("back.bin"), p.box.read_file("small.bin"));
        }
    }
}

}  // namespace
