/*
 * Inspects pad directories through the file system and reports deviations as non-fatal gtest
 * expectations, so one call can show several faults and still return a value. The directory check
 * gathers checksums from file names first, then compares each pad's content, mode and state file
 * against them.
 */
#include "pad_checks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "reference.h"
#include "sandbox.h"

namespace otp_test {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

std::vector<std::string> directory_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> pads_with_fresh_state(const fs::path& dir) {
    // The explicit length keeps the zero bytes, which would otherwise end the string after its
    // first byte.
    const std::string state_32("\x20\0\0\0\0\0\0\0", 8);
    std::vector<std::string> checksums;
    for (const std::string& name : directory_entries(dir)) {
        // A 64-digit checksum plus ".pad" makes 68 characters; with ".state" it makes 70.
        if (name.size() == 68 && name.ends_with(".pad")) {
            checksums.push_back(name.substr(0, 64));
        } else {
            EXPECT_TRUE(name.size() == 70 && name.ends_with(".state")) << name;
        }
    }
    for (const std::string& c : checksums) {
        EXPECT_EQ(read_all(dir / (c + ".state")), state_32) << c;
        EXPECT_EQ(reference_checksum(read_all(dir / (c + ".pad"))), c);
        EXPECT_EQ(mode_of(dir / (c + ".pad")), 0400u) << c;
    }
    // Two files per pad: this catches a state file whose pad is absent, which the name test above
    // lets through.
    EXPECT_EQ(directory_entries(dir).size(), 2 * checksums.size());
    return checksums;
}

std::string only_pad_with_fresh_state(const fs::path& dir) {
    const std::vector<std::string> checksums = pads_with_fresh_state(dir);
    EXPECT_EQ(checksums.size(), 1u);
    return checksums.size() == 1 ? checksums[0] : "";
}

std::string verified_record_line(const std::string& checksum, const fs::path& pad) {
    struct stat st {};
    EXPECT_EQ(stat(pad.c_str(), &st), 0) << pad;
    char line[256];
    // Nanoseconds are zero-padded to nine digits, so 5 ns prints as .000000005. Take the line
    // after the last change to the file: even a chmod moves its change time.
    std::snprintf(line, sizeof line, "%s %llu %llu %lld %lld.%09ld %lld.%09ld\n", checksum.c_str(),
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                  static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return line;
}

}  // namespace otp_test
