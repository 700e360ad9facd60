// Pads made by hand for tests. In the test process: a temporary pads directory and HOME,
// with stdin fed from a text. For the built program: pads with real content in a Sandbox,
// the default pad preference, and reading back an armor block with the pad it names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox.h"

namespace otp_test {

// A 64-character checksum: the given start, filled up with fill.
std::string checksum_of(const std::string& start, char fill = '0');
// A state file's content: offset as 8 little-endian bytes.
std::string state_record(std::uint64_t offset);
// value as its first count bytes, least significant first.
std::string little_endian(std::uint64_t value, int count);
// The bytes a string of hex digit pairs spells.
std::string from_hex(const std::string& hex);
// n bytes counting up: byte i is i * mul + add.
std::string pattern(std::size_t n, unsigned mul, unsigned add);
// a with each byte XORed with the byte of b at the same place; b is at least as long.
std::string xored(std::string a, const std::string& b);

// A call in the test process: its result and what it printed on standard output.
std::pair<int, std::string> captured(const std::function<int()>& call);
// The same in a forked child, after setup there: the child's exit status (the call's result,
// or setup_failed when setup returns false, -1 on a signal) and standard output.
std::pair<int, std::string> run_in_child(const std::function<bool()>& setup,
                                         const std::function<int()>& call, int setup_failed);

class PadDirFixture : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // A pad file of size bytes, and a state file holding offset when one is given.
    void add_pad(const std::string& checksum, std::uint64_t size,
                 std::optional<std::uint64_t> offset = std::nullopt) const;
    // Any file in the pads directory.
    void add_file(const std::string& name, const std::string& content = "") const;
    // The names among names in the order the pads directory lists them.
    std::vector<std::string> listed_order(const std::vector<std::string>& names) const;
    // Makes text the whole of standard input; rest_of_stdin() reads what is left of it.
    void feed_stdin(const std::string& text) const;
    static std::string rest_of_stdin();

    std::filesystem::path root, home, pads;

   private:
    std::filesystem::path saved_cwd_;
    std::optional<std::string> saved_home_;
};

// A Sandbox whose pads directory (created unless the test says not to) is the current one
// while the test runs.
class SandboxPadsFixture : public ::testing::Test {
   protected:
    explicit SandboxPadsFixture(bool create_pads_dir = true) : create_(create_pads_dir) {}
    void SetUp() override;
    void TearDown() override;
    // The names in the pads directory, sorted.
    std::vector<std::string> entries() const;

    Sandbox box;

   private:
    bool create_;
};

// Pads for the built program, in a Sandbox.

// Deterministic pseudo-random bytes, different for each seed.
std::string pad_content(std::size_t size, std::uint32_t seed = 1);
// Writes content as a pad (mode 0400) into the sandbox's pads directory under its checksum,
// with a state file holding offset unless offset is nullopt; returns the checksum.
std::string add_pad(const Sandbox& box, std::string_view content,
                    std::optional<std::uint64_t> offset = 32);
fs::path pad_file(const Sandbox& box, const std::string& checksum);
fs::path state_file(const Sandbox& box, const std::string& checksum);
// The state file's 8-byte offset; nullopt when the file is missing or not 8 bytes long.
std::optional<std::uint64_t> state_offset(const Sandbox& box, const std::string& checksum);
// Writes the preferences file with path as the default pad, or with no default at all.
void set_default_pad(const Sandbox& box, const std::optional<std::string>& path);

// The armor block that encrypting plaintext at offset of a pad with this content gives.
std::string armor_for(const std::string& checksum, std::string_view pad, std::uint64_t offset,
                      std::string_view plaintext);

struct opened_armor {
    std::string checksum;
    std::uint64_t offset = 0;
    std::string plaintext;
};
// The first armor block in text, decrypted with the sandbox's pad it names; nullopt when
// there is no block, its body does not decode or the pad lacks the bytes.
std::optional<opened_armor> open_armor(const Sandbox& box, std::string_view text);
// A binary encrypted file decrypted the same way: its header names the pad and the offset;
// nullopt when the header or the ciphertext is cut short or the pad lacks the bytes.
std::optional<opened_armor> open_binary_file(const Sandbox& box, std::string_view bytes);

}  // namespace otp_test
