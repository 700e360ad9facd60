/*
 * Exercises the filename prompt at three levels. The editing functions are first called directly,
 * with a table that gives the typed bytes, the key sequences they form, the exact reply to the
 * terminal and the resulting name. The same editing then runs in a driver process on a
 * pseudo-terminal, where the terminal mode is checked too, both after a normal end and after a
 * signal. Last, the driver reads its answer from a pipe, where no editing takes place and only the
 * prompt and the result are printed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "base/line_edit.h"

namespace {

using otp_test::PtySession;
using otp_test::Sandbox;

// The program that the terminal and pipe tests start; its first argument, "line", is followed by
// the prompt and the default name.
const std::string DRIVER = OTP_UTIL_DRIVER;

// Groups typed bytes as the terminal loop does: whole key sequences, up to the first line end
// outside a sequence.
std::vector<std::string> group_keys(std::string_view typed) {
    // An unfinished sequence at the end of typed is not returned, because a key joins the list
    // only once it is complete.
    std::vector<std::string> keys;
    std::string key;
    for (char c : typed) {
        // Line ends count only between keys. In "\x1b\r\rQ" both carriage returns belong to the
        // escape sequence, so the line goes on to Q. The cast keeps bytes from 0x80 up from
        // turning negative where char is signed.
        if (key.empty() && line_edit_key_ends_line(static_cast<unsigned char>(c))) break;
        key.push_back(c);
        if (!line_edit_key_complete(key)) continue;
        keys.push_back(key);
        key.clear();
    }
    return keys;
}

// Applies the given key sequences one by one; returns everything sent to the terminal.
std::string apply_keys(line_edit_state& state, const std::vector<std::string>& keys) {
    // The state carries the name and the cursor from one key to the next, so the order of the keys
    // matters.
    std::string sent;
    for (const std::string& key : keys) sent += apply_line_edit_key(state, key);
    return sent;
}

// The default name is split after its last slash: "d/" stays fixed, and "abc" can be edited with
// the cursor starting at its end. The grouping test turns typed into keys, and the editing test
// starts from keys, so a fault in one does not hide in the other.
struct key_case {
    const char* name;
    std::string default_name;
    std::string typed;              // the bytes as the terminal delivers them
    std::vector<std::string> keys;  // the key sequences they make before the line ends
    std::string sent;               // exact bytes sent to the terminal
    std::string result;             // the name handed back
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw control bytes.
void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.name;
}

// One short of the 511-character limit, so that one more typed character fits and the next does
// not.
const std::string LONG_NAME(510, 'a');

// How to read sent, by BackspaceInTheMiddleMovesBackToTheCursor: the left arrow sends \x1b[1D and
// puts the cursor between b and c. Backspace removes b and redraws the line: carriage return, the
// prefix "d/", \x1b[K to clear the rest, "ac", then \x1b[1D to step back before c. An insertion is
// cheaper: the new character, the text after it, and a move back over that text. A move of zero
// columns must send nothing, since terminals take a count of 0 as 1.
const key_case KEY_CASES[] = {
    {"EnterAtOnceGivesTheDefault", "d/abc", "\r", {}, "", "d/abc"},
    {"LineFeedEndsTooSoAsCarriageReturn", "d/abc", "\nZ", {}, "", "d/abc"},
    {"BackspaceRedrawsThePrefixAndTheName", "d/abc", "\x7f\r", {"\x7f"}, "\rd/\x1b[Kab", "d/ab"},
    {"CtrlHIsBackspace", "d/abc", "\x08\r", {"\x08"}, "\rd/\x1b[Kab", "d/ab"},
    {"BackspaceInTheMiddleMovesBackToTheCursor",
     "d/abc",
     "\x1b[D\x7f\r",
     {"\x1b[D", "\x7f"},
     "\x1b[1D\rd/\x1b[Kac\x1b[1D",
     "d/ac"},
    {"BackspaceAtTheStartDoesNothing",
     "d/abc",
     "\x1b[H\x7f\r",
     {"\x1b[H", "\x7f"},
     "\x1b[3D",
     "d/abc"},
    {"InsertInTheMiddleReprintsTheRest",
     "d/abc",
     "\x1b[DX\r",
     {"\x1b[D", "X"},
     "\x1b[1DXc\x1b[1D",
     "d/abXc"},
    {"RightArrowAtTheEndDoesNothing", "d/abc", "\x1b[C\r", {"\x1b[C"}, "", "d/abc"},
    {"LeftThenRightArrow",
     "d/abc",
     "\x1b[D\x1b[CZ\r",
     {"\x1b[D", "\x1b[C", "Z"},
     "\x1b[1D\x1b[1CZ",
     "d/abcZ"},
    {"LeftArrowAtTheStartDoesNothing",
     "d/abc",
     "\x1b[H\x1b[D\r",
     {"\x1b[H", "\x1b[D"},
     "\x1b[3D",
     "d/abc"},
    {"HomeTwiceSendsNoZeroMove",
     "d/abc",
     "\x1b[H\x1b[HZ\r",
     {"\x1b[H", "\x1b[H", "Z"},
     "\x1b[3DZabc\x1b[3D",
     "d/Zabc"},
    {"EndReturnsToTheEnd",
     "d/abc",
     "\x1b[H\x1b[F\x1b[FZ\r",
     {"\x1b[H", "\x1b[F", "\x1b[F", "Z"},
     "\x1b[3D\x1b[3CZ",
     "d/abcZ"},
    {"VtHomeAndEndKeys",
     "d/abc",
     "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
     {"\x1b[1~", "\x1b[4~", "\x1b[7~", "\x1b[8~"},
     "\x1b[3D\x1b[3C\x1b[3D\x1b[3C",
     "d/abc"},
    {"UpAndDownArrowsChangeNothing", "d/abc", "\x1b[A\x1b[B\r", {"\x1b[A", "\x1b[B"}, "", "d/abc"},
    {"DeleteKeyRemovesTheCharacterUnderTheCursor",
     "d/abc",
     "\x1b[D\x1b[D\x1b[3~\r",
     {"\x1b[D", "\x1b[D", "\x1b[3~"},
     "\x1b[1D\x1b[1D\rd/\x1b[Kac\x1b[1D",
     "d/ac"},
    {"DeleteKeyAtTheEndInsertsNothing", "d/abc", "\x1b[3~\r", {"\x1b[3~"}, "", "d/abc"},
    {"PageKeysAndModifiedArrowsInsertNothing",
     "d/abc",
     "\x1b[5~\x1b[6~\x1b[1;5C\x1b[2~\r",
     {"\x1b[5~", "\x1b[6~", "\x1b[1;5C", "\x1b[2~"},
     "",
     "d/abc"},
    {"EscapeWithOtherByteDropsTheNextTwo",
     "d/abc",
     "\x1bOHz\x1bxyw\r",
     {"\x1bOH", "z", "\x1bxy", "w"},
     "zw",
     "d/abczw"},
    {"EscapeAlwaysTakesTwoBytesEvenLineEnds",
     "d/abc",
     "\x1b\r\rQ\x1b[\rR\r",
     {"\x1b\r\r", "Q", "\x1b[\r", "R"},
     "QR",
     "d/abcQR"},
    {"NonAsciiAndControlBytesAreDropped",
     "d/abc",
     "\xc3\xa9\x01\x04\t\x80\xff\r",
     {"\xc3", "\xa9", "\x01", "\x04", "\t", "\x80", "\xff"},
     "",
     "d/abc"},
    {"DeletingTheWholeNameGivesTheDefault",
     "d/abc",
     "\x7f\x7f\x7f\r",
     {"\x7f", "\x7f", "\x7f"},
     "\rd/\x1b[Kab\rd/\x1b[Ka\rd/\x1b[K",
     "d/abc"},
    {"WithoutSlashTheWholeDefaultIsEditable",
     "abc",
     "\x1b[H\x7fX\x7f\r",
     {"\x1b[H", "\x7f", "X", "\x7f"},
     "\x1b[3DXabc\x1b[3D\r\x1b[Kabc\x1b[3D",
     "abc"},
    {"FilesPrefixIsKeptWhenTypingAfterHome",
     "files/report.pdf.otp",
     "\x1b[Hnew_\r",
     {"\x1b[H", "n", "e", "w", "_"},
     "\x1b[14Dnreport.pdf.otp\x1b[14Dereport.pdf.otp\x1b[14Dwreport.pdf.otp\x1b[14D"
     "_report.pdf.otp\x1b[14D",
     "files/new_report.pdf.otp"},
    {"TypingBeyond511CharactersIsIgnored",
     "d/" + LONG_NAME,
     "bc\x1b[Dz\r",
     {"b", "c", "\x1b[D", "z"},
     "b\x1b[1D",
     "d/" + LONG_NAME + "b"},
    {"EmptyDefaultStartsEmpty", "", "ab\r", {"a", "b"}, "ab", "ab"},
};

class LineEditKeys : public testing::TestWithParam<key_case> {};

TEST_P(LineEditKeys, TypedBytesMakeTheseKeySequences) {
    EXPECT_EQ(group_keys(GetParam().typed), GetParam().keys);
}

TEST_P(LineEditKeys, SendsExactBytesAndGivesTheName) {
    const key_case& c = GetParam();
    line_edit_state state = start_line_edit(c.default_name);
    EXPECT_EQ(apply_keys(state, c.keys), c.sent);
    // The default is passed again because an emptied name gives back the whole default: three
    // backspaces on "d/abc" end as "d/abc", not "d/".
    EXPECT_EQ(finish_line_edit(state, c.default_name), c.result);
}

// GoogleTest builds the test names from these, so each name in the table must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, LineEditKeys, testing::ValuesIn(KEY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineEditSplit, PrefixAndNameAreCutToTheirCapacities) {
    const std::string long_prefix = std::string(1100, 'p') + "/";
    // The prefix has 1101 characters and is cut to 1023, which drops its closing slash as well;
    // the 600-character name is cut to 511 and the cursor sits at the end of what is left.
    line_edit_state s = start_line_edit(long_prefix + std::string(600, 'n'));
    EXPECT_EQ(s.prefix, std::string(1023, 'p'));
    EXPECT_EQ(s.text, std::string(511, 'n'));
    EXPECT_EQ(s.cursor, 511u);
    s = start_line_edit("/a/b/c.otp");
    EXPECT_EQ(s.prefix, "/a/b/");
    EXPECT_EQ(s.text, "c.otp");
}

TEST(LineEditSplit, ControlSequenceEndsAtItsFinalByteOrTheLengthLimit) {
    EXPECT_FALSE(line_edit_key_complete("\x1b"));
    EXPECT_FALSE(line_edit_key_complete("\x1b["));
    EXPECT_FALSE(line_edit_key_complete("\x1b[1;5"));
    EXPECT_TRUE(line_edit_key_complete("\x1b[1;5C"));
    EXPECT_TRUE(
        line_edit_key_complete("\x1bO"
                               "H"));
    // The two bytes "\x1b[" plus KEY_SEQUENCE_LIMIT - 2 digits reach the limit exactly, so the key
    // counts as complete without a final byte. One digit fewer is still waiting for more. The
    // limit keeps a sequence that never ends from growing without bound.
    EXPECT_TRUE(line_edit_key_complete("\x1b[" + std::string(KEY_SEQUENCE_LIMIT - 2, '1')));
    EXPECT_FALSE(line_edit_key_complete("\x1b[" + std::string(KEY_SEQUENCE_LIMIT - 3, '1')));
}

// The editing form on a real terminal, through the test driver.
struct pty_line {
    // Members are destroyed in reverse order, so box must stay declared before session: the
    // session then ends while its sandbox still exists.
    Sandbox box;
    std::optional<PtySession> session;
    explicit pty_line(const std::string& default_name) {
        session.emplace(box, DRIVER,
                        std::vector<std::string>{"line", "Output filename:", default_name});
    }
};

struct pty_case {
    const char* name;
    std::string default_name;
    std::string keys;
    // Compared as part of the complete output, so a stray echo or an extra cursor move fails the
    // case.
    std::string shown;  // what the terminal shows after the initial name
    std::string result;
};

void PrintTo(const pty_case& c, std::ostream* os) {
    *os << c.name;
}

// In HomeInsertEndBackspace the name "report.pdf.otp" has 14 characters. Home therefore moves back
// 14, x is printed with the 14 characters after it and followed by another move back of 14, End
// moves forward 14, and backspace redraws the line without its last p.
const pty_case PTY_CASES[] = {
    {"Enter", "files/report.pdf.otp", "\r", "", "files/report.pdf.otp"},
    {"HomeInsertEndBackspace", "files/report.pdf.otp", "\x1b[Hx\x1b[F\x7f\r",
     "\x1b[14Dxreport.pdf.otp\x1b[14D\x1b[14C\rfiles/\x1b[Kxreport.pdf.ot", "files/xreport.pdf.ot"},
    {"ArrowsAndInsertInTheMiddle", "files/ab", "\x1b[DX\x1b[C\x1b[A\r", "\x1b[1DXb\x1b[1D\x1b[1C",
     "files/aXb"},
    {"DeletingTheWholeName", "files/ab", "\x7f\x7f\r", "\rfiles/\x1b[Ka\rfiles/\x1b[K", "files/ab"},
    {"DeleteKeyFourBytes", "files/ab", "\x1b[D\x1b[3~\r", "\x1b[1D\rfiles/\x1b[Ka", "files/a"},
    {"CtrlDIsAnOrdinaryDroppedByte", "ab", "c\x04\r", "c", "abc"},
};

class LineEditTerminal : public testing::TestWithParam<pty_case> {};

TEST_P(LineEditTerminal, EditsOnTheTerminalAndGivesItsModeBack) {
    const pty_case& c = GetParam();
    pty_line t(c.default_name);
    // The keys wait for the prompt; sent earlier, they could be echoed by the terminal itself and
    // upset the exact comparison below.
    ASSERT_TRUE(t.session->expect("\r\nOutput filename:\r\n" + c.default_name));
    t.session->send(c.keys);
    ASSERT_TRUE(t.session->expect("\r\nresult=0 [" + c.result + "]\r\n"));
    EXPECT_EQ(t.session->wait_exit(), 0);
    // The closing canonical=1 echo=1 is the driver's report that line mode and echo are back on
    // after the edit.
    EXPECT_EQ(t.session->output(), "\r\nOutput filename:\r\n" + c.default_name + c.shown +
                                       "\r\nresult=0 [" + c.result + "]\r\ncanonical=1 echo=1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LineEditTerminal, testing::ValuesIn(PTY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineEditTerminalLimits, LineOf511CharactersTakesNoMore) {
    pty_line t("");
    ASSERT_TRUE(t.session->expect("\r\nOutput filename:\r\n"));
    // Nine characters more than fit: they are dropped, and the carriage return must still end the
    // full line.
    t.session->send(std::string(520, 'k') + "\r");
    ASSERT_TRUE(t.session->expect("result=0 [" + std::string(511, 'k') + "]\r\n"));
    EXPECT_EQ(t.session->wait_exit(), 0);
}

struct stop_case {
    const char* name;
    int sig;  // sent to the process, or 0 to type Ctrl-C
};

void PrintTo(const stop_case& c, std::ostream* os) {
    *os << c.name;
}

class LineEditStopped : public testing::TestWithParam<stop_case> {};

TEST_P(LineEditStopped, SignalGivesTheTerminalBackBeforeTheProgramEnds) {
    pty_line t("files/ab");
    // The test holds its own descriptor on the terminal so that the mode can still be read once
    // the process is gone. O_NOCTTY keeps the terminal from becoming the test's own controlling
    // terminal.
    const int slave = open(ptsname(t.session->master_fd()), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(t.session->expect("\r\nOutput filename:\r\nfiles/ab"));
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    // Confirms that the edit really had switched both flags off; without this the check after the
    // signal would prove nothing.
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    if (GetParam().sig == 0)
        t.session->send("x\x03");
    else
        kill(t.session->pid(), GetParam().sig);
    EXPECT_EQ(t.session->wait_exit(), -1);  // ended by the signal
    // The prompt must not return to the driver with a name, or the driver would have printed its
    // result line.
    EXPECT_EQ(t.session->output().find("result="), std::string::npos);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    close(slave);
}

INSTANTIATE_TEST_SUITE_P(Signals, LineEditStopped,
                         testing::Values(stop_case{"CtrlC", 0}, stop_case{"Term", SIGTERM},
                                         stop_case{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The plain-line form, when standard input is not a terminal.
struct plain_case {
    const char* name;
    std::string default_name;
    std::string input;
    std::string out;
    int exit_code;
};

void PrintTo(const plain_case& c, std::ostream* os) {
    *os << c.name;
}

// The answer is joined to the prefix as it stands, so "files/" and "/tmp/x" give "files//tmp/x".
// Input is not echoed on a pipe, which is why the result follows directly after the ": ". An empty
// line and no line at all differ: the first takes the default, the second fails with exit code 1
// and an empty name.
const plain_case PLAIN_CASES[] = {
    {"EmptyLineGivesTheDefault", "files/report.pdf.otp", "\n",
     "\nOutput filename:\nfiles/: result=0 [files/report.pdf.otp]\n", 0},
    {"TypedNameJoinsThePrefix", "files/report.pdf.otp", "new.otp\n",
     "\nOutput filename:\nfiles/: result=0 [files/new.otp]\n", 0},
    {"AbsolutePathIsAppendedToo", "files/report.pdf.otp", "/tmp/x\n",
     "\nOutput filename:\nfiles/: result=0 [files//tmp/x]\n", 0},
    {"NoPrefixGivesTheLineAlone", "report.otp", "b.otp\n",
     "\nOutput filename:\n: result=0 [b.otp]\n", 0},
    {"LastLineWithoutLineFeed", "d/a", "b", "\nOutput filename:\nd/: result=0 [d/b]\n", 0},
    {"EndOfInputFails", "d/a", "", "\nOutput filename:\nd/: result=1 []\n", 1},
};

class LineEditPlain : public testing::TestWithParam<plain_case> {};

TEST_P(LineEditPlain, ReadsOneLineFromAPipe) {
    const plain_case& c = GetParam();
    Sandbox box;
    auto r = box.run_binary(DRIVER, {"line", "Output filename:", c.default_name}, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(Table, LineEditPlain, testing::ValuesIn(PLAIN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A long line is one answer, cut to 511 characters; its rest does not answer the next prompt.
TEST(LineEditPlainLimits, LongLineIsCutAndItsRestDroppedAndOutputIsCut) {
    Sandbox box;
    // 600 is the room for the result and 2 the number of prompts. "d/" and 511 characters fit in
    // 600, so the cut seen here comes from the limit on the line. The second prompt must get "y",
    // not the 89 characters of z left over.
    auto r = box.run_binary(DRIVER, {"line", "Name:", "d/a", "600", "2"},
                            std::string(600, 'z') + "\ny\n");
    EXPECT_EQ(r.out, "\nName:\nd/: result=0 [d/" + std::string(511, 'z') + "]\n" +
                         "\nName:\nd/: result=0 [d/y]\n");
    // Room for 6 holds the five characters of "dir/a" and the terminator, an exact fit.
    r = box.run_binary(DRIVER, {"line", "Name:", "dir/a", "6"}, "\n");
    EXPECT_EQ(r.out, "\nName:\ndir/: result=0 [dir/a]\n");
    // The joined "dir/bcdef" does not fit in 6, so it ends after "dir/b".
    r = box.run_binary(DRIVER, {"line", "Name:", "dir/a", "6"}, "bcdef\n");
    EXPECT_EQ(r.out, "\nName:\ndir/: result=0 [dir/b]\n");
}

}  // namespace
