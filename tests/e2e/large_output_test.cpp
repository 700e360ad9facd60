// Large outputs as the system calls show them: few and large writes, and the disk set to work
// on each completed part while the rest is written, so that the closing fsync waits for little.
// The bytes are those a plain write of the whole would give.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::Sandbox;

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t PAD_SIZE = 160 * MIB;
// Not a whole number of any piece, so the last part of every output is a short one.
constexpr std::size_t INPUT_SIZE = 64 * MIB + 4097;
// Writes of 256 KiB on average at the least, and a few small ones for the messages.
constexpr std::uint64_t BYTES_PER_WRITE_AT_LEAST = 256 * 1024;
constexpr std::uint64_t SMALL_WRITES = 16;
// Write-back is started at least once for every this many bytes.
constexpr std::uint64_t WRITE_BACK_STARTED_EVERY = 32 * MIB;

struct traced_call {
    std::string name;
    int fd = -1;
    std::string rest;  // the arguments after the descriptor
};

// The calls strace logged (one "pid name(fd, ...) = result" line each); a call that another
// thread's line interrupted is taken from its first part.
std::vector<traced_call> traced_calls(const std::string& log) {
    std::vector<traced_call> calls;
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string_view line = std::string_view(log).substr(at, end - at);
        const std::size_t name_at = line.find_first_not_of("0123456789 ");
        const std::size_t open = line.find('(');
        if (name_at == std::string_view::npos || open == std::string_view::npos ||
            line[name_at] == '<' || open < name_at)
            continue;
        traced_call call;
        call.name = std::string(line.substr(name_at, open - name_at));
        call.fd = std::atoi(std::string(line.substr(open + 1)).c_str());
        const std::size_t comma = line.find(',', open);
        if (comma != std::string_view::npos) call.rest = std::string(line.substr(comma + 1));
        calls.push_back(call);
    }
    return calls;
}

// otp with args (plain words) under strace, logging the calls that write and flush.
otp_test::run_result traced_run(Sandbox& box, const std::string& args) {
    // The leak checker cannot run under ptrace.
    return box.sh(
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        "strace -f -qq -s 0 -e trace=write,pwrite64,sync_file_range,fsync -o trace "
        "\"$OTP\" " +
        args + " </dev/null");
}

// What a traced run shows of the file it wrote: the descriptor most writes went to.
struct output_calls {
    std::size_t writes = 0;              // write and pwrite64 calls, to any descriptor
    std::size_t write_back_started = 0;  // on the output, before its first fsync
    bool flushed = false;
};

bool is_write(const traced_call& c) {
    return c.name == "write" || c.name == "pwrite64";
}

output_calls calls_of_output(const std::vector<traced_call>& calls) {
    std::map<int, std::size_t> writes_to;
    for (const traced_call& c : calls)
        if (is_write(c)) ++writes_to[c.fd];
    int output = -1;
    std::size_t most = 0;
    output_calls seen;
    for (const auto& [fd, count] : writes_to) {
        if (count > most) output = fd, most = count;
        seen.writes += count;
    }
    for (const traced_call& c : calls) {
        if (c.fd != output) continue;
        if (c.name == "fsync") seen.flushed = true;
        // Started without waiting: the writing goes on meanwhile.
        if (!seen.flushed && c.name == "sync_file_range" &&
            c.rest.find(", SYNC_FILE_RANGE_WRITE") != std::string::npos &&
            c.rest.find("WAIT") == std::string::npos)
            ++seen.write_back_started;
    }
    return seen;
}

// Guards against the old 64 KiB pieces (16 writes per MiB, 4,100 for a 256 MiB file) and
// against outputs whose whole content waited in memory for the closing fsync: the old code
// started no write-back at all.
TEST(LargeOutput, WrittenInLargePiecesWithTheDiskAtWorkMeanwhile) {
    Sandbox box;
    struct traced_case {
        const char* name;
        std::string args;
        std::uint64_t size;  // bytes written
    };
    const auto check = [&](const traced_case& c) {
        SCOPED_TRACE(c.name);
        const auto r = traced_run(box, c.args);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const output_calls seen = calls_of_output(traced_calls(box.read_file("trace")));
        EXPECT_TRUE(seen.flushed);
        EXPECT_LE(seen.writes, c.size / BYTES_PER_WRITE_AT_LEAST + SMALL_WRITES);
        EXPECT_GE(seen.write_back_started, c.size / WRITE_BACK_STARTED_EVERY);
    };
    check({"generation", "-g " + std::to_string(PAD_SIZE), PAD_SIZE});
    const std::string pad = otp_test::only_pad_with_fresh_state(box.pads_dir());
    ASSERT_FALSE(pad.empty());
    const std::string input = otp_test::pad_content(INPUT_SIZE, 3);
    box.write_file("in.bin", input);
    check({"binary encryption", "-f in.bin " + pad.substr(0, 8) + " -o in.otp", INPUT_SIZE});
    check({"binary decryption", "-d in.otp -o out.bin", INPUT_SIZE});
    const auto armored = box.run({"-f", "in.bin", pad.substr(0, 8), "-a", "-o", "in.otp.asc"});
    ASSERT_EQ(armored.exit_code, 0) << armored.out;
    check({"armored decryption", "-d in.otp.asc -o out.txt", INPUT_SIZE});

    // Byte for byte what the pad gives: the binary file at the first offset after the
    // reserved bytes, the armor at the next.
    const std::string pad_bytes = box.read_file(otp_test::pad_file(box, pad));
    const auto opened = otp_test::open_binary_file(box, box.read_file("in.otp"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->offset, 32u);
    EXPECT_TRUE(opened->plaintext == input);
    EXPECT_EQ(box.read_file("in.otp").size(), 58 + INPUT_SIZE);
    EXPECT_TRUE(box.read_file("out.bin") == input);
    EXPECT_TRUE(box.read_file("out.txt") == input);
    EXPECT_TRUE(box.read_file("in.otp.asc") ==
                otp_test::armor_for(pad, pad_bytes, 32 + INPUT_SIZE, input));
}

}  // namespace
