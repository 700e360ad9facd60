// The command line as shell scripts use it: commands inside a loop that reads its own input,
// a file named without a dot, and the exit status of a listing that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::add_pad;
using otp_test::armor_for;
using otp_test::open_binary_file;
using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::Sandbox;
using otp_test::set_default_pad;
using otp_test::state_offset;

constexpr std::size_t PAD_SIZE = 4096;

// A named pad and a different default pad, so that a use of the wrong one shows.
struct script_pads {
    Sandbox box;
    std::string default_content = pad_content(PAD_SIZE, 11);
    std::string named_content = pad_content(PAD_SIZE, 12);
    std::string default_pad = add_pad(box, default_content);
    std::string named_pad = add_pad(box, named_content);
    std::string prefix = named_pad.substr(0, 8);

    script_pads() { set_default_pad(box, pad_file(box, default_pad).string()); }
};

// Guards against pipe mode taking over a command with a pad and a text: the first pass read
// the loop's remaining lines as its message and encrypted them with the default pad.
TEST(ShellScripts, EncryptWithPadAndTextInALoopLeavesTheLoopItsInput) {
    script_pads p;
    const auto r = p.box.sh("printf 'one\\ntwo\\nthree\\n' | while read f; do \"$OTP\" -e " +
                            p.prefix + " \"about $f\" || exit 9; done");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, armor_for(p.named_pad, p.named_content, 32, "about one") + "\n" +
                         armor_for(p.named_pad, p.named_content, 41, "about two") + "\n" +
                         armor_for(p.named_pad, p.named_content, 50, "about three") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(state_offset(p.box, p.named_pad), 61u);
    EXPECT_EQ(state_offset(p.box, p.default_pad), 32u);
}

// Guards against the same command waiting for a writer that never ends: it blocked until the
// writer closed its end, so timeout ended it with 124.
TEST(ShellScripts, EncryptWithPadAndTextDoesNotWaitForAnOpenPipe) {
    script_pads p;
    const auto r =
        // The writer keeps the pipe open far longer than the program may take, and is ended
        // as soon as the program is: a loaded machine gets time, an idle one does not wait.
        p.box.sh("mkfifo open-pipe && { sleep 120 > open-pipe & } && writer=$! && "
                 "timeout 60 \"$OTP\" -e " + p.prefix + " x < open-pipe; status=$?; "
                 "kill $writer; echo \"status $status\" >&2");
    EXPECT_EQ(r.out, armor_for(p.named_pad, p.named_content, 32, "x") + "\n");
    EXPECT_EQ(r.err, "status 0\n");
    EXPECT_EQ(state_offset(p.box, p.default_pad), 32u);
}

// Guards against a mistyped pad waiting under the list of pads: the first pass of the loop
// read the loop's remaining lines as the answer, so the loop ran once. Each pass now fails at
// once, saying why on standard error, and the loop gets every line.
TEST(ShellScripts, MistypedPadInALoopFailsEachPassAndReadsNoInput) {
    script_pads p;
    const auto r = p.box.sh(
        "printf 'one\\ntwo\\nthree\\n' | while read l; do \"$OTP\" -e zzzz \"$l\" 2>/dev/null; "
        "echo \"$l $?\"; done");
    EXPECT_EQ(r.out, "one 1\ntwo 1\nthree 1\n");
    EXPECT_EQ(state_offset(p.box, p.named_pad), 32u);
    EXPECT_EQ(state_offset(p.box, p.default_pad), 32u);
    const auto once = p.box.run({"-e", "zzzz", "hi"}, "must stay unread\n");
    EXPECT_EQ(once.exit_code, 1);
    EXPECT_EQ(once.out, "");
    EXPECT_EQ(once.err.substr(0, 46), "No pads found matching 'zzzz'\nAvailable pads:\n");
}

// Guards against the closing pause of the menus in command-line mode: it read one line of the
// loop's input, so only the first file of the loop was encrypted or decrypted.
TEST(ShellScripts, FileCommandsInALoopHandleEveryFileAndReadNoInput) {
    script_pads p;
    const std::vector<std::string> names = {"a", "b", "c"};
    const std::vector<std::string> texts = {"first file", "second", "third one"};
    for (std::size_t i = 0; i < names.size(); ++i) p.box.write_file(names[i], texts[i]);
    auto r = p.box.sh("printf 'a\\nb\\nc\\n' | while read f; do \"$OTP\" -f \"$f\" " + p.prefix +
                      " || exit 9; done");
    EXPECT_EQ(r.exit_code, 0);
    std::string expected;
    for (const std::string& n : names)
        expected += "Encrypting " + n + "...\nFile encrypted successfully: ./" + n +
                    ".otp\nFormat: Binary (.otp)\n";
    EXPECT_EQ(r.err, expected);
    std::uint64_t offset = 32;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto opened = open_binary_file(p.box, p.box.read_file(names[i] + ".otp"));
        ASSERT_TRUE(opened) << names[i];
        EXPECT_EQ(opened->checksum, p.named_pad);
        EXPECT_EQ(opened->offset, offset);
        EXPECT_EQ(opened->plaintext, texts[i]);
        offset += texts[i].size();
    }
    EXPECT_EQ(state_offset(p.box, p.default_pad), 32u);

    r = p.box.sh("printf 'a\\nb\\nc\\n' | while read f; do \"$OTP\" -d \"$f.otp\" -o \"$f.out\" "
                 "|| exit 9; done");
    EXPECT_EQ(r.exit_code, 0);
    expected.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        expected += "Decrypting binary file...\nFile size: " + std::to_string(texts[i].size()) +
                    " bytes\nFile decrypted successfully: " + names[i] +
                    ".out\nRestored permissions and metadata\n";
        EXPECT_EQ(p.box.read_file(names[i] + ".out"), texts[i]);
    }
    EXPECT_EQ(r.err, expected);
}

// Guards against a single name without a dot being ignored: the command waited on standard
// input for a message instead of decrypting the file of that name.
TEST(ShellScripts, DecryptOfANamedFileWithoutADot) {
    script_pads p;
    p.box.write_file("note", "armored words");
    p.box.write_file("data", "binary words");
    ASSERT_EQ(p.box.run({"-f", "note", p.prefix, "-a", "-o", "reply"}).exit_code, 0);
    ASSERT_EQ(p.box.run({"-f", "data", p.prefix, "-o", "blob"}).exit_code, 0);
    auto r = p.box.run({"-d", "reply"}, "not the message\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "File decrypted successfully: reply.decrypted\n"
              "Note: ASCII format does not preserve original filename/permissions\n");
    EXPECT_EQ(p.box.read_file("reply.decrypted"), "armored words");
    r = p.box.run({"decrypt", "blob"}, "not the message\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "Decrypting binary file...\nFile size: 12 bytes\n"
              "File decrypted successfully: decrypted.bin\nRestored permissions and metadata\n");
    EXPECT_EQ(p.box.read_file("decrypted.bin"), "binary words");
    // A name that is no regular file still leaves the message to standard input.
    p.box.write_file("inbox/x", "");
    for (const std::string name : {"inbox", "missing"}) {
        r = p.box.run({"-d", name}, armor_for(p.named_pad, p.named_content, 32, "piped"));
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_EQ(r.out, "piped\n") << name;
    }
}

}  // namespace
