// Text encryption from the command line, from a pipe and from a terminal: the armor printed,
// the pad bytes used and the state offset advanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::add_pad;
using otp_test::armor_for;
using otp_test::open_armor;
using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::Sandbox;
using otp_test::set_default_pad;
using otp_test::state_offset;

// The first 32 bytes of a pad are reserved, so 4160 bytes leave 4128 for messages. That exceeds
// the 4095-byte message limit, so the longest accepted text fits, and a 4096-byte one is refused
// for its length and not for lack of pad.
constexpr std::size_t PAD_SIZE = 4096 + 64;

// A terminal turns each newline into a carriage return and a newline, while armor_for builds its
// text with plain newlines. The transcript of a terminal session has to pass through here before
// the two can be compared.
std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Two pads: the default one and another that commands name by a prefix.
struct TwoPads {
    // Members are initialized in the order they are declared, and that order matters here: add_pad
    // needs the sandbox and the content, and the prefix needs the name add_pad returned.
    Sandbox box;
    // The two contents differ, so armor made with the wrong pad cannot match the expected text.
    std::string default_content = pad_content(PAD_SIZE, 1);
    std::string named_content = pad_content(PAD_SIZE, 2);
    std::string default_pad = add_pad(box, default_content);
    std::string named_pad = add_pad(box, named_content);
    std::string prefix = named_pad.substr(0, 8);

    // Neither choice is made on construction. A test calls one of these before it runs a command,
    // or sets the default path itself.
    void use_default() { set_default_pad(box, pad_file(box, default_pad).string()); }
    void use_no_default() { set_default_pad(box, std::nullopt); }
    // args with "P" standing for the named pad's prefix.
    std::vector<std::string> with_prefix(std::vector<std::string> args) const {
        // Only an argument that is exactly "P" is replaced; a text that merely contains the letter
        // stays as it is. The vector is taken by value, so the test table keeps its placeholder.
        std::replace(args.begin(), args.end(), std::string("P"), prefix);
        return args;
    }
};

TEST(EncryptText, CommandLineFormsUseTheNamedOrTheDefaultPad) {
    enum which { NAMED, DEFAULT };
    // The plaintext column holds what must be encrypted, not what was sent: one closing newline of
    // piped input is dropped. "two\nlines\n" becomes "two\nlines", and "bare pipe" gives the same
    // result with or without its newline.
    const struct {
        std::vector<std::string> args;  // "P" stands for the named pad's prefix
        std::string input;
        which pad;
        std::string plaintext;
    } cases[] = {
        {{"-e", "P", "hello world"}, "", NAMED, "hello world"},
        {{"encrypt", "P", "hello world"}, "", NAMED, "hello world"},
        {{"-e", "hello"}, "", DEFAULT, "hello"},
        {{"encrypt", "hello"}, "", DEFAULT, "hello"},
        // A pad and a text on the command line are used, whatever waits on standard input.
        {{"-e", "P", "named text"}, "piped text\n", NAMED, "named text"},
        // Guards against the piped text going to the default pad when the one argument names
        // a pad: the pad named is the pad used.
        {{"encrypt", "P"}, "two\nlines\n", NAMED, "two\nlines"},
        // An argument that names no pad is the text, and standard input is left alone.
        {{"-e", "hello"}, "piped text\n", DEFAULT, "hello"},
        {{"-e"}, "no newline", DEFAULT, "no newline"},
        {{}, "bare pipe\n", DEFAULT, "bare pipe"},
        {{}, "bare pipe", DEFAULT, "bare pipe"},
    };
    for (const auto& c : cases) {
        // A fresh sandbox for each case puts both pads back at offset 32, which the expected armor
        // and offsets below rely on.
        TwoPads pads;
        pads.use_default();
        const std::vector<std::string> args = pads.with_prefix(c.args);
        auto r = pads.box.run(args, c.input);
        const std::string& used = c.pad == NAMED ? pads.named_pad : pads.default_pad;
        // The pad not chosen is checked as well: its offset must still be 32, so a command that
        // spent bytes from both pads would fail.
        const std::string& other = c.pad == NAMED ? pads.default_pad : pads.named_pad;
        const std::string& content = c.pad == NAMED ? pads.named_content : pads.default_content;
        EXPECT_EQ(r.exit_code, 0) << c.plaintext;
        // The armor is compared as a whole, rebuilt from the pad bytes at offset 32, and followed
        // by exactly one newline.
        EXPECT_EQ(r.out, armor_for(used, content, 32, c.plaintext) + "\n") << c.plaintext;
        EXPECT_EQ(r.err, "");
        // The offset moves by one for each byte of plaintext: "hello world" has 11 bytes and
        // leaves it at 43.
        EXPECT_EQ(state_offset(pads.box, used), 32 + c.plaintext.size());
        EXPECT_EQ(state_offset(pads.box, other), 32u);
    }
}

