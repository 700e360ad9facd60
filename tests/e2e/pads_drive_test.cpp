// A pads drive (a directory named OTP... under /media/<user> or /mnt) as the built program
// meets it: in its own mount namespace, where the mount roots hold only the test's drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"

namespace {

using otp_test::PtySession;
using otp_test::Sandbox;

// A pad of content in dir, named by its checksum, with a fresh state file.
std::string put_pad(const std::filesystem::path& dir, const std::string& content) {
    const std::string checksum = otp_test::reference_checksum(content);
    otp_test::write_all(dir / (checksum + ".pad"), content, 0400);
    otp_test::write_all(dir / (checksum + ".state"), otp_test::state_record(32));
    return checksum;
}

class PadsDrive : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!Sandbox::has_private_mounts()) GTEST_SKIP() << "drives can be mounted only as root";
        otp_test::set_default_pad(box, std::nullopt);
    }
    Sandbox box;
};

// The pad table's one row, as a pipe gets it, for a pad of 4096 bytes with 32 used, in the
// given directory text.
std::string row(const std::string& checksum, const std::string& dir) {
    return checksum.substr(0, 8) + "    " + dir + std::string(13 - dir.size(), ' ') +
           "4.0KB        32B          0.8%     whole\n";
}

TEST_F(PadsDrive, ADriveWhereTheProgramLooksBecomesThePadsDirectory) {
    const struct {
        const char* mount_point;
        const char* display;
    } cases[] = {
        {"/mnt/OTP_TEST", "USB:OTP_TES"},
        {"/media/varnel/OTP_01", "USB:OTP_01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount_point);
        Sandbox drive_box;
        otp_test::set_default_pad(drive_box, std::nullopt);
        const std::filesystem::path drive = drive_box.add_drive(c.mount_point);
        const std::string content = otp_test::pad_content(4096, 9);
        const std::string checksum = put_pad(drive, content);
        const std::string here = otp_test::add_pad(drive_box, otp_test::pad_content(2000, 3));
        auto r = drive_box.run({"list"}, "\n");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "Available pads:\n\nAvailable pads:\n" + otp_test::PAD_TABLE_HEADER +
                             row(checksum, c.display));

        r = drive_box.run({"-e", checksum.substr(0, 6), "on the drive"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const auto block = otp_test::reference_read_armor(r.out);
        ASSERT_TRUE(block) << r.out;
        EXPECT_EQ(block->checksum, checksum);
        EXPECT_EQ(block->offset, 32u);
        EXPECT_EQ(otp_test::xor_with_pad(block->ciphertext, content, 32), "on the drive");
        EXPECT_EQ(otp_test::read_all(drive / (checksum + ".state")),
                  otp_test::state_record(32 + 12));
        // The working directory's pad is neither listed nor used.
        EXPECT_EQ(otp_test::state_offset(drive_box, here), 32u);
    }
}

TEST_F(PadsDrive, TheInteractiveStartNamesTheDrive) {
    const std::filesystem::path drive = box.add_drive("/mnt/OTP_X");
    put_pad(drive, otp_test::pad_content(4096, 9));
    PtySession session(box, {});
    EXPECT_TRUE(
        session.expect("Detected OTP thumb drive: /mnt/OTP_X\r\n"
                       "Using as default pads directory for this session.\r\n\r\n"))
        << session.unread();
    session.send("x\r");
    EXPECT_EQ(session.wait_exit(), 0) << session.output();
}

TEST_F(PadsDrive, DirectoriesThatAreNoPadsDriveLeaveThePadsDirectory) {
    // Lower case, no user level under /media, a user level under /mnt, a file, a hidden user.
    for (const char* mount_point :
         {"/mnt/otp_lower", "/media/OTP_01", "/mnt/varnel/OTP_X", "/media/.hidden/OTP_Y"}) {
        SCOPED_TRACE(mount_point);
        Sandbox other;
        otp_test::set_default_pad(other, std::nullopt);
        const std::string here = otp_test::add_pad(other, otp_test::pad_content(2000, 3));
        put_pad(other.add_drive(mount_point), otp_test::pad_content(4096, 9));
        const auto r = other.run({"-e", here.substr(0, 6), "stays local"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(otp_test::state_offset(other, here), 32u + 11);
    }
}

TEST_F(PadsDrive, TheHostsDrivesAreNotSeen) {
    // Every run has empty mount roots of its own, whatever the host has mounted there.
    const auto r = box.sh("ls -A /mnt /media; [ ! -d /run/media ] || ls -A /run/media");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string expected = std::filesystem::is_directory("/run/media")
                                     ? "/media:\n\n/mnt:\n/run/media:\n"
                                     : "/media:\n\n/mnt:\n";
    EXPECT_EQ(r.out, expected);
}

}  // namespace
