// What an encryption killed while it replaced a state file leaves beside the pads, and what the
// next encryption sweeps: the program's own temporaries only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::SandboxPad;

// Guards against state-file temporaries of killed encryptions piling up: the old code never
// removed "<checksum>.state.tmp.<16 hex>". Only files named, owned and mode-set as the program
// makes them go, and not one a live run holds.
TEST(StateTemporaries, LeftoversOfKilledRunsGoButNothingElse) {
    SandboxPad p(4096);
    const fs::path pads = p.box.pads_dir();
    const std::string stem = p.checksum + ".state.tmp.";
    const std::vector<std::string> stale = {stem + "0123456789abcdef",
                                            std::string(64, 'b') + ".state.tmp.00000000deadbeef"};
    const std::vector<std::string> kept = {
        stem + "notes", stem + "1111111111111111", stem + "2222222222222222",
        stem + "3333333333333333", "notes.state.tmp.0123456789abcdef",
        std::string(64, 'B') + ".state.tmp.0123456789abcdef"};
    for (const std::string& name : stale) otp_test::write_all(pads / name, "left", 0600);
    for (const std::string& name : kept) otp_test::write_all(pads / name, "mine", 0600);
    fs::permissions(pads / kept[1], fs::perms(0644));                 // a mode never given
    ASSERT_EQ(::chown((pads / kept[2]).c_str(), 4242, 4242), 0);      // someone else's
    const int fd = ::open((pads / kept[3]).c_str(), O_RDONLY | O_CLOEXEC);  // a live run's
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const otp_test::run_result r = p.box.run({"-e", p.prefix(), "hello"});
    ::close(fd);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(otp_test::state_offset(p.box, p.checksum), 37u);
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {p.checksum + ".pad", p.checksum + ".state"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(otp_test::directory_entries(pads), expected);
}

}  // namespace
