// The entropy enhancement dialogue on a terminal: the keyboard, hand-typed text and a hardware
// RNG, with a pseudo-terminal standing in for the device and a fixture tree for /dev and
// /sys/class/tty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device_tree.h"
#include "fake_serial.h"
#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"
#include "sanitizer.h"

namespace {

namespace fs = std::filesystem;
using otp_test::DeviceTree;
using otp_test::directory_entries;
using otp_test::FakeSerialDevice;
using otp_test::mode_of;
using otp_test::pattern;
using otp_test::PtySession;
using otp_test::Sandbox;
using otp_test::xored;

// The build must define OTP_PADS_DRIVER. The value is run directly in most tests, and handed to
// strace as the command to run in the two that inject a signal into a system call.
const std::string DRIVER = OTP_PADS_DRIVER;
// 64 characters, 16 plus 48. The name is made up rather than computed from the pad's content, so
// the pad gets a new name even when a signal comes before one byte is mixed. The first 16
// characters are what the messages show as the old checksum.
const std::string OLD = "0123456789abcdef" + std::string(48, '7');
// The offset 32 as eight little-endian bytes. The explicit length is needed: built from the
// literal alone, the string would end at the first zero byte and hold one byte instead of eight.
const std::string STATE_32("\x20\0\0\0\0\0\0\0", 8);

// A read-only pad with its state file, named as the default pad in the preferences.
struct PadSandbox {
    Sandbox box;
    // The bytes the pad starts with. They stay unchanged here while the program rewrites the file,
    // so tests can XOR against them or compare the part that was not reached.
    std::string content;

    explicit PadSandbox(std::size_t size) : content(pattern(size, 13, 5)) {
        fs::create_directories(box.pads_dir());
        // Mode 0400 makes the program lift the protection itself before it can mix anything, which
        // is why the tests look both for the messages about it and for the mode afterwards.
        box.write_file(pad_file(OLD), content, 0400);
        box.write_file(box.pads_dir() / (OLD + ".state"), STATE_32);
        box.write_file(box.home / ".otp/otp.conf", preferences(OLD));
    }
    fs::path pad_file(const std::string& checksum) const {
        return box.pads_dir() / (checksum + ".pad");
    }
    std::string preferences(const std::string& checksum) const {
        return otp_test::preferences_text(pad_file(checksum).string());
    }
    std::vector<std::string> names() const { return directory_entries(box.pads_dir()); }
    void expect_untouched() const {
        // Comparing the whole listing, rather than looking for two names, also catches a leftover
        // temporary file or a second pad.
        EXPECT_EQ(names(), (std::vector<std::string>{OLD + ".pad", OLD + ".state"}));
        EXPECT_EQ(box.read_file(pad_file(OLD)), content);
        EXPECT_EQ(mode_of(pad_file(OLD)), 0400u);
        EXPECT_EQ(box.read_file(box.home / ".otp/otp.conf"), preferences(OLD));
    }
    // The pad now holds its new content under that content's checksum, read-only, with its
    // state file beside it and the default pad following it. Returns the new checksum.
    std::string expect_renamed() const {
        const std::string checksum = otp_test::only_pad_with_fresh_state(box.pads_dir());
        // An empty checksum is passed on instead of being used to build paths. Callers that go on
        // to read the pad can test for it and stop.
        if (checksum.empty()) return "";
        EXPECT_EQ(box.read_file(box.home / ".otp/otp.conf"), preferences(checksum));
        return checksum;
    }
    std::string new_content(const std::string& checksum) const {
        return box.read_file(pad_file(checksum));
    }
    // The renamed pad passes the integrity check of encryption and gives its first key bytes.
    void expect_encrypts_with(const std::string& checksum) const {
        // Five bytes of plaintext use pad bytes 32 to 36, so the state file must move from 0x20 to
        // 0x25. Since this advances the state, it has to come after expect_renamed, which wants a
        // fresh one.
        const std::string plaintext = "Hello";
        const std::string pad = new_content(checksum);
        const std::string armor = otp_test::armor_for(checksum, pad, 32, plaintext);
        // The pad is picked by the first 16 characters of its new checksum, so this also shows
        // that the renamed file is found by prefix.
        const auto r = box.run({"-e", checksum.substr(0, 16), plaintext});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, armor + "\n");
        EXPECT_EQ(box.read_file(box.pads_dir() / (checksum + ".state")),
                  std::string("\x25\0\0\0\0\0\0\0", 8));
    }
};

// Builds the block printed while the pad is renamed. The new checksum is known only after the run,
// from the directory, so tests search the collected output for this text instead of waiting for
// it. Lines end in \r\n because the terminal expands each newline.
std::string checksum_lines(const std::string& fresh) {
    return "\r\n🔄 Updating pad checksum...\r\n"
           "Updated default pad to new checksum: " +
           fresh.substr(0, 16) +
           "...\r\n"
           "✓ Pad checksum updated successfully\r\n"
           "  Old checksum: 0123456789abcdef...\r\n"
           "  New checksum: " +
           fresh.substr(0, 16) +
           "...\r\n"
           "✓ Pad files renamed to new checksum\r\n";
}