// With no default pad to encrypt a text with, the one argument is taken as a pad. The error is
// therefore about missing input and not about a missing default pad.
TEST(EncryptText, SingleArgumentIsThePrefixWithoutADefaultPad) {
    TwoPads pads;
    pads.use_no_default();
    // The text is then read from standard input, which here is empty.
    auto r = pads.box.run({"-e", pads.prefix}, std::nullopt);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: No input provided\n");
    EXPECT_EQ(state_offset(pads.box, pads.named_pad), 32u);
}

// Every message of a refused command goes to standard error: standard output stays empty.
TEST(EncryptText, UsageAndDefaultPadErrors) {
    // The name has the 64 characters and the ending of a pad file, so this case differs from the
    // short names in the table: the path looks right but leads to no file.
    const std::string fake = "/nowhere/" + std::string(64, 'c') + ".pad";
    // A run without arguments reports a missing default pad in its own words, which differ from
    // those for a bare "-e".
    const std::string pipe_none =
        "Error: No default pad configured for pipe mode\n"
        "Configure a default pad in ~/.otp/otp.conf\n";
    const struct {
        std::vector<std::string> args;
        std::string input;
        // Empty means that no default pad is configured. Other values are written to the
        // configuration as they stand, even if they cannot name a pad.
        std::optional<std::string> default_path;
        std::string err;
    } cases[] = {
        {{"-e", "a", "b", "c"},
         "",
         std::nullopt,
         "Usage: otp encrypt|-e [pad_chksum_or_prefix] [text_to_encrypt]\n"},
        // Guards against the piped text overriding a command with too many arguments.
        {{"-e", "a", "b", "c"},
         "more than the usage allows\n",
         std::nullopt,
         "Usage: otp encrypt|-e [pad_chksum_or_prefix] [text_to_encrypt]\n"},
        {{"-e"},
         "",
         std::nullopt,
         "Error: No default pad configured. Specify pad explicitly or configure default pad.\n"},
        {{"-e", "hello"},
         "",
         "/x/short.pad",
         "Error: Default pad not found or invalid: /x/short.pad\n"},
        {{"-e"},
         "",
         "/x/" + std::string(70, 'd'),
         "Error: Default pad not found or invalid: /x/" + std::string(70, 'd') + "\n"},
        {{}, "hi\n", std::nullopt, pipe_none},
        {{}, "hi\n", fake, "Error: Default pad not found or invalid: " + fake + "\n"},
        {{"encrypt"}, "hi", "short.pad", "Error: Default pad not found or invalid: short.pad\n"},
    };
    for (const auto& c : cases) {
        // Two usable pads exist in every case, so an error cannot come from an empty pad
        // directory, and the offsets can prove that neither pad was touched.
        TwoPads pads;
        set_default_pad(pads.box, c.default_path);
        auto r = pads.box.run(c.args, c.input);
        EXPECT_EQ(r.exit_code, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(state_offset(pads.box, pads.default_pad), 32u);
        EXPECT_EQ(state_offset(pads.box, pads.named_pad), 32u);
    }
}

TEST(EncryptText, MissingStateFileStartsAfterTheReservedAreaAndOffsetsFollowOn) {
    Sandbox box;
    const std::string content = pad_content(PAD_SIZE);
    // An empty offset makes add_pad leave out the state file, so the first run has to find its own
    // starting point.
    const std::string pad = add_pad(box, content, std::nullopt);
    set_default_pad(box, std::nullopt);
    auto first = box.run({"-e", pad.substr(0, 6), "hello"});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.out, armor_for(pad, content, 32, "hello") + "\n");
    EXPECT_EQ(first.err, "Warning: State offset below reserved area, adjusting to 32\n");
    // The reserved 32 bytes plus the 5 of "hello" give 37. The run has also created the state
    // file, from which the next command continues.
    EXPECT_EQ(state_offset(box, pad), 37u);
    // The full name is given this time instead of a prefix. The armor must use pad bytes from 37
    // on, and six more bytes bring the offset to 43.
    auto second = box.run({"-e", pad, "world!"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, armor_for(pad, content, 37, "world!") + "\n");
    EXPECT_EQ(state_offset(box, pad), 43u);
}

// The pad has 42 bytes, of which 10 lie beyond the reserved area. Ten bytes from offset 32 end
// exactly at 42, and eleven are refused. Offset 50 lies past the end of the pad and must be
// reported as 0 bytes available, not as a huge number from an unsigned subtraction.
TEST(EncryptText, PadSpaceFitsExactlyAndRefusesOneByteMore) {
    const struct {
        std::uint64_t offset;
        std::string message;
        int exit_code;
        // This is the second line of the error message, compared only when the case is refused.
        std::string out_tail;
        std::uint64_t offset_after;
    } cases[] = {
        {32, "0123456789", 0, "", 42},
        {32, "0123456789A", 1, "Need: 11 bytes, Available: 10 bytes\n", 32},
        {41, "x", 0, "", 42},
        {42, "x", 1, "Need: 1 bytes, Available: 0 bytes\n", 42},
        {50, "x", 1, "Need: 1 bytes, Available: 0 bytes\n", 50},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const std::string content = pad_content(42);
        const std::string pad = add_pad(box, content, c.offset);
        set_default_pad(box, std::nullopt);
        auto r = box.run({"-e", pad, c.message});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message;
        if (c.exit_code == 0)
            EXPECT_EQ(r.out, armor_for(pad, content, c.offset, c.message) + "\n");
        else
            EXPECT_EQ(r.err, "Error: Not enough pad space remaining\n" + c.out_tail);
        // A refusal leaves the offset where it was, so the remaining bytes stay usable for a
        // shorter message.
        EXPECT_EQ(state_offset(box, pad), c.offset_after);
    }
}

TEST(EncryptText, OverlongMessagesAreRefusedWithoutSpendingPad) {
    // 4095 bytes is the largest message accepted, and the table steps just over it both on the
    // command line and through the pipe.
    const std::string longest(4095, 'm');
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::size_t refused_length;  // 0: accepted
    } cases[] = {
        {{"-e", "P", longest}, "", 0},
        {{"-e", "P", longest + "m"}, "", 4096},
        {{"-e", "P", std::string(5000, 'm')}, "", 5000},
        {{}, longest + "\n", 0},
        {{}, longest + "m\n", 4096},
        {{"-e"}, std::string(10000, 'p'), 10000},
    };
    for (const auto& c : cases) {
        TwoPads pads;
        pads.use_default();
        const std::vector<std::string> args = pads.with_prefix(c.args);
        auto r = pads.box.run(args, c.input);
        // The rows with three arguments are exactly those that name a pad; the others fall to the
        // default one.
        const std::string& used = args.size() == 3 ? pads.named_pad : pads.default_pad;
        if (c.refused_length == 0) {
            EXPECT_EQ(r.exit_code, 0);
            auto opened = open_armor(pads.box, r.out);
            // This has to be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->plaintext, longest);
            EXPECT_EQ(state_offset(pads.box, used), 32 + longest.size());
        } else {
            EXPECT_EQ(r.exit_code, 1);
            // The length reported is the one after the closing newline is dropped: 4096 letters
            // and a newline count as 4096. A text of 5000 bytes would not fit the 4128 free pad
            // bytes either, so this message also shows that the length is checked before the
            // space.
            EXPECT_EQ(r.err, "Error: Message too long (" + std::to_string(c.refused_length) +
                                 " bytes, at most 4095). Use -f to encrypt a file.\n");
            EXPECT_EQ(state_offset(pads.box, used), 32u);
        }
    }
}

