// Entropy addition against encryptions of the same pad by other processes. Collecting entropy
// takes minutes; a message encrypted meanwhile must stay decryptable, so the workflow refuses
// to change a pad that is no longer unused. An encryption that waits for the pad while the
// workflow renames it must fail without touching the pad under either name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device_tree.h"
#include "fake_serial.h"
#include "pad_checks.h"
#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"
#include "base/fileio.h"

namespace {

namespace fs = std::filesystem;
using otp_test::DeviceTree;
using otp_test::FakeSerialDevice;
using otp_test::PtySession;
using otp_test::Sandbox;

const std::string PADS_DRIVER = OTP_PADS_DRIVER;
const std::string MEANWHILE = "sent meanwhile";

std::string armor_of(const std::string& output) {
    const auto begin = output.find("-----BEGIN OTP MESSAGE-----");
    const auto end = output.find("-----END OTP MESSAGE-----");
    if (begin == std::string::npos || end == std::string::npos) return "";
    return output.substr(begin, end + 25 - begin);
}

// A read-only pad named by its checksum, with its state file and the default pad naming it.
struct UnusedPad {
    Sandbox box;
    std::string content;
    std::string checksum;
    std::string preferences;

    explicit UnusedPad(std::size_t size) : content(otp_test::pad_content(size, 7)) {
        checksum = otp_test::add_pad(box, content);
        otp_test::set_default_pad(box, otp_test::pad_file(box, checksum).string());
        preferences = box.read_file(box.home / ".otp/otp.conf");
    }
    fs::path pad() const { return otp_test::pad_file(box, checksum); }
};

// The source dialogue up to the last step before the pad would be changed.
enum class source { DICE, HARDWARE };

struct collection_session {
    DeviceTree tree;
    FakeSerialDevice device;
    std::optional<PtySession> session;
};

// Dice: all but the last line typed. Hardware: the speed test passed, at the confirmation.
void collect_all_but_the_last_step(UnusedPad& pad, source from, collection_session& run) {
    if (from == source::HARDWARE) {
        run.tree.add("ttyACM0", "04d8", "f5fe", run.device.path());
        run.device.send_when_raw({otp_test::pad_content(10240, 3)});
    }
    run.session.emplace(
        pad.box, PADS_DRIVER,
        std::vector<std::string>{"add-entropy", pad.checksum, run.tree.dev(), run.tree.tty()});
    PtySession& session = *run.session;
    ASSERT_TRUE(session.expect("Select option: "));
    if (from == source::HARDWARE) {
        session.send("h\r");
        ASSERT_TRUE(session.expect("continue with hardware entropy enhancement? (y/N): "))
            << session.unread();
        return;
    }
    session.send("d\r");
    ASSERT_TRUE(session.expect("Enter choice (1-3): "));
    session.send("2\r");
    for (int line = 0; line < 7; ++line) {
        ASSERT_TRUE(session.expect("Enter text: ")) << session.unread();
        session.send(std::string(128, static_cast<char>('1' + line % 6)) + "\r");
    }
    ASSERT_TRUE(session.expect("Enter text: ")) << session.unread();
}

TEST(AddEntropyRace, PadUsedWhileEntropyWasGatheredIsLeftAsItWas) {
    const struct {
        source from;
        std::string last_step;
        std::string tail;
    } cases[] = {
        {source::DICE, std::string(128, '6') + "\r",
         "\r\nProcessing entropy and modifying pad...\r\n"
         "Error: Pad was used while entropy was collected; nothing was changed\r\n"
         "result=1\r\n"},
        // The stream would have gone into a copy: the pad was never made writable.
        {source::HARDWARE, "y\r",
         "y\r\nError: Pad was used while entropy was collected; nothing was changed\r\n"
         "result=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.from));
        UnusedPad pad(4096);
        collection_session run;
        collect_all_but_the_last_step(pad, c.from, run);
        if (HasFatalFailure()) return;

        const auto sent = pad.box.run({"-e", pad.checksum.substr(0, 8), MEANWHILE});
        ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
        ASSERT_EQ(otp_test::state_offset(pad.box, pad.checksum), 32u + MEANWHILE.size());

        run.session->send(c.last_step);
        EXPECT_TRUE(run.session->expect(c.tail)) << run.session->unread();
        EXPECT_EQ(run.session->wait_exit(), 1);

        EXPECT_EQ(otp_test::directory_entries(pad.box.pads_dir()),
                  (std::vector<std::string>{pad.checksum + ".pad", pad.checksum + ".state"}));
        EXPECT_EQ(pad.box.read_file(pad.pad()), pad.content);
        EXPECT_EQ(otp_test::mode_of(pad.pad()), 0400u);
        EXPECT_EQ(otp_test::state_offset(pad.box, pad.checksum), 32u + MEANWHILE.size());
        EXPECT_EQ(pad.box.read_file(pad.box.home / ".otp/otp.conf"), pad.preferences);
        const auto read = pad.box.run({"-d", armor_of(sent.out)});
        EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
        EXPECT_EQ(read.out, MEANWHILE + "\n");
    }
}

// What the workflow does while holding the pad lock: mixes the bytes in place, then gives the
// pad and its state file the new checksum. Returns the new checksum.
std::string mix_and_rename(const UnusedPad& pad, const std::string& mixed) {
    fs::permissions(pad.pad(), fs::perms::owner_read | fs::perms::owner_write);
    {
        unique_fd writer(::open(pad.pad().c_str(), O_WRONLY | O_CLOEXEC));
        EXPECT_TRUE(writer);
        EXPECT_TRUE(write_all(writer.get(), reinterpret_cast<const std::uint8_t*>(mixed.data()),
                              mixed.size()));
    }
    fs::permissions(pad.pad(), fs::perms::owner_read);
    const std::string fresh = otp_test::reference_checksum(otp_test::read_all(pad.pad()));
    fs::rename(pad.pad(), otp_test::pad_file(pad.box, fresh));
    fs::rename(otp_test::state_file(pad.box, pad.checksum), otp_test::state_file(pad.box, fresh));
    return fresh;
}

TEST(AddEntropyRace, EncryptionWaitingWhileThePadIsRenamedFailsAndTouchesNothing) {
    const struct {
        std::vector<std::string> args;  // the pad reference follows the first argument
        std::string output_file;        // what a successful run would have written
    } cases[] = {
        {{"-e", MEANWHILE}, ""},
        {{"-f", "in.txt", "-o", "in.txt.otp"}, "in.txt.otp"},
        {{"-f", "in.txt", "-a", "-o", "in.txt.otp.asc"}, "in.txt.otp.asc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        UnusedPad pad(4096);
        pad.box.write_file("in.txt", MEANWHILE);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + (args[0] == "-f" ? 2 : 1), pad.checksum.substr(0, 8));

        unique_fd holder(::open(pad.pad().c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
        const pid_t encryptor = pad.box.start(args, "out", "err");
        EXPECT_TRUE(otp_test::wait_for_lock_waiter(pad.pad()));
        const std::string mixed =
            otp_test::xored(pad.content, std::string(pad.content.size(), 'Z'));
        const std::string fresh = mix_and_rename(pad, mixed);
        holder = unique_fd{};
        int status = 0;
        ASSERT_EQ(::waitpid(encryptor, &status, 0), encryptor);

        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(pad.box.read_file("err"),
                  "Error: Pad file was renamed or deleted while waiting for its lock\n");
        EXPECT_EQ(pad.box.read_file("out"), "");
        EXPECT_EQ(otp_test::directory_entries(pad.box.pads_dir()),
                  (std::vector<std::string>{fresh + ".pad", fresh + ".state"}));
        EXPECT_EQ(otp_test::state_offset(pad.box, fresh), 32u);
        EXPECT_EQ(pad.box.read_file(otp_test::pad_file(pad.box, fresh)), mixed);
        if (!c.output_file.empty()) {
            EXPECT_FALSE(fs::exists(pad.box.resolve(c.output_file)));
        }
    }
}

}  // namespace