// Where the pads file system takes unnamed files, a pad is mixed into a new copy that replaces
// it once complete; without them (vfat, exfat: the driver runs under a filter that refuses
// them) it is mixed in place.
enum class mixing { copy, in_place };

const char* name_of(mixing m) {
    return m == mixing::copy ? "into a copy" : "in place";
}

// The driver run with args, under that filter for mixing in place.
PtySession driver_session(const PadSandbox& pads, mixing m, std::vector<std::string> args) {
    if (m == mixing::copy) return PtySession(pads.box, DRIVER, args);
    args.insert(args.begin(), DRIVER);
    return PtySession(pads.box, OTP_WITHOUT_UNNAMED_FILES, args);
}

const std::string RESTORED = "✓ Restored pad to read-only protection\r\n";

// The confirmation says what happens to the pad on the way, and what a stop or a crash does.
std::string confirmation(mixing m) {
    const std::string plan =
        m == mixing::copy
            ? "The pad is mixed into a new copy, which replaces it only once complete.\r\n"
              "Stopping it, a crash or a power loss on the way leaves the pad as it was.\r\n"
            : "The pad's file system cannot hold an unnamed copy of the pad: it is mixed in "
              "place.\r\n"
              "Stopping it keeps what was mixed so far; a crash or a power loss on the way "
              "damages the pad.\r\n";
    return (m == mixing::copy ? "" : "✓ Temporarily made pad writable for entropy addition\r\n") +
           std::string("\r\n⚠ This will modify the entire pad file and update its checksum.\r\n") +
           plan + "\r\nDo you want to continue with hardware entropy enhancement? (y/N): ";
}

TEST(AddEntropyHardware, SpeedTestThenDeclinedUnansweredOrStreamedOverTheWholePad) {
    enum answer { DECLINE, NO_ANSWER, ACCEPT };
    for (const mixing m : {mixing::copy, mixing::in_place})
    for (const answer given : {DECLINE, NO_ANSWER, ACCEPT}) {
        SCOPED_TRACE(std::string(name_of(m)) + " " + std::to_string(given));
        PadSandbox pads(5000);
        FakeSerialDevice device;
        DeviceTree tree;
        tree.add("ttyACM0", "04d8", "f5fe", device.path());
        const std::string device_path = tree.dev() + "/ttyACM0";
        device.send_when_raw({pattern(10240, 7, 3)});
        PtySession session =
            driver_session(pads, m, {"add-entropy", OLD, tree.dev(), tree.tty()});
        ASSERT_TRUE(session.expect("Select option: "));
        session.send("h\r");
        ASSERT_TRUE(session.expect(
            "\r\nHardware RNG selected - will enhance entire pad with hardware entropy\r\n"
            "Pad size: 0.00 GB (5000 bytes)\r\n"
            "Using TrueRNG (" +
            device_path +
            ")\r\n\r\n"
            "\r\nTesting TrueRNG connection and speed...\r\n"
            "Device: " +
            device_path +
            " (Type: 1)\r\n"
            "✓ Device test successful!\r\n"
            "  Test collected: 10240 bytes in "))
            << session.unread();
        ASSERT_TRUE(
            session.expect("\r\nPad enhancement estimate:\r\n  Pad size: 0.00 GB (5000 bytes)\r\n"
                           "  Estimated time: "));
        ASSERT_TRUE(session.expect(" seconds\r\n" + confirmation(m))) << session.unread();
        if (given != ACCEPT) {
            const int result = given == DECLINE ? 0 : 1;
            if (given == DECLINE)
                session.send("n\r");
            else
                session.send_eof();
            EXPECT_TRUE(
                session.expect((given == DECLINE ? "Hardware entropy enhancement cancelled.\r\n"
                                                 : "Error: Failed to read input\r\n") +
                               (m == mixing::copy ? "" : RESTORED) + "result=" +
                               std::to_string(result) + "\r\n"))
                << session.unread();
            EXPECT_EQ(session.wait_exit(), result);
            pads.expect_untouched();
            continue;
        }
        session.send("y\r");
        ASSERT_TRUE(
            session.expect("\r\nStarting hardware entropy enhancement...\r\n"
                           "Streaming entropy from TrueRNG to pad...\r\n"))
            << session.unread();
        // Sent only now: the stream's own line set-up discards anything that came earlier.
        const std::string streamed = pattern(5000, 11, 200);
        device.send_now(streamed);
        ASSERT_TRUE(
            session.expect("Pad size: 0.00 GB (5000 bytes)\r\n"
                           "Enhancing entire pad with hardware entropy\r\n"));
        ASSERT_TRUE(
            session.expect("✓ Successfully streamed 5000 bytes of hardware entropy to pad\r\n"))
            << session.unread();
        ASSERT_TRUE(session.expect("✓ Pad files renamed to new checksum\r\n"));
        ASSERT_TRUE(
            session.expect((m == mixing::copy ? "" : RESTORED) +
                           "\r\n🎉 SUCCESS! Your entire pad now has enhanced randomness!\r\n"
                           "\r\nPress Enter to continue..."))
            << session.unread();
        session.send("\r");
        EXPECT_TRUE(session.expect(" Pad Enhancement Complete "));
        EXPECT_TRUE(session.expect("result=0\r\n"));
        EXPECT_EQ(session.wait_exit(), 0);
        const std::string fresh = pads.expect_renamed();
        EXPECT_EQ(pads.new_content(fresh), xored(pads.content, streamed));
        pads.expect_encrypts_with(fresh);
        EXPECT_NE(session.output().find(checksum_lines(fresh)), std::string::npos)
            << session.output();
    }
}