TEST(EncryptText, PipedBytesAreEncryptedWhole) {
    TwoPads pads;
    pads.use_default();
    // An array, not a pointer, so that sizeof counts past the zero byte in the middle; the
    // subtracted one is the terminator the compiler adds.
    const char piped[] = "nul\0inside\r\nand more\n\n";
    const std::string input(piped, sizeof piped - 1);
    auto r = pads.box.run({}, input);
    EXPECT_EQ(r.exit_code, 0);
    auto opened = open_armor(pads.box, r.out);
    ASSERT_TRUE(opened);
    // Of the 22 bytes piped, 21 are encrypted. Just the last newline goes; the one before it, the
    // carriage return and the zero byte all stay.
    EXPECT_EQ(opened->plaintext, input.substr(0, input.size() - 1));
}

// A directory where the state file belongs is refused before any pad byte is taken (the old
// code read it as offset 0, printed two warnings and failed only when storing the offset).
TEST(EncryptText, StateFileThatIsADirectoryIsAnErrorAndPrintsNoArmor) {
    Sandbox box;
    const std::string pad = add_pad(box, pad_content(PAD_SIZE), std::nullopt);
    set_default_pad(box, std::nullopt);
    // The pad was added without a state file, so its path is free for a directory.
    otp_test::fs::create_directory(otp_test::state_file(box, pad));
    auto r = box.run({"-e", pad, "hello"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Not a regular file: pads/" + pad + ".state\n");
}

// Guards against a terminal read stopping at the first line without a word, and against the
// one argument that names a pad being taken for the text when a default pad is set.
TEST(EncryptText, TypedTextOnATerminalIsReadToCtrlDAfterAHint) {
    const struct {
        bool with_default;
        std::vector<std::string> args;
        bool named;
    } cases[] = {{false, {"-e", "P"}, true},
                 {true, {"-e", "P"}, true},
                 {true, {"-e"}, false},
                 {true, {"encrypt"}, false}};
    for (const auto& c : cases) {
        TwoPads pads;
        const std::vector<std::string> args = pads.with_prefix(c.args);
        c.with_default ? pads.use_default() : pads.use_no_default();
        otp_test::PtySession session(pads.box, args);
        // Nothing is typed before the hint has appeared. Otherwise the echo could come first, and
        // the exact transcript compared below would vary from run to run.
        ASSERT_TRUE(
            session.expect("Type or paste the message; end with Ctrl-D on a line of its own.\r\n"));
        session.send("typed\nmessage\n");
        // The echo shows that the terminal has taken both lines. Ctrl-D then arrives at the start
        // of a line, where it means end of input.
        ASSERT_TRUE(session.expect("message\r\n"));
        session.send_eof();
        ASSERT_TRUE(session.expect("-----END OTP MESSAGE-----"));
        EXPECT_EQ(session.wait_exit(), 0);
        const std::string& used = c.named ? pads.named_pad : pads.default_pad;
        const std::string& content = c.named ? pads.named_content : pads.default_content;
        // The whole transcript is compared, so a stray prompt, warning or repeated hint would fail
        // the test too.
        EXPECT_EQ(without_carriage_returns(session.output()),
                  "Type or paste the message; end with Ctrl-D on a line of its own.\n"
                  "typed\nmessage\n" +
                      armor_for(used, content, 32, "typed\nmessage") + "\n");
        // "typed\nmessage" is 13 bytes, since the newline after the last line is dropped as it is
        // for a pipe.
        EXPECT_EQ(state_offset(pads.box, used), 32u + 13u);
    }
}

TEST(EncryptText, EmptyTypedLineIsNoInput) {
    TwoPads pads;
    pads.use_no_default();
    otp_test::PtySession session(pads.box, {"-e", pads.prefix});
    // A lone newline is the closing newline that gets dropped, which leaves an empty text. That is
    // refused like missing input, and no pad byte is spent.
    session.send("\n");
    session.send_eof();
    EXPECT_TRUE(session.expect("Error: No input provided\r\n"));
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_EQ(state_offset(pads.box, pads.named_pad), 32u);
}

}  // namespace
