/*
 * Sets up pads, state files, preferences and standard input for tests, and decodes what the
 * program produced. One fixture works in-process on a temporary home and pads directory and
 * restores the process state afterwards; the sandbox helpers do the same kind of work on a
 * Sandbox's directories. Pads are named by checksum, with the used offset in a neighbouring
 * eight-byte little-endian state file. The armor and binary readers find the pad through the
 * checksum in the message and undo the XOR at the stored offset.
 */
#include "pad_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pad_checks.h"
#include "private_home.h"
#include "reference.h"
#include "base/session.h"
#include "base/fileio.h"
#include "store/preferences.h"

namespace otp_test {

namespace fs = std::filesystem;

std::string checksum_of(const std::string& start, char fill) {
    // Fills up to 64 characters: "ab" with '0' gives "ab" and 62 zeros. A start longer than 64
    // would wrap the unsigned count.
    return start + std::string(64 - start.size(), fill);
}

std::string state_record(std::uint64_t offset) {
    return little_endian(offset, 8);
}

std::string little_endian(std::uint64_t value, int count) {
    std::string out;
    // Lowest byte first: 0x0102 with count 4 gives 02 01 00 00. Count must not exceed 8, since a
    // shift by 64 bits or more is undefined.
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    // Each pair of digits becomes one byte, so "0aff" gives 0a ff; std::stoi throws when a pair
    // does not start with a number.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string pattern(std::size_t n, unsigned mul, unsigned add) {
    std::string b(n, '\0');
    // With mul 7 and add 3 the bytes run 3, 10, 17 and so on, modulo 256.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * mul + add) & 0xff);
    return b;
}

std::string xored(std::string a, const std::string& b) {
    // The result has the length of a, so b must be at least as long.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i]);
    return a;
}

std::pair<int, std::string> captured(const std::function<int()>& call) {
    testing::internal::CaptureStdout();
    const int result = call();
    // The capture works on the file descriptor, so text still in the stdio buffer has to be pushed
    // out to be part of it.
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout()};
}