// The device goes away part way: the name and the default pad stay, and the pad is read-only
// again. Streamed into a copy, the pad is as it was (a stream over the pad itself once left it
// half mixed under a name its content no longer had); in place, what was streamed stays mixed.
TEST(AddEntropyHardware, StreamThatStopsLeavesThePadUnderItsOldNameReadOnly) {
    for (const mixing m : {mixing::copy, mixing::in_place}) {
    SCOPED_TRACE(name_of(m));
    PadSandbox pads(5000);
    FakeSerialDevice device;
    DeviceTree tree;
    tree.add("ttyACM0", "04d8", "ebb5", device.path());
    device.send_when_raw({pattern(10240, 7, 3)});
    PtySession session = driver_session(pads, m, {"add-entropy", OLD, tree.dev(), tree.tty()});
    ASSERT_TRUE(session.expect("Select option: "));
    session.send("H\r");
    ASSERT_TRUE(session.expect(confirmation(m))) << session.unread();
    session.send("Y\r");
    ASSERT_TRUE(session.expect("Streaming entropy from TrueRNG Pro V2 to pad...\r\n"));
    const std::string streamed = pattern(1000, 11, 200);
    device.send_now(streamed);
    // Unplugged rather than silent: the end is the same, without waiting out the 10 s a
    // silent device is given (the collection tests cover that wait with a shorter one).
    device.hang_up_when_drained();
    // A read racing the hang-up gets EIO (the other end is closed, the line not yet hung
    // up), a later one the end of input: both are a disconnection, reported as such.
    const std::string before = "Enhancing entire pad with hardware entropy\r\n";
    const std::string after = "Error: TrueRNG streaming entropy collection failed\r\n" +
                              (m == mixing::copy ? "" : RESTORED) + "result=1\r\n";
    const std::string no_data = "Error: TrueRNG device returned no data (device disconnected?)\r\n";
    const std::string read_error =
        "Error: Failed to read from TrueRNG device: Input/output error\r\n"
        "Device may have been disconnected during operation.\r\n";
    ASSERT_TRUE(session.expect(after)) << session.unread();
    const std::string& out = session.output();
    EXPECT_TRUE(out.ends_with(before + no_data + after) ||
                out.ends_with(before + read_error + after))
        << out;
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_EQ(pads.names(), (std::vector<std::string>{OLD + ".pad", OLD + ".state"}));
    EXPECT_EQ(pads.box.read_file(pads.pad_file(OLD)),
              m == mixing::copy
                  ? pads.content
                  : xored(pads.content.substr(0, 1000), streamed) + pads.content.substr(1000));
    EXPECT_EQ(mode_of(pads.pad_file(OLD)), 0400u);
    EXPECT_EQ(pads.box.read_file(pads.box.home / ".otp/otp.conf"), pads.preferences(OLD));
    }
}

// True while the process waits in poll (x86-64 and aarch64 numbers of poll and ppoll).
bool waiting_in_poll(pid_t pid) {
    // The first field of this file is the number of the system call the process is blocked in. A
    // process that is executing shows the word running instead, which matches none of the numbers
    // below.
    const std::string call = otp_test::read_all("/proc/" + std::to_string(pid) + "/syscall");
    // If there is no space, find returns npos and substr takes the whole text, so a one-word or
    // empty answer simply compares unequal.
    const std::string number = call.substr(0, call.find(' '));
    return number == "7" || number == "271" || number == "73";
}

