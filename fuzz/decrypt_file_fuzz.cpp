// Any file handed to file decryption, binary header or armor: a clean result, the pad left
// as it was, and an output file that is either whole or absent with nothing else left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ops/decrypt.h"
#include "format/armor_reader.h"
#include "format/binary_header.h"
#include "fuzz_check.h"
#include "fuzz_home.h"
#include "fuzz_pad.h"
#include "base/session.h"

namespace {

constexpr std::uint64_t RESERVED_BYTES = 32;
constexpr mode_t FUZZ_UMASK = 022;

std::string root;
std::string pad_checksum;
std::string pad_path;
std::string input_path;
std::string output_dir;
std::string output_path;

std::string make_dir(const std::string& path) {
    FUZZ_CHECK(mkdir(path.c_str(), 0700) == 0);
    return path;
}

void write_input(const std::uint8_t* data, std::size_t size) {
    const int fd = open(input_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    FUZZ_CHECK(close(fd) == 0);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    FUZZ_CHECK(d != nullptr);
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

std::vector<std::uint8_t> read_whole(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::uint8_t chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    close(fd);
    return bytes;
}

bool is_binary(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && std::memcmp(data, "OTP", 4) == 0;
}

// The header through the program's own codec, which must give back the same 58 bytes: a
// byte that no field holds, or two fields over one byte, would break that.
binary_header header_of(const std::uint8_t* data) {
    std::array<std::uint8_t, BINARY_HEADER_SIZE> bytes{};
    std::copy(data, data + BINARY_HEADER_SIZE, bytes.begin());
    const binary_header h = decode_header(bytes);
    FUZZ_CHECK(encode_header(h) == bytes);
    return h;
}

// The plaintext of a binary file is its ciphertext XOR the pad from the header's offset on.
void check_binary_plaintext(const std::uint8_t* data, std::size_t size,
                            const std::vector<std::uint8_t>& pad) {
    FUZZ_CHECK(size >= BINARY_HEADER_SIZE);
    const binary_header h = header_of(data);
    const std::uint64_t length = h.file_size;
    const std::uint64_t offset = h.pad_offset;
    FUZZ_CHECK(length <= size - BINARY_HEADER_SIZE);
    FUZZ_CHECK(offset >= RESERVED_BYTES);
    FUZZ_CHECK(offset <= pad.size() && length <= pad.size() - offset);
    // The stored permissions pass through the file-creation mask, special bits never.
    struct stat restored {};
    FUZZ_CHECK(stat(output_path.c_str(), &restored) == 0);
    FUZZ_CHECK((restored.st_mode & (FUZZ_UMASK | 07000)) == 0);
    FUZZ_CHECK(chmod(output_path.c_str(), 0600) == 0);  // the restored mode may forbid reading
    const std::vector<std::uint8_t> plain = read_whole(output_path);
    FUZZ_CHECK(plain.size() == length);
    for (std::size_t i = 0; i < length; ++i)
        FUZZ_CHECK(plain[i] == (data[BINARY_HEADER_SIZE + i] ^ pad[offset + i]));
}

// The plaintext of an armored file is its decoded body XOR the pad from the block's offset on,
// and only a block naming the pad by its checksum finds it.
void check_armored_plaintext(const std::uint8_t* data, std::size_t size,
                             const std::vector<std::uint8_t>& pad) {
    std::string checksum;
    std::string body;
    std::uint64_t offset = 0;
    FUZZ_CHECK(parse_ascii_message({reinterpret_cast<const char*>(data), size}, checksum, offset,
                                   body) == 0);
    FUZZ_CHECK(checksum == pad_checksum);
    FUZZ_CHECK(offset >= RESERVED_BYTES);
    const auto cipher = custom_base64_decode(body);
    FUZZ_CHECK(cipher.has_value());
    FUZZ_CHECK(offset <= pad.size() && cipher->size() <= pad.size() - offset);
    const std::vector<std::uint8_t> plain = read_whole(output_path);
    FUZZ_CHECK(plain.size() == cipher->size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        FUZZ_CHECK(plain[i] == ((*cipher)[i] ^ pad[offset + i]));
}

void remove_output() {
    chmod(output_path.c_str(), 0600);  // a restored mode may forbid the next run's write
    unlink(output_path.c_str());
}

void remove_all() {
    remove_output();
    unlink(input_path.c_str());
    unlink(pad_path.c_str());
    rmdir(output_dir.c_str());
    // The home's records go with it; the bind over the real home ends with the process.
    std::error_code ec;
    std::filesystem::remove_all(root + "/home", ec);
    for (const char* dir : {"/pads", "/in", ""}) rmdir((root + dir).c_str());
}

}  // namespace

// A private tree: the fixed pad in its pads directory, an input and an output directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/otp_fuzz_decrypt_XXXXXX";
    FUZZ_CHECK(mkdtemp(root.data()) != nullptr);
    const std::string pads = make_dir(root + "/pads");
    // Decryption keeps records of what it read; they go to a home of the run's own.
    use_private_home(make_dir(root + "/home"));
    pad_checksum = write_fuzz_pad(pads);
    FUZZ_CHECK(!pad_checksum.empty());
    pad_path = pads + "/" + pad_checksum + ".pad";
    input_path = make_dir(root + "/in") + "/message";
    output_dir = make_dir(root + "/out");
    output_path = output_dir + "/plain";
    set_current_pads_dir(pads.c_str());
    umask(FUZZ_UMASK);
    // No pause may wait for a key, and the messages are of no interest here.
    FUZZ_CHECK(std::freopen("/dev/null", "r", stdin) != nullptr);
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    std::atexit(remove_all);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> pad = fuzz_pad_bytes();
    if (size >= BINARY_HEADER_SIZE) header_of(data);
    write_input(data, size);
    const int rc = decrypt_file(input_path.c_str(), output_path.c_str());
    std::fflush(stdout);
    FUZZ_CHECK(rc == 0 || rc == 1);
    const std::vector<std::string> left = names_in(output_dir);
    if (rc == 0) {
        FUZZ_CHECK(left == std::vector<std::string>{"plain"});
        if (is_binary(data, size))
            check_binary_plaintext(data, size, pad);
        else
            check_armored_plaintext(data, size, pad);
    } else {
        FUZZ_CHECK(left.empty());
    }
    FUZZ_CHECK(read_whole(pad_path) == pad);
    struct stat pad_status {};
    FUZZ_CHECK(stat(pad_path.c_str(), &pad_status) == 0 && (pad_status.st_mode & 07777) == 0400);
    remove_output();
    return 0;
}
