// Checks of files and pads directories left by the program: modes, what a directory holds,
// and whether each pad in it is whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace otp_test {

// The permission bits of the file at p (0 when it cannot be read, which fails the test).
unsigned mode_of(const std::filesystem::path& p);
// The names in dir in the order the file system lists them (none when dir cannot be read),
// as the program meets them.
std::vector<std::string> listing_order(const std::filesystem::path& dir);
// The names in dir, sorted.
std::vector<std::string> directory_entries(const std::filesystem::path& dir);
// The checksums of the pads in dir; fails the test unless dir holds nothing but pads, each
// read-only (mode 0400), named by its own checksum, with its state file of 32.
std::vector<std::string> pads_with_fresh_state(const std::filesystem::path& dir);
// The checksum of the one pad in dir, checked the same way; fails the test and returns ""
// unless dir holds exactly one pad.
std::string only_pad_with_fresh_state(const std::filesystem::path& dir);
// The verified-checksum record the program writes for the file at pad as it is now, under
// checksum: the checksum, device, inode, size, modification and change times on one line.
std::string verified_record_line(const std::string& checksum, const std::filesystem::path& pad);

}  // namespace otp_test
