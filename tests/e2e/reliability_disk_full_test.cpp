// A full disk, stood in for by a file size limit: writes past it fail (SIGXFSZ is ignored, so
// they return an error instead of ending the program). Every operation must fail with its own
// error and leave neither a partial file nor an advanced state behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "sandbox.h"

namespace {

using otp_test::directory_entries;
using otp_test::run_result;
using otp_test::Sandbox;

constexpr std::uint64_t MIB = 1024 * 1024;

// otp with arguments (shell words) under a limit of limit bytes per file.
run_result run_with_file_size_limit(const Sandbox& box, std::uint64_t limit,
                                    const std::string& args) {
    return box.sh("trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " \"$OTP\" " +
                  args);
}

TEST(DiskFull, GenerationFailsWhereverTheDiskFillsAndLeavesNoFile) {
    struct limit_case {
        const char* label;
        std::uint64_t limit;
        std::uint64_t size;
    };
    const limit_case cases[] = {
        {"no room at all", 0, MIB},
        {"room for all but the last byte", MIB - 1, MIB},
        {"room for exactly the first of two chunks", MIB, 2 * MIB},
        {"room for a third of the pad", 700000, 2 * MIB},
    };
    for (const limit_case& c : cases) {
        Sandbox box;
        const run_result r = run_with_file_size_limit(box, c.limit, "-g " + std::to_string(c.size));
        EXPECT_EQ(r.exit_code, 1) << c.label;
        EXPECT_EQ(r.out, "Generating pad...\nError: Failed to write to pad file\n") << c.label;
        EXPECT_EQ(r.err, "") << c.label;
        EXPECT_EQ(directory_entries(box.pads_dir()), std::vector<std::string>{}) << c.label;
    }
}

TEST(DiskFull, GenerationThatJustFitsSucceeds) {
    // The limit itself is no failure: a pad of exactly the room left is made whole.
    Sandbox box;
    const run_result r = run_with_file_size_limit(box, MIB, "-g 1MB");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(otp_test::pads_with_fresh_state(box.pads_dir()).size(), 1u);
}

}  // namespace
