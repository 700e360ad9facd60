// The pad the decryption targets find in their pads directory: fixed content, so that seed
// files encrypted with it once keep reaching the pad on every run.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/checksum.h"

inline constexpr std::size_t FUZZ_PAD_SIZE = 65536;

inline std::vector<std::uint8_t> fuzz_pad_bytes() {
    std::vector<std::uint8_t> pad(FUZZ_PAD_SIZE);
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    for (auto& byte : pad) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<std::uint8_t>(x >> 32);
    }
    return pad;
}

// Writes the pad into pads_dir under its checksum (decryption reads no state file); returns
// the checksum, or "" when it could not be written.
inline std::string write_fuzz_pad(const std::string& pads_dir) {
    const std::string temporary = pads_dir + "/new.pad";
    const std::vector<std::uint8_t> pad = fuzz_pad_bytes();
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0400);
    if (fd < 0) return {};
    const bool written = write(fd, pad.data(), pad.size()) == static_cast<ssize_t>(pad.size());
    if (close(fd) != 0 || !written) return {};
    std::string checksum;
    if (calculate_checksum(temporary, checksum) != 0) return {};
    if (rename(temporary.c_str(), (pads_dir + "/" + checksum + ".pad").c_str()) != 0) return {};
    return checksum;
}
