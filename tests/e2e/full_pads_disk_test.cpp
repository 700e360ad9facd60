// A pads directory on a file system with no space left: the state file cannot be replaced by a
// new one, but its 8 bytes can be rewritten where they are; what cannot be done is reported
// with its cause, and the bytes an unfinished attempt reserved are not taken for another copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::run_result;
using otp_test::SandboxPad;

constexpr std::size_t PAD_SIZE = 4096;

// A small tmpfs over the pads directory, holding the pad's files and then filled to the last
// byte with a file of its own; the runs inherit it from this process's mount namespace.
class FullPadsDisk {
   public:
    explicit FullPadsDisk(const SandboxPad& p) : dir_(p.box.pads_dir()) {
        const fs::path staged = dir_.parent_path() / "staged";
        fs::rename(dir_, staged);
        fs::create_directory(dir_);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") == 0;
        EXPECT_TRUE(mounted_) << std::strerror(errno);
        for (const auto& entry : fs::directory_iterator(staged))
            otp_test::write_all(dir_ / entry.path().filename(), otp_test::read_all(entry.path()),
                                static_cast<unsigned>(fs::status(entry.path()).permissions()));
        fill();
    }
    ~FullPadsDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    FullPadsDisk(const FullPadsDisk&) = delete;
    FullPadsDisk& operator=(const FullPadsDisk&) = delete;
    // Room again, for the run after.
    void free_space() const { fs::remove(dir_ / "filler"); }
    std::vector<std::string> entries() const { return otp_test::directory_entries(dir_); }

   private:
    void fill() const {
        const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        for (char c = 'f'; ::write(fd, &c, 1) == 1;) {
        }
        ::close(fd);
    }
    fs::path dir_;
    bool mounted_ = false;
};

std::uint64_t armor_offset(const run_result& r) {
    const auto block = otp_test::reference_read_armor(r.out);
    EXPECT_TRUE(block.has_value()) << r.out;
    return block ? block->offset : 0;
}

// Guards against every encryption failing on a full pads file system: the old code only ever
// replaced the state file, failed with "Error: Failed to update state file" and no reason,
// spent the bytes in the used-bytes record, and the next run called them another copy's.
TEST(FullPadsDisk, StateFileIsRewrittenInPlaceWhenNoReplacementFits) {
    if (!otp_test::Sandbox::has_private_mounts()) GTEST_SKIP() << "tmpfs needs private mounts";
    SandboxPad p(PAD_SIZE);
    const FullPadsDisk disk(p);
    const run_result first = p.box.run({"-e", p.prefix(), "hello"});
    EXPECT_EQ(first.exit_code, 0) << first.out;
    const run_result second = p.box.run({"-e", p.prefix(), "again"});
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(armor_offset(first), 32u);
    EXPECT_EQ(armor_offset(second), 37u);
    EXPECT_EQ(otp_test::state_offset(p.box, p.checksum), 42u);
    // Nothing left behind by the replacements that could not be made.
    EXPECT_EQ(disk.entries(), (std::vector<std::string>{p.checksum + ".pad",
                                                         p.checksum + ".state", "filler"}));
}

// Without a state file there is nothing to rewrite: the failure says why, and the bytes it
// reserved are announced as such, not as another copy's, when the next run goes on past them.
TEST(FullPadsDisk, MissingStateFileFailsWithItsCauseAndTheNextRunSaysWhy) {
    if (!otp_test::Sandbox::has_private_mounts()) GTEST_SKIP() << "tmpfs needs private mounts";
    SandboxPad p(PAD_SIZE, 7, std::nullopt);
    const FullPadsDisk disk(p);
    const run_result failed = p.box.run({"-e", p.prefix(), "hello"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err,
              "Warning: State offset below reserved area, adjusting to 32\n"
              "Warning: Failed to update state file: No space left on device\n"
              "Error: Failed to update state file: No space left on device\n");
    disk.free_space();
    const run_result next = p.box.run({"-e", p.prefix(), "again"});
    EXPECT_EQ(next.exit_code, 0) << next.out;
    EXPECT_TRUE(next.err.starts_with(
        "Warning: State offset below reserved area, adjusting to 32\n"
        "Warning: This pad's bytes up to offset 37 were already taken (by another copy of it, or "
        "by an earlier run that did not finish); continuing from there\n"))
        << next.err;
    EXPECT_EQ(armor_offset(next), 37u);
    EXPECT_EQ(otp_test::state_offset(p.box, p.checksum), 42u);
}

}  // namespace
