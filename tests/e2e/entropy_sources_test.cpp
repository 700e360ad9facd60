/*
 * Runs a separate driver program on a pseudo-terminal or a pipe and checks how it gathers entropy
 * from key presses, typed text and a file. The terminal tests go step by step: they wait for a
 * progress count on the screen before they send more keys or a signal, because the driver runs at
 * its own pace. Afterwards they compare the collected bytes with what was typed and make sure that
 * echo and line input work again. The driver reads one more line after a keyboard collection, so a
 * test has to answer it before it waits for the exit.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "screen_model.h"

namespace {

using namespace std::chrono_literals;
using otp_test::PtySession;
using otp_test::Sandbox;

// The path comes from a macro that has to be defined when this is compiled.
const std::string DRIVER = OTP_ENTROPY_DRIVER;

// Steps of 7 through 36 characters reach every character before repeating, because 7 and 36 share
// no factor, so neighbouring keys differ: the text starts "qig". It contains no ESC, which could
// end a collection early.
std::string keys(std::size_t n) {
    const std::string letters = "qwertyuiopasdfghjklzxcvbnm1234567890";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += letters[(i * 7) % letters.size()];
    return out;
}

// Each 16-byte sample starts with its key and carries the count of earlier presses.
void expect_samples(const std::string& bytes, const std::string& typed) {
    // The size is checked first, since the loop reads 16 bytes for each key typed.
    ASSERT_EQ(bytes.size(), typed.size() * 16);
    std::uint64_t previous_ns = 0;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const auto* s = reinterpret_cast<const unsigned char*>(bytes.data() + i * 16);
        EXPECT_EQ(s[0], static_cast<unsigned char>(typed[i])) << "sample " << i;
        // Bytes 13 and 14 hold the count with the low byte first, so the sample after 300 presses
        // has 44 and 1 there.
        EXPECT_EQ(s[13] | s[14] << 8, static_cast<int>(i)) << "sample " << i;
        std::uint64_t seconds = 0;
        // The seconds are in bytes 1 to 8, low byte first, so the loop starts at the highest byte
        // and shifts each lower one in.
        for (int b = 7; b >= 0; --b) seconds = seconds << 8 | s[1 + b];
        // The top byte is widened before the shift, because shifting it by 24 as an int could
        // reach the sign bit.
        const std::uint64_t ns = seconds * 1000000000ull +
                                 (s[9] | s[10] << 8 | s[11] << 16 | std::uint64_t(s[12]) << 24);
        // Equal times are allowed, as keys sent in one burst may be read within the same clock
        // tick.
        EXPECT_GE(ns, previous_ns) << "sample " << i;
        previous_ns = ns;
    }
}

// Checks the modes the driver reports and then their effect: the typed word is echoed, and Enter
// delivers it as a line. Call it before wait_exit, as the driver is waiting for that line.
void expect_terminal_given_back(PtySession& session) {
    EXPECT_TRUE(session.expect("echo on, canonical on\r\n"));
    EXPECT_TRUE(session.expect("type a line: "));
    session.send("hello\r");
    EXPECT_TRUE(session.expect("hello\r\ngot: hello\r\n")) << session.unread();
}

// Each key gives 16 bytes, so 2048 bytes take 128 keys. A target of 1000 takes 63, since 62 keys
// give 992, and the result is 1008 bytes.
TEST(KeyboardEntropy, EndsAtTheTargetRoundedUpToWholeSamples) {
    const struct {
        std::uint64_t target;
        std::size_t presses;
        std::string before_last;
        int columns;
        // The number of screen rows the collection display takes up, one more where the progress
        // line wraps.
        int block_rows;
    } cases[] = {
        {2048, 128, "(2032/2048 bytes)", 120, 8},
        {2048, 128, "(2032/2048 bytes)", 80, 9},  // the progress line wraps onto a second row
        {1000, 63, "(992/1000 bytes)", 80, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " on " + std::to_string(c.columns));
        Sandbox box;
        const std::string out = (box.work / "entropy.bin").string();
        PtySession session(box, DRIVER, {"collect", "1", std::to_string(c.target), out}, c.columns,
                           24);
        ASSERT_TRUE(session.expect("Adding Entropy to Pad - Target: " + std::to_string(c.target)));
        const std::string typed = keys(c.presses);
        // The last key is held back until the count just below the target shows, which proves that
        // collection does not stop a key too early.
        session.send(typed.substr(0, c.presses - 1));
        ASSERT_TRUE(session.expect(c.before_last));
        session.send(typed.substr(c.presses - 1));
        const std::string collected = std::to_string(c.presses * 16);
        EXPECT_TRUE(session.expect("✓ Entropy collection complete!\r\n  Collected: " + collected +
                                   " bytes in "));
        EXPECT_TRUE(session.expect("result 0, collected " + collected + "\r\n"));
        expect_terminal_given_back(session);
        EXPECT_EQ(session.wait_exit(), 0);
        expect_samples(box.read_file(out), typed);

        // Replays the output on a model screen of the same size. Each heading must be on one
        // expected row, so a redraw that drifted down or left an old copy behind, as can happen
        // when a line wraps, would be noticed.
        otp_test::ScreenModel screen(c.columns, 24);
        screen.feed(session.output());
        EXPECT_EQ(screen.rows_containing("Adding Entropy"), std::vector<int>{0});
        EXPECT_EQ(screen.rows_containing("Progress:"), std::vector<int>{2});
        EXPECT_EQ(screen.rows_containing("Entropy collection complete"),
                  std::vector<int>{c.block_rows + 1});
    }
}

TEST(KeyboardEntropy, EscIsAKeyBelowTheMinimumAndFinishesFromIt) {
    Sandbox box;
    const std::string out = (box.work / "entropy.bin").string();
    PtySession session(box, DRIVER, {"collect", "1", "2048", out});
    ASSERT_TRUE(session.expect("Type random keys... (1024 more bytes needed)"));
    std::string typed = keys(62);
    // ESC goes first, followed by 62 keys: 63 samples or 1008 bytes, 16 below the minimum of 1024.
    // Here ESC counts as a key like the others.
    typed.insert(typed.begin(), 27);
    session.send(typed);
    ASSERT_TRUE(session.expect("(1008/2048 bytes)"));
    ASSERT_TRUE(session.expect("Type random keys... (16 more bytes needed)"));
    session.send("x");
    ASSERT_TRUE(session.expect("Press ESC to finish (minimum reached) or continue typing..."));
    // At 1024 bytes the same key ends the collection and adds no sample, so the expected bytes
    // stop at "x".
    session.send("\033");
    EXPECT_TRUE(session.expect("  Collected: 1024 bytes in "));
    EXPECT_TRUE(session.expect("result 0, collected 1024\r\n"));
    expect_terminal_given_back(session);
    EXPECT_EQ(session.wait_exit(), 0);
    expect_samples(box.read_file(out), typed + "x");
}

// The process id the killed-driver's collecting child announces before its screen starts;
// 0 when it never says.
pid_t announced_child(PtySession& session) {
    // Waiting for the end of the line makes sure that the whole number has arrived before it is
    // read.
    if (!session.expect("child ") || !session.expect("\r\n")) return 0;
    const std::string& all = session.output();
    return std::stoi(all.substr(all.find("child ") + 6));
}

// Beyond SIGINT, SIGTERM and SIGHUP, the signals once left the terminal with echo and
// canonical input off: every signal whose default ends the process is in the table.
TEST(KeyboardEntropy, SignalDuringCollectionGivesTheTerminalBack) {
    const struct {
        int signal;
        const char* key;  // typed on the terminal rather than the signal sent
    } cases[] = {{SIGINT, "\x03"},     {SIGTERM, nullptr}, {SIGHUP, nullptr},  {SIGQUIT, "\x1c"},
                 {SIGUSR1, nullptr},   {SIGUSR2, nullptr}, {SIGALRM, nullptr}, {SIGPIPE, nullptr},
                 {SIGXCPU, nullptr},   {SIGVTALRM, nullptr}, {SIGPROF, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        Sandbox box;
        PtySession session(box, DRIVER, {"killed", "2048"});
        const pid_t child = announced_child(session);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(session.expect("Adding Entropy to Pad"));
        session.send("abc");
        // Three keys make 48 bytes. Once that count shows, the collector is surely running with
        // the terminal modes changed, so the signal hits the state under test.
        ASSERT_TRUE(session.expect("(48/2048 bytes)"));
        if (c.key != nullptr)
            session.send(c.key);
        else
            kill(child, c.signal);
        // The child must still end by the signal itself, not by an ordinary exit, so that its
        // parent can see the true cause.
        EXPECT_TRUE(session.expect("child ended by signal " + std::to_string(c.signal)));
        expect_terminal_given_back(session);
        EXPECT_EQ(session.wait_exit(), 0);
    }
}

// The third field of /proc/<pid>/stat: 'T' while stopped.
char process_state(pid_t pid) {
    const std::string stat = otp_test::read_all("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program name in parentheses, which may itself contain spaces or
    // parentheses. The search therefore starts from the end; the state letter is two characters
    // after the last one.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Asks through the master side, which on Linux shows the modes of the terminal the child uses.
bool canonical(int master) {
    termios modes{};
    return tcgetattr(master, &modes) == 0 && (modes.c_lflag & ICANON) != 0;
}

// Waits (bounded) until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
    // At 5 ms a try this waits about ten seconds before giving up, and the condition is tested
    // before the first sleep.
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Ctrl-Z once stopped the screen with the terminal raw, and after fg it ran with echo and
// canonical input on: keys came only with Enter, in one burst.
TEST(KeyboardEntropy, StopHandsTheTerminalBackAndContinueTakesItAgain) {
    Sandbox box;
    PtySession session(box, DRIVER, {"killed", "2048"});
    const pid_t child = announced_child(session);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(session.expect("Adding Entropy to Pad"));
    session.send("ab");
    ASSERT_TRUE(session.expect("(32/2048 bytes)"));
    // Line input has to be off at this point, or finding it on after the stop would prove nothing.
    ASSERT_FALSE(canonical(session.master_fd()));
    kill(child, SIGTSTP);
    // The signal takes effect at some later moment. Once the process is stopped it can no longer
    // change the modes, so they can be read reliably.
    ASSERT_TRUE(eventually([&] { return process_state(child) == 'T'; }));
    termios stopped{};
    ASSERT_EQ(tcgetattr(session.master_fd(), &stopped), 0);
    EXPECT_NE(stopped.c_lflag & ECHO, 0u);
    EXPECT_NE(stopped.c_lflag & ICANON, 0u);
    kill(child, SIGCONT);
    // Keys are sent only after the modes have changed back; an earlier one would be echoed and
    // held until Enter.
    ASSERT_TRUE(eventually([&] { return !canonical(session.master_fd()); }));
    const std::size_t resumed_at = session.output().size();
    // One key without Enter must raise the count from 32 to 48, which shows that keys arrive
    // singly again. The tilde is then searched for in the output since the resume, where an echo
    // would show it.
    session.send("~");
    EXPECT_TRUE(session.expect("(48/2048 bytes)", 5s));
    session.send("~");
    EXPECT_TRUE(session.expect("(64/2048 bytes)", 5s));
    EXPECT_EQ(session.output().find('~', resumed_at), std::string::npos);
    // The target is far off, so the child is ended by force. This signal cannot be caught, so the
    // terminal is not expected back here.
    kill(child, SIGKILL);
    EXPECT_TRUE(session.expect("child ended by signal 9"));
}

TEST(KeyboardEntropy, RefusesStandardInputThatIsNotATerminal) {
    Sandbox box;
    const auto r = box.run_binary(DRIVER, {"collect", "1", "2048", "entropy.bin"}, "abc\n");
    EXPECT_EQ(r.out,
              "Error: Cannot setup terminal for entropy collection\n\nresult 1, collected 0\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(box.read_file("entropy.bin"), "");
}

// Unprintable characters do not count: "ab", a tab and "c" give 3 of 8 bytes, or 37.5%. The first
// "done" comes below half the target and is taken as text, making 7 bytes; the second comes above
// it and ends the input.
TEST(ManualEntropy, TypedLinesOnATerminalUntilDone) {
    Sandbox box;
    PtySession session(box, DRIVER, {"collect", "2", "8", "entropy.bin"});
    ASSERT_TRUE(session.expect("Target: 8 bytes (8 characters needed)\r\n"));
    ASSERT_TRUE(session.expect("Progress: 0.0% (0/8 bytes) - Enter text: "));
    session.send("ab\tc\r");
    ASSERT_TRUE(session.expect("Progress: 37.5% (3/8 bytes) - Enter text: "));
    session.send("done\r");  // below half the target: text
    ASSERT_TRUE(session.expect("Progress: 87.5% (7/8 bytes) - Enter text: "));
    session.send("done\r");
    EXPECT_TRUE(
        session.expect("✓ Manual entropy collection complete!\r\n"
                       "  Collected: 7 bytes from text input\r\n"));
    EXPECT_TRUE(session.expect("result 0, collected 7"));
    session.send("\r");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(box.read_file("entropy.bin"), "abcdone");
}

TEST(ManualEntropy, PipedTextKeepsOnlyPrintableAscii) {
    Sandbox box;
    const auto r =
        box.run_binary(DRIVER, {"collect", "2", "6", "entropy.bin"}, "a\tb c\n\xc3\xa9xyz\n");
    EXPECT_EQ(r.exit_code, 0);
    // The tab and the two bytes of the accented letter are dropped and the space is kept. "ab c"
    // gives 4 bytes, and "xy" fills the target of 6, so "z" is left out.
    EXPECT_EQ(box.read_file("entropy.bin"), "ab cxy");
    EXPECT_TRUE(
        r.out.ends_with("  Collected: 6 bytes from text input\n"
                        "  Entropy quality: 8 bits per character\n"
                        "\nresult 0, collected 6\n"))
        << r.out;
}

TEST(FileEntropy, FileNamedOnceLargerThanTheBufferIsUsedWhole) {
    Sandbox box;
    std::string big(4194304 + 1000003, '\0');
    // The second term breaks the pattern's period of 256. Without it the byte at 4194304 + n would
    // equal the byte at n, and a block read twice would go unnoticed.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    box.write_file("big.bin", big);
    const std::string path = (box.work / "big.bin").string();
    const auto r = box.run_binary(DRIVER, {"chosen-file", "entropy.bin"}, path + "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.starts_with("Enter path to binary entropy file: chosen " + path +
                                  ", 5194307 bytes\n"))
        << r.out;
    // The search starts after the first prompt's opening words, so a match would mean that the
    // path was asked for again.
    EXPECT_EQ(r.out.find("Enter path", 10), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("  File: " + path + "\n  Read: 5194307 bytes\n" +
                                "  Total: 5194307 bytes (padded to target if necessary)\n" +
                                "\nresult 0, collected 5194307\n"))
        << r.out;
    // Compared as a plain condition, so that a failure does not print five million bytes.
    EXPECT_TRUE(box.read_file("entropy.bin") == big);
}

}  // namespace
