// The pad state lock: exclusive between open files, released when the lock goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "pad_fixture.h"
#include "store/pad_files.h"
#include "sandbox.h"
#include "base/session.h"

namespace {

using otp_test::Sandbox;

const std::string CHECKSUM(64, 'b');

// Whether another open file could take the lock right now.
bool lock_is_free(const std::string& path) {
    unique_fd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(other);
    if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0) return true;
    EXPECT_EQ(errno, EWOULDBLOCK);
    return false;
}

// The sandbox's pads directory is current while each test runs, and "pads" again after it,
// also when an assertion ends the test early.
class PadStateLock : public otp_test::SandboxPadsFixture {};
class PadStateLockWithoutPads : public otp_test::SandboxPadsFixture {
   protected:
    PadStateLockWithoutPads() : SandboxPadsFixture(false) {}
};

TEST_F(PadStateLock, ExcludesOthersUntilReleased) {
    const std::string pad = get_pad_path(CHECKSUM).pad_path;
    box.write_file(pad, std::string(64, 'x'), 0400);
    {
        auto lock = lock_pad_state(CHECKSUM);
        ASSERT_TRUE(lock);
        EXPECT_FALSE(lock_is_free(pad));
        // Moving the lock keeps it held.
        auto moved = std::move(lock);
        EXPECT_FALSE(lock_is_free(pad));
    }
    EXPECT_TRUE(lock_is_free(pad));
}

TEST_F(PadStateLockWithoutPads, MissingPadIsReported) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lock_pad_state(CHECKSUM));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Cannot lock pad file\n");
}

// A waiter that wakes up after entropy addition renamed the pad (or after it was deleted) must
// not go on: its bytes and state now belong to a pad of another name.
TEST_F(PadStateLock, WaiterRefusesWhenThePadWasRenamedOrDeletedMeanwhile) {
    enum meanwhile { KEPT, RENAMED, DELETED };
    for (const meanwhile what : {KEPT, RENAMED, DELETED}) {
        SCOPED_TRACE(what);
        const std::string pad = get_pad_path(CHECKSUM).pad_path;
        const std::string other = get_pad_path(std::string(64, 'c')).pad_path;
        std::filesystem::remove(pad);
        std::filesystem::remove(other);
        box.write_file(pad, std::string(64, 'x'), 0400);
        unique_fd holder(::open(pad.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
        testing::internal::CaptureStdout();
        bool locked = false;
        std::thread waiter([&] { locked = lock_pad_state(CHECKSUM).has_value(); });
        EXPECT_TRUE(otp_test::wait_for_lock_waiter(pad));
        if (what == RENAMED) std::filesystem::rename(pad, other);
        if (what == DELETED) std::filesystem::remove(pad);
        holder = unique_fd{};
        waiter.join();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  what == KEPT ? ""
                               : "Error: Pad file was renamed or deleted while waiting for its "
                                 "lock\n");
        EXPECT_EQ(locked, what == KEPT);
    }
}

}  // namespace