// Waits (bounded) until the code under test has read every byte sent to the device and waits
// for more.
bool device_drained(const FakeSerialDevice& device, pid_t reader) {
    // A second descriptor on the device's terminal, used to look at its queue without reading from
    // it. O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int fd = ::open(device.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool drained = false;
    // At most 4000 rounds with 5 ms of sleep, about 20 seconds, after which the caller gets false
    // instead of hanging.
    for (int i = 0; i < 4000 && !drained; ++i) {
        // Starts at -1 so that it cannot pass for an empty queue unless the ioctl has filled it
        // in.
        int queued = -1;
        // The order matters. An empty queue shows that the bytes were taken, and a reader seen in
        // poll after that has finished with them and come back for more. Checked the other way
        // round, the reader could be seen in poll before it woke, and the queue then found empty
        // while the bytes were still being mixed.
        drained = ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0 && waiting_in_poll(reader);
        if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    return drained;
}

// The pad after a signal that stopped the mixing at byte mixed: under the checksum of what it
// holds, read-only, the default pad following it, and fit to encrypt with.
void expect_strengthened_up_to(const PadSandbox& pads, const PtySession& session,
                               std::uint64_t mixed, const std::string& mixed_bytes) {
    const std::string fresh = pads.expect_renamed();
    // Stops here on an empty checksum, as the checks below would build file names from it.
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(mode_of(pads.pad_file(fresh)), 0400u);
    // Bytes before the stopping point come from the mixed data and the rest from the original.
    // With 1000 of 5000 mixed, the last 4000 must be unchanged; with 0, the whole pad must be.
    // EXPECT_TRUE on a comparison keeps thousands of binary bytes out of a failure message.
    EXPECT_TRUE(pads.new_content(fresh) ==
                mixed_bytes.substr(0, mixed) + pads.content.substr(mixed));
    pads.expect_encrypts_with(fresh);
    // The driver prints its result after the dialogue returns. A process ended by the signal never
    // gets that far, so the text must be absent.
    EXPECT_EQ(session.output().find("result="), std::string::npos) << session.output();
}

// A signal during the stream (which can run for hours) once ended the program at once: the
// pad stayed writable under its old name, its content no longer that name's, its default
// preference pointing at it. Now it stops the stream at a chunk: a copy is dropped and the pad
// left as it was; a pad streamed over in place is named by what it holds.
TEST(AddEntropyHardware, SignalDuringTheStreamStopsAtAChunkAndNamesThePadByWhatItHolds) {
    const struct {
        int signal;
        std::size_t sent;  // device bytes taken when the signal comes, in one read of the line
    } cases[] = {{SIGINT, 0}, {SIGINT, 1000}, {SIGTERM, 3000}, {SIGHUP, 1000}, {SIGQUIT, 2500}};
    for (const mixing m : {mixing::copy, mixing::in_place})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name_of(m)) + " " + std::to_string(c.signal) + " after " +
                     std::to_string(c.sent));
        PadSandbox pads(5000);
        FakeSerialDevice device;
        DeviceTree tree;
        tree.add("ttyACM0", "04d8", "f5fe", device.path());
        device.send_when_raw({pattern(10240, 7, 3)});
        PtySession session =
            driver_session(pads, m, {"add-entropy", OLD, tree.dev(), tree.tty()});
        ASSERT_TRUE(session.expect("Select option: "));
        session.send("h\r");
        ASSERT_TRUE(session.expect(confirmation(m))) << session.unread();
        session.send("y\r");
        ASSERT_TRUE(session.expect("Enhancing entire pad with hardware entropy\r\n"));
        const std::string streamed = pattern(c.sent, 11, 200);
        if (c.sent > 0) {
            device.send_now(streamed);
            ASSERT_TRUE(device_drained(device, session.pid()));
        }
        kill(session.pid(), c.signal);
        if (m == mixing::copy) {
            EXPECT_TRUE(session.expect(
                "\r\nEntropy addition interrupted: the pad was left unchanged\r\n"))
                << session.unread();
            EXPECT_EQ(session.wait_exit(), -1);
            EXPECT_EQ(session.term_signal(), c.signal);
            EXPECT_TRUE(session.output().ends_with("left unchanged\r\n")) << session.output();
            pads.expect_untouched();
            continue;
        }
        EXPECT_TRUE(session.expect(
            "\r\nEntropy addition interrupted: the pad was strengthened up to byte " +
            std::to_string(c.sent) + "\r\n"))
            << session.unread();
        EXPECT_TRUE(session.expect("✓ Pad files renamed to new checksum\r\n"));
        EXPECT_TRUE(session.expect("✓ Restored pad to read-only protection\r\n"));
        EXPECT_EQ(session.wait_exit(), -1);
        EXPECT_EQ(session.term_signal(), c.signal);
        EXPECT_EQ(session.output().find("SUCCESS"), std::string::npos);
        expect_strengthened_up_to(pads, session, c.sent, xored(pads.content.substr(0, c.sent),
                                                                streamed));
    }
}

// The program under test starts with SIGPIPE at its default action, which an earlier test may
// have left ignored in this process (an ignored signal stays ignored across exec, by design).
class default_sigpipe {
   public:
    default_sigpipe() { previous_ = std::signal(SIGPIPE, SIG_DFL); }
    ~default_sigpipe() { std::signal(SIGPIPE, previous_); }
    default_sigpipe(const default_sigpipe&) = delete;
    default_sigpipe& operator=(const default_sigpipe&) = delete;

