// A temporary pads directory and HOME inside the test process, for the pad table,
// pad selection and prefix lookup; stdin can be fed from a text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace otp_test {

// A 64-character checksum: the given start, filled up with fill.
std::string checksum_of(const std::string& start, char fill = '0');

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

}  // namespace otp_test