std::pair<int, std::string> run_in_child(const std::function<bool()>& setup,
                                         const std::function<int()>& call, int setup_failed) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {-1, "pipe failed"};
    // Text still buffered here would be copied into the child by fork and flushed there a second
    // time, into the captured output.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        if (!setup()) _exit(setup_failed);
        dup2(pipe_fds[1], STDOUT_FILENO);
        const int result = call();
        std::fflush(stdout);
        // _exit skips the exit handlers and static destructors inherited from the test process.
        // Only the low eight bits of result reach the parent, so 256 would arrive as 0.
        _exit(result);
    }
    // The parent's copy of the write end must go, or the read loop below would never see end of
    // file.
    close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    // The pipe is drained before waitpid: a child with more output than the pipe holds would
    // otherwise block while the parent waits for it.
    for (ssize_t got; (got = read(pipe_fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and yields -1, along with whatever it had
    // written.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string preferences_text(const std::optional<std::string>& default_pad) {
    return PREFERENCES_HEADER + (default_pad ? "default_pad=" + *default_pad + "\n" : "");
}

namespace {

// The fixture's home is also the real user's while a test runs; one fixture runs at a time.
std::unique_ptr<HomeCover> fixture_home_cover;

}  // namespace

void PadDirFixture::SetUp() {
    char tmpl[] = "/tmp/otp_pads_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Resolves symbolic links in the temporary path, so that root agrees with what the current
    // directory reports after the change below.
    root = fs::canonical(tmpl);
    home = root / "home";
    pads = root / "pads";
    fs::create_directories(home);
    fs::create_directories(pads);
    // Stays empty when HOME was not set, which tells TearDown to unset it instead of restoring a
    // value.
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    setenv("HOME", home.c_str(), 1);
    fixture_home_cover = std::make_unique<HomeCover>(home);
    saved_cwd_ = fs::current_path();
    fs::current_path(root);
    // A relative name; it means this fixture's pads directory only because the working directory
    // was just moved to root.
    set_current_pads_dir("pads");
    set_default_pad_path(nullptr);
}

void PadDirFixture::TearDown() {
    set_default_pad_path(nullptr);
    // The cover is released while the home directory it was given still exists; root is removed
    // last, after the working directory has left it too.
    fixture_home_cover.reset();
    set_current_pads_dir("pads");
    fs::current_path(saved_cwd_);
    if (saved_home_)
        setenv("HOME", saved_home_->c_str(), 1);
    else
        unsetenv("HOME");
    // feed_stdin may have left stdin on a file under root; this detaches it, so the next test
    // cannot read leftover input.
    if (!std::freopen("/dev/null", "r", stdin)) ADD_FAILURE() << "cannot reopen stdin on /dev/null";
    fs::remove_all(root);
}

void PadDirFixture::add_pad(const std::string& checksum, std::uint64_t size,
                            std::optional<std::uint64_t> offset) const {
    // The content is just the letter p repeated, so the checksum given is only a name and need not
    // match it; add_true_pad makes pads whose name does match. Without an offset no state file is
    // written.
    std::ofstream(pads / (checksum + ".pad"), std::ios::binary) << std::string(size, 'p');
    if (!offset) return;
    std::ofstream(pads / (checksum + ".state"), std::ios::binary) << state_record(*offset);
}

std::string PadDirFixture::add_true_pad(std::uint64_t size,
                                        std::optional<std::uint64_t> offset) const {
    const fs::path staging = pads / "staging";
    const std::string content(size, 'p');
    std::ofstream(staging, std::ios::binary) << content;
    const std::string checksum = reference_checksum(content);
    if (checksum.empty()) throw std::runtime_error("a pad holds at least 32 bytes");
    // Content depends on size alone, so a second pad of the same size gets the same name and
    // replaces the first.
    fs::rename(staging, pads / (checksum + ".pad"));
    if (offset)
        std::ofstream(pads / (checksum + ".state"), std::ios::binary) << state_record(*offset);
    return checksum;
}

void PadDirFixture::add_file(const std::string& name, const std::string& content) const {
    std::ofstream(pads / name, std::ios::binary) << content;
}

std::vector<std::string> PadDirFixture::listed_order(const std::vector<std::string>& names) const {
    std::vector<std::string> order;
    // The order comes from the directory, not from names; a name that is not on disk is left out.
    for (const std::string& listed : listing_order(pads))
        if (std::find(names.begin(), names.end(), listed) != names.end()) order.push_back(listed);
    return order;
}

void PadDirFixture::feed_stdin(const std::string& text) const {
    const fs::path file = root / "stdin.txt";
    std::ofstream(file, std::ios::binary) << text;
    // Reopening also discards input that stdio had buffered from the previous source, so reading
    // starts at the first byte of text.
    ASSERT_NE(std::freopen(file.c_str(), "r", stdin), nullptr);
}

std::string PadDirFixture::rest_of_stdin() {
    std::string rest;
    // Reads through stdio, so bytes already buffered but not consumed are included. The int keeps
    // byte 0xff distinct from EOF.
    for (int c; (c = std::getchar()) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
}

void SandboxPadsFixture::SetUp() {
    // With create_ false the directory stays absent, for tests of a missing pads directory.
    if (create_) fs::create_directories(box.pads_dir());
    set_current_pads_dir(box.pads_dir().c_str());
}

void SandboxPadsFixture::TearDown() {
    // The session state as the program starts, whatever the test set.
    set_current_pads_dir("pads");
    set_terminal_dimensions(80, 24);
    set_interactive_mode(0);
}

std::vector<std::string> SandboxPadsFixture::entries() const {
    return directory_entries(box.pads_dir());
}

// Pads for the built program, in a Sandbox.
std::string pad_content(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // An xorshift generator, repeatable for a given seed, so a shorter pad is a prefix of a longer
    // one with the same seed. A state of zero would stay zero through every step; adding 1 keeps
    // seed 0 clear of that.
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

fs::path pad_file(const Sandbox& box, const std::string& checksum) {
    return box.pads_dir() / (checksum + ".pad");
}

fs::path state_file(const Sandbox& box, const std::string& checksum) {
    return box.pads_dir() / (checksum + ".state");
}

std::string add_pad(const Sandbox& box, std::string_view content,
                    std::optional<std::uint64_t> offset) {
    const fs::path staging = box.root / "pad.staging";
    write_all(staging, content);
    const std::string checksum = reference_checksum(content);
    if (checksum.empty()) throw std::runtime_error("a pad holds at least 32 bytes");
    fs::create_directories(box.pads_dir());
    // The pad appears under its final name with its content complete. It becomes read-only only
    // afterwards, giving the mode 0400 that pads_with_fresh_state expects.
    fs::rename(staging, pad_file(box, checksum));
    fs::permissions(pad_file(box, checksum), fs::perms::owner_read);
    if (offset) write_all(state_file(box, checksum), state_record(*offset));
    return checksum;
}

std::optional<std::uint64_t> state_offset(const Sandbox& box, const std::string& checksum) {
    const fs::path path = state_file(box, checksum);
    if (!fs::exists(path)) return std::nullopt;
    const std::string record = read_all(path);
    // A record of the wrong length gives the same empty result as a missing file.
    if (record.size() != 8) return std::nullopt;
    std::uint64_t value = 0;
    // The inverse of state_record: 20 00 00 ... gives 32, and 00 01 00 ... gives 256. The cast to
    // unsigned char stops a byte such as 0x80 from being sign-extended over the higher bits.
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(record[i])) << (8 * i);
    return value;
}

namespace {

// Whether /proc/locks holds a blocked flock request ("->") for the inode.
bool lock_waiter_listed(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string suffix = ":";  // appended, not concatenated: g++ 12 warns on the sum
    suffix += std::to_string(inode);
    for (std::string line; std::getline(locks, line);) {
        if (line.find("-> FLOCK") == std::string::npos) continue;
        // The file appears as major:minor:inode. Matching with the colon keeps inode 123 from
        // matching 08:01:1123, while 08:01:123 does match. The device numbers are not compared.
        std::istringstream fields(line);
        for (std::string field; fields >> field;)
            if (field.ends_with(suffix) && field.size() > suffix.size()) return true;
    }
    return false;
}

}  // namespace

bool wait_for_lock_waiter(const fs::path& file, std::chrono::milliseconds timeout) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The list is read before the deadline is checked, so even a zero timeout gets one look.
    while (!lock_waiter_listed(st.st_ino)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void copy_pad_to(const Sandbox& box, const std::string& checksum, const std::string& dir) {
    const fs::path pads = box.work / dir / "pads";
    fs::create_directories(pads);
    // A pad without a state file is copied alone. An existing file of the same name in the target
    // makes copy_file throw.
    for (const fs::path& own : {pad_file(box, checksum), state_file(box, checksum)})
        if (fs::exists(own)) fs::copy_file(own, pads / own.filename());
}

void set_default_pad(const Sandbox& box, const std::optional<std::string>& path) {
    write_all(box.home / ".otp" / "otp.conf", preferences_text(path));
}

SandboxPad::SandboxPad(std::size_t size, std::uint32_t seed, std::optional<std::uint64_t> offset)
    : content(pad_content(size, seed)), checksum(add_pad(box, content, offset)) {
    // Writes preferences that name no default pad. The initializers above need content declared
    // before checksum in the class, because members are initialised in declaration order.
    set_default_pad(box, std::nullopt);
}

std::string xor_with_pad(std::string_view data, std::string_view pad, std::uint64_t offset) {
    // XOR is its own inverse, so this both encrypts and decrypts. At offset 32, data[0] meets
    // pad[32]; the caller must make sure that the pad reaches offset plus the data's length.
    std::string out(data.size(), '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        out[i] = static_cast<char>(data[i] ^ pad[offset + i]);
    return out;
}

std::string armor_for(const std::string& checksum, std::string_view pad, std::uint64_t offset,
                      std::string_view plaintext) {
    return reference_armor(checksum, offset, xor_with_pad(plaintext, pad, offset));
}

std::optional<opened_armor> open_armor(const Sandbox& box, std::string_view text) {
    const std::optional<reference_block> block = reference_read_armor(text);
    if (!block || !fs::exists(pad_file(box, block->checksum))) return std::nullopt;
    const std::string pad = read_all(pad_file(box, block->checksum));
    // Checking the offset first keeps the subtraction from wrapping, and no sum can overflow. A
    // 100-byte pad at offset 40 serves at most 60 bytes.
    if (block->offset > pad.size() || pad.size() - block->offset < block->ciphertext.size())
        return std::nullopt;
    return opened_armor{block->checksum, block->offset,
                        xor_with_pad(block->ciphertext, pad, block->offset)};
}

namespace {

std::uint64_t little_endian_at(std::string_view bytes, std::size_t at) {
    // Needs eight bytes from at onwards; the header length check in open_binary_file ensures this
    // for both fields read.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

}  // namespace

std::optional<opened_armor> open_binary_file(const Sandbox& box, std::string_view bytes) {
    // Magic, version, checksum bytes, offset, mode, size; then the ciphertext.
    constexpr std::size_t CHECKSUM_AT = 6, OFFSET_AT = 38, SIZE_AT = 50, HEADER = 58;
    // The magic includes a zero byte, hence the explicit length 4. The length test comes first
    // because the fixed-position reads below rely on a whole header.
    if (bytes.size() < HEADER || bytes.substr(0, 4) != std::string_view("OTP\0", 4))
        return std::nullopt;
    const std::uint64_t size = little_endian_at(bytes, SIZE_AT);
    // Refuses a stored size larger than what follows the header; extra bytes after the ciphertext
    // are ignored.
    if (bytes.size() - HEADER < size) return std::nullopt;
    opened_armor opened;
    static const char HEX[] = "0123456789abcdef";
    // Turns the 32 raw bytes into the 64 lowercase digits used in pad file names: 0xa7 becomes
    // "a7".
    for (std::size_t i = CHECKSUM_AT; i < OFFSET_AT; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        opened.checksum.push_back(HEX[byte >> 4]);
        opened.checksum.push_back(HEX[byte & 0xf]);
    }
    opened.offset = little_endian_at(bytes, OFFSET_AT);
    const fs::path pad_path = pad_file(box, opened.checksum);
    if (!fs::exists(pad_path)) return std::nullopt;
    const std::string pad = read_all(pad_path);
    if (opened.offset > pad.size() || pad.size() - opened.offset < size) return std::nullopt;
    opened.plaintext = xor_with_pad(bytes.substr(HEADER, size), pad, opened.offset);
    return opened;
}

}  // namespace otp_test