   private:
    void (*previous_)(int);
};

// Signals that another process sends (kill) during the stream into a copy, fault signals
// among them: each is held until the stream stops at a chunk; the copy is dropped and the pad
// left as it was, then the program ends by that signal.
bool owned_by_the_sanitizer(int sig);

TEST(AddEntropyHardware, SignalsSentByAnotherProcessAreHeldUntilTheStreamStops) {
    const default_sigpipe sigpipe;
    for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE, SIGPWR,
                          SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP,
                          static_cast<int>(SIGRTMIN), static_cast<int>(SIGRTMAX)}) {
        SCOPED_TRACE(sig);
        if (owned_by_the_sanitizer(sig)) continue;
        PadSandbox pads(5000);
        FakeSerialDevice device;
        DeviceTree tree;
        tree.add("ttyACM0", "04d8", "f5fe", device.path());
        device.send_when_raw({pattern(10240, 7, 3)});
        PtySession session =
            driver_session(pads, mixing::copy, {"add-entropy", OLD, tree.dev(), tree.tty()});
        ASSERT_TRUE(session.expect("Select option: "));
        session.send("h\r");
        ASSERT_TRUE(session.expect(confirmation(mixing::copy))) << session.unread();
        session.send("y\r");
        ASSERT_TRUE(session.expect("Enhancing entire pad with hardware entropy\r\n"));
        device.send_now(pattern(1000, 11, 200));
        ASSERT_TRUE(device_drained(device, session.pid()));
        kill(session.pid(), sig);
        EXPECT_TRUE(
            session.expect("\r\nEntropy addition interrupted: the pad was left unchanged\r\n"))
            << session.unread();
        EXPECT_EQ(session.wait_exit(), -1);
        EXPECT_EQ(session.term_signal(), sig);
        pads.expect_untouched();
    }
}

// Two devices: one stands in for a working TrueRNG Pro, the other is no serial line at all.
TEST(AddEntropyHardware, ChoiceAmongDevicesCancelledOrFailingItsTest) {
    const struct {
        std::string name;  // the entry to pick, or empty for an invalid number
        std::string reply;
        // No case expects a message about restored protection: the choice and the device test come
        // before the pad is made writable.
        std::string tail;
    } cases[] = {
        {"", "0", "Invalid selection.\r\nDevice selection cancelled.\r\nresult=1\r\n"},
        {"", "x", "Invalid selection.\r\nDevice selection cancelled.\r\nresult=1\r\n"},
        {"ttyUSB0", "",
         "Error: Device test failed - cannot establish connection\r\n"
         "This may be due to:\r\n"
         "  - Device not properly connected\r\n"
         "  - Incorrect device type identification\r\n"
         "  - Serial port configuration issues\r\n"
         "  - Device requires different baud rate or settings\r\n"
         "result=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply + c.name);
        PadSandbox pads(4096);
        FakeSerialDevice device;
        DeviceTree tree;
        tree.add("ttyACM0", "04d8", "0aa0", device.path());
        tree.add("ttyUSB0", "04d8", "0aa0");
        // The menu follows the order in which the directory lists its entries, which is not fixed,
        // so the test asks for that order instead of assuming one.
        const std::vector<std::string> order = tree.listing_order();
        ASSERT_EQ(order.size(), 2u);
        PtySession session(pads.box, DRIVER, {"add-entropy", OLD, tree.dev(), tree.tty()});
        ASSERT_TRUE(session.expect("Select option: "));
        session.send("H\r");
        ASSERT_TRUE(
            session.expect("\r\nAvailable Hardware RNG Devices:\r\n"
                           "1. TrueRNG Pro (" +
                           tree.dev() + "/" + order[0] +
                           ")\r\n"
                           "2. TrueRNG Pro (" +
                           tree.dev() + "/" + order[1] +
                           ")\r\n"
                           "\r\nSelect device (1-2): "));
        // Turns the wanted device into its menu number. If the listing is ttyUSB0 then ttyACM0,
        // picking ttyUSB0 sends 1; in the other order it sends 2. Cases without a name send their
        // invalid reply as it is.
        const std::string number = c.name.empty() ? c.reply : (order[0] == c.name ? "1" : "2");
        session.send(number + "\r");
        if (!c.name.empty()) {
            const std::string path = tree.dev() + "/" + c.name;
            ASSERT_TRUE(session.expect("Selected: TrueRNG Pro (" + path +
                                       ")\r\n"
                                       "\r\nTesting TrueRNG Pro connection and speed...\r\n"
                                       "Device: " +
                                       path + " (Type: 2)\r\n"));
        }
        EXPECT_TRUE(session.expect(c.tail)) << session.unread();
        // Nothing may follow the result line, so a failed choice cannot fall through to another
        // prompt.
        EXPECT_EQ(session.unread(), "");
        EXPECT_EQ(session.wait_exit(), 1);
        pads.expect_untouched();
    }
}

// Each 16-byte keystroke sample starts with its key and carries the count of earlier presses.
void expect_keystroke_samples(const std::string& samples, const std::string& typed) {
    // The size must match before the loop, which indexes into samples by the number of typed keys.
    ASSERT_EQ(samples.size(), typed.size() * 16);
    for (std::size_t i = 0; i < typed.size(); ++i) {
        // Read as unsigned so that a byte of 128 or more is not sign-extended when the count is
        // put together.
        const auto* s = reinterpret_cast<const unsigned char*>(samples.data() + i * 16);
        EXPECT_EQ(s[0], static_cast<unsigned char>(typed[i])) << "sample " << i;
        // The count is little-endian in bytes 13 and 14. The shift binds tighter than the OR, so
        // for the last of 128 keys, index 127, the bytes are 127 and 0.
        EXPECT_EQ(s[13] | s[14] << 8, static_cast<int>(i)) << "sample " << i;
    }
}

TEST(AddEntropyTyped, KeyboardSamplesOfThePadsLengthAreXoredIn) {
    PadSandbox pads(2048);
    DeviceTree no_devices;
    PtySession session(pads.box, DRIVER, {"add-entropy", OLD, no_devices.dev(), no_devices.tty()});
    ASSERT_TRUE(session.expect("Select option: "));
    session.send("k\r");
    ASSERT_TRUE(session.expect("Enter choice (1-3): "));
    session.send("1\r");
    ASSERT_TRUE(session.expect("\r\nCollecting 2048 bytes of entropy from selected source...\r\n"));
    ASSERT_TRUE(session.expect("Adding Entropy to Pad - Target: 2048"));
    const std::string letters = "qwertyuiopasdfghjklzxcvbnm1234567890";
    std::string typed;
    for (std::size_t i = 0; i < 128; ++i) typed += letters[(i * 7) % letters.size()];
    session.send(typed.substr(0, 127));
    ASSERT_TRUE(session.expect("(2032/2048 bytes)"));
    session.send(typed.substr(127));
    ASSERT_TRUE(
        session.expect("\r\nProcessing entropy and modifying pad...\r\n"
                       "Adding entropy to pad using direct XOR...\r\n"
                       "Pad size: 0.00 GB (2048 bytes)\r\n"
                       "Entropy size: 2048 bytes\r\n"))
        << session.unread();
    ASSERT_TRUE(
        session.expect("✓ Pad files renamed to new checksum\r\n"
                       "\r\n🎉 SUCCESS! Your pad now has enhanced randomness!\r\n"
                       "\r\nPress Enter to continue..."));
    session.send("\r");
    EXPECT_TRUE(session.expect(" Entropy Enhancement Complete "));
    EXPECT_TRUE(session.expect("result=0\r\n"));
    EXPECT_EQ(session.wait_exit(), 0);
    const std::string fresh = pads.expect_renamed();
    expect_keystroke_samples(xored(pads.new_content(fresh), pads.content), typed);
    pads.expect_encrypts_with(fresh);
    EXPECT_NE(session.output().find(checksum_lines(fresh)), std::string::npos);
}

// A signal during the ChaCha20 mixing once ended the program mid-pad: a half-mixed, writable
// pad under a name its content no longer had. strace sends the signal as the program writes
// the given piece of the pad, so the point is exact. Mixed in place (no unnamed files there).
TEST(AddEntropyTyped, SignalDuringMixingStopsAtAPieceAndNamesThePadByWhatItHolds) {
    constexpr std::size_t PIECE = 1048576;
    const struct {
        int signal;
        int piece;  // the write of the pad during which the signal comes
    } cases[] = {{SIGINT, 1}, {SIGINT, 3}, {SIGTERM, 2}, {SIGQUIT, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " at piece " + std::to_string(c.piece));
        PadSandbox pads(5 * PIECE + 100);
        DeviceTree no_devices;
        const std::string inject = "inject=write,pwrite64:signal=" +
                                   std::string(c.signal == SIGINT    ? "SIGINT"
                                               : c.signal == SIGTERM ? "SIGTERM"
                                                                     : "SIGQUIT") +
                                   ":when=" + std::to_string(c.piece);
        PtySession session(pads.box, "/usr/bin/strace",
                           {"-f", "-o", "/dev/null", "-P", pads.pad_file(OLD).string(), "-e",
                            "trace=write,pwrite64", "-e", inject, OTP_WITHOUT_UNNAMED_FILES, DRIVER,
                            "add-entropy", OLD, no_devices.dev(), no_devices.tty()});
        ASSERT_TRUE(session.expect("Select option: "));
        session.send("k\r");
        ASSERT_TRUE(session.expect("Enter choice (1-3): "));
        session.send("2\r");
        ASSERT_TRUE(session.expect("Adding Entropy to Pad - Target: 1024"));
        ASSERT_TRUE(session.expect("(0/1024 bytes)"));
        session.send(std::string(64, 'k'));
        ASSERT_TRUE(session.expect(
            "⚠ The pad's file system cannot hold an unnamed copy of the pad: it is mixed in "
            "place.\r\n"
            "Stopping it keeps what was mixed so far; a crash or a power loss on the way damages "
            "the pad.\r\n"
            "✓ Temporarily made pad writable for entropy addition\r\n"
            "Adding entropy to pad using Chacha20...\r\n"))
            << session.unread();
        const std::uint64_t mixed = static_cast<std::uint64_t>(c.piece) * PIECE;
        EXPECT_TRUE(session.expect(
            "\r\nEntropy addition interrupted: the pad was strengthened up to byte " +
            std::to_string(mixed) + "\r\n"))
            << session.unread();
        EXPECT_TRUE(session.expect("✓ Pad files renamed to new checksum\r\n"));
        EXPECT_EQ(session.wait_exit(), -1);
        EXPECT_EQ(session.term_signal(), c.signal);
        EXPECT_EQ(session.output().find("SUCCESS"), std::string::npos);
        const std::string fresh = pads.expect_renamed();
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(mode_of(pads.pad_file(fresh)), 0400u);
        const std::string now = pads.new_content(fresh);
        EXPECT_TRUE(now.substr(mixed) == pads.content.substr(mixed));
        EXPECT_FALSE(now.substr(mixed - PIECE, PIECE) == pads.content.substr(mixed - PIECE, PIECE));
        pads.expect_encrypts_with(fresh);
    }
}

// A signal as the pad is renamed once ended the program between the pad and its state file,
// or before the default pad followed. strace sends it on the rename of the pad in place; for a
// copy, on its link under the new name (the only link made) and on the old pad's removal.
TEST(AddEntropyTyped, SignalDuringTheRenameIsHeldUntilThePadHasItsName) {
    const std::string renames = "rename,renameat,renameat2,link,linkat";
    const struct {
        mixing m;
        bool only_the_pad;  // the calls on the old pad's path only
        std::string calls;
    } cases[] = {{mixing::in_place, true, renames},
                 {mixing::copy, false, "link,linkat"},
                 {mixing::copy, true, "unlink,unlinkat"}};
    for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.m)) + " " + c.calls);
    PadSandbox pads(3000);
    DeviceTree no_devices;
    std::vector<std::string> args = {"-f", "-o", "/dev/null"};
    if (c.only_the_pad)
        args.insert(args.end(), {"-P", pads.pad_file(OLD).string(), "-P", "pads/" + OLD + ".pad"});
    args.insert(args.end(), {"-e", "trace=" + c.calls, "-e",
                             "inject=" + c.calls + ":signal=SIGTERM:when=1"});
    if (c.m == mixing::in_place) args.push_back(OTP_WITHOUT_UNNAMED_FILES);
    args.insert(args.end(), {DRIVER, "add-entropy", OLD, no_devices.dev(), no_devices.tty()});
    PtySession session(pads.box, "/usr/bin/strace", args);
    ASSERT_TRUE(session.expect("Select option: "));
    session.send("k\r");
    ASSERT_TRUE(session.expect("Enter choice (1-3): "));
    session.send("2\r");
    ASSERT_TRUE(session.expect("(0/1024 bytes)"));
    session.send(std::string(64, 'r'));
    ASSERT_TRUE(session.expect("✓ Entropy successfully added to pad using Chacha20\r\n"))
        << session.unread();
    EXPECT_TRUE(session.expect("✓ Pad files renamed to new checksum\r\n")) << session.unread();
    EXPECT_EQ(session.wait_exit(), -1);
    EXPECT_EQ(session.term_signal(), SIGTERM);
    EXPECT_EQ(session.output().find("SUCCESS"), std::string::npos);
    EXPECT_EQ(session.output().find("interrupted"), std::string::npos);
    const std::string fresh = pads.expect_renamed();
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(mode_of(pads.pad_file(fresh)), 0400u);
    pads.expect_encrypts_with(fresh);
    }
}

// Under AddressSanitizer these three are the sanitizer's own: it reports them and exits.
bool owned_by_the_sanitizer(int sig) {
#ifdef OTP_TEST_ASAN
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
#else
    (void)sig;
    return false;
#endif
}

bool is_fault_signal(int sig) {
    return sig == SIGILL || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV ||
           sig == SIGSYS;
}

// Every catchable signal whose default action ends the program, sent by the kernel (strace
// injects it so, at an exact point) while a pad is mixed into its copy: only SIGINT, SIGTERM,
// SIGHUP and SIGQUIT were held off, and the others (SIGXCPU of a CPU limit, SIGUSR1, SIGALRM,
// ...) ended the program mid-mix. Each now stops the mixing at a piece: the copy is dropped,
// the pad left as it was, and the program then ends by that signal. A fault signal from the
// kernel may be a real fault and still ends the program at once: the pad is untouched as well.
TEST(AddEntropyTyped, EverySignalThatEndsTheProgramIsHeldUntilTheMixingStops) {
    const default_sigpipe sigpipe;
    constexpr std::size_t PIECE = 1048576;
    std::vector<std::pair<std::string, int>> signals = {
        {"SIGHUP", SIGHUP},     {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
        {"SIGILL", SIGILL},     {"SIGABRT", SIGABRT},     {"SIGBUS", SIGBUS},
        {"SIGFPE", SIGFPE},     {"SIGUSR1", SIGUSR1},     {"SIGSEGV", SIGSEGV},
        {"SIGUSR2", SIGUSR2},   {"SIGPIPE", SIGPIPE},     {"SIGALRM", SIGALRM},
        {"SIGTERM", SIGTERM},   {"SIGSTKFLT", SIGSTKFLT}, {"SIGXCPU", SIGXCPU},
        {"SIGXFSZ", SIGXFSZ},   {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
        {"SIGIO", SIGIO},       {"SIGPWR", SIGPWR},       {"SIGSYS", SIGSYS},
        {std::to_string(SIGRTMIN), SIGRTMIN},             {std::to_string(SIGRTMAX), SIGRTMAX}};
    for (const auto& [name, number] : signals) {
        SCOPED_TRACE(name);
        if (owned_by_the_sanitizer(number)) continue;
        PadSandbox pads(3 * PIECE + 100);
        DeviceTree no_devices;
        PtySession session(pads.box, "/usr/bin/strace",
                           {"-f", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                            "inject=pwrite64:signal=" + name + ":when=2", DRIVER, "add-entropy",
                            OLD, no_devices.dev(), no_devices.tty()});
        ASSERT_TRUE(session.expect("Select option: "));
        session.send("k\r");
        ASSERT_TRUE(session.expect("Enter choice (1-3): "));
        session.send("2\r");
        ASSERT_TRUE(session.expect("(0/1024 bytes)"));
        session.send(std::string(64, 's'));
        const std::string started =
            "\r\nProcessing entropy and modifying pad...\r\n"
            "Adding entropy to pad using Chacha20...\r\n"
            "Pad size: 0.00 GB (3145828 bytes)\r\n";
        const std::string stopped = "\r\nEntropy addition interrupted: the pad was left unchanged\r\n";
        EXPECT_TRUE(session.expect(is_fault_signal(number) ? started : started + stopped))
            << session.unread();
        EXPECT_EQ(session.wait_exit(), -1);
        EXPECT_EQ(session.term_signal(), number);
        EXPECT_TRUE(session.output().ends_with(is_fault_signal(number) ? started : stopped))
            << session.output();
        pads.expect_untouched();
    }
}

TEST(AddEntropyTyped, DiceLinesOfThePadsLengthAreXoredIn) {
    PadSandbox pads(1024);
    DeviceTree no_devices;
    PtySession session(pads.box, DRIVER, {"add-entropy", OLD, no_devices.dev(), no_devices.tty()});
    ASSERT_TRUE(session.expect("Select option: "));
    session.send("d\r");
    ASSERT_TRUE(session.expect("Enter choice (1-3): "));
    session.send("2\r");
    ASSERT_TRUE(session.expect("Target: 1024 bytes (1024 characters needed)\r\n"));
    std::string typed;
    for (int line = 0; line < 8; ++line) {
        // Waiting for the prompt before each line keeps the input in step with the program, which
        // reads the 1024 characters as eight lines of 128.
        ASSERT_TRUE(session.expect("Enter text: "));
        std::string text;
        for (std::size_t i = 0; i < 128; ++i)
            text += static_cast<char>('1' + (i * 5 + static_cast<std::size_t>(line)) % 6);
        // The carriage return ends the line and is not entropy, so it is left out of typed and
        // must not reach the pad.
        session.send(text + "\r");
        typed += text;
    }
    ASSERT_TRUE(
        session.expect("✓ Manual entropy collection complete!\r\n"
                       "  Collected: 1024 bytes from text input\r\n"));
    ASSERT_TRUE(session.expect("\r\nProcessing entropy and modifying pad...\r\n"));
    ASSERT_TRUE(session.expect("Adding entropy to pad using direct XOR...\r\n"));
    ASSERT_TRUE(session.expect("\r\nPress Enter to continue..."));
    session.send("\r");
    EXPECT_TRUE(session.expect("result=0\r\n"));
    EXPECT_EQ(session.wait_exit(), 0);
    const std::string fresh = pads.expect_renamed();
    // The typed characters are XORed in as they are, without hashing or packing the dice values,
    // so the new content can be compared byte for byte.
    EXPECT_EQ(pads.new_content(fresh), xored(pads.content, typed));
    pads.expect_encrypts_with(fresh);
}

}  // namespace
