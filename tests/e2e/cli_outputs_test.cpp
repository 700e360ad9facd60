// Where the command line writes: names it chooses never replace a file, names the user gives
// replace a regular file but never the input or a linked file, and streams stay streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::directory_entries;
using otp_test::open_armor;
using otp_test::open_binary_file;
using otp_test::state_offset;

constexpr std::size_t PAD_SIZE = 8192;

std::string exists_error(const std::string& name) {
    return "Error: Output file " + name + " already exists (choose another name with -o)\n";
}

// A pad with a binary and an armored encryption of one file already made.
struct EncryptedFiles : otp_test::SandboxPad {
    EncryptedFiles() : SandboxPad(PAD_SIZE) {
        box.write_file("scan.pdf", "the scan");
        run_ok({"-f", "scan.pdf", prefix(), "-o", "f1.otp"});
        run_ok({"-f", "scan.pdf", prefix(), "-a", "-o", "scan.pdf.otp.asc"});
        run_ok({"-f", "scan.pdf", prefix(), "-a", "-o", "note.asc"});
        fs::remove(box.work / "scan.pdf");
    }
    void run_ok(const std::vector<std::string>& args) const {
        const auto r = box.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
};

// Guards against the names the program derives replacing what is there: Alice's own newer
// scan.pdf, a read-only note.asc.decrypted, the decrypted.bin of an earlier file, a .otp file
// made before. Nothing is written and no pad byte is used.
TEST(CommandLineOutputs, DerivedNamesNeverReplaceAnExistingFile) {
    const struct {
        const char* name;
        std::vector<std::string> args;  // "P" stands for the pad's prefix
        const char* existing;
        unsigned mode;
        std::string shown;  // the name in the error
        std::string before;  // lines printed before the error
    } cases[] = {
        {"armored file to its input's name", {"-d", "scan.pdf.otp.asc"}, "scan.pdf", 0644,
         "scan.pdf", ""},
        {"read-only .decrypted", {"-d", "note.asc"}, "note.asc.decrypted", 0444,
         "note.asc.decrypted", ""},
        {"second decrypted.bin", {"-d", "f1.otp"}, "decrypted.bin", 0600, "decrypted.bin",
         "Decrypting binary file...\nFile size: 8 bytes\n"},
        {"binary encryption", {"-f", "in.txt", "P"}, "in.txt.otp", 0644, "./in.txt.otp", ""},
        {"armored encryption", {"-f", "in.txt", "P", "-a"}, "in.txt.otp.asc", 0644,
         "./in.txt.otp.asc", ""},
        {"files directory", {"-f", "in.txt", "P"}, "files/in.txt.otp", 0644,
         "files/in.txt.otp", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptedFiles f;
        f.box.write_file("in.txt", "to encrypt");
        if (std::string(c.existing).starts_with("files/"))
            fs::create_directory(f.box.work / "files");
        f.box.write_file(c.existing, "Alice's own file", c.mode);
        const auto before = state_offset(f.box, f.checksum);
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            if (a == "P") a = f.prefix();
        const auto r = f.box.run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.before + exists_error(c.shown));
        EXPECT_EQ(f.box.read_file(c.existing), "Alice's own file");
        EXPECT_EQ(state_offset(f.box, f.checksum), before);
    }
}

// A name the user gives replaces a regular file; the input itself and a linked file never.
TEST(CommandLineOutputs, NamedOutputReplacesAFileButNeverTheInputOrALinkedFile) {
    EncryptedFiles f;
    f.box.write_file("old.pdf", "older content", 0600);
    auto r = f.box.run({"-d", "f1.otp", "-o", "old.pdf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(f.box.read_file("old.pdf"), "the scan");

    f.box.write_file("target.txt", "behind the link");
    fs::create_symlink("target.txt", f.box.work / "link.txt");
    fs::create_symlink("missing.txt", f.box.work / "dangling.txt");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"-d", "f1.otp", "-o", "f1.otp"},
         "Decrypting binary file...\nFile size: 8 bytes\nError: Output file f1.otp is the input "
         "file\n"},
        {{"-d", "note.asc", "-o", "note.asc"}, "Error: Output file note.asc is the input file\n"},
        {{"-d", "note.asc", "-o", "link.txt"}, "Error: Output file link.txt is a symbolic link\n"},
        {{"-d", "note.asc", "-o", "dangling.txt"},
         "Error: Output file dangling.txt is a symbolic link\n"},
        {{"-f", "target.txt", f.prefix(), "-o", "link.txt"},
         "Error: Output file link.txt is a symbolic link\n"},
    };
    const std::string note = f.box.read_file("note.asc");
    const auto before = state_offset(f.box, f.checksum);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args[1] + " -o " + c.args.back());
        r = f.box.run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(f.box.read_file("note.asc"), note);
    EXPECT_EQ(f.box.read_file("target.txt"), "behind the link");
    EXPECT_FALSE(fs::exists(f.box.work / "missing.txt"));
    EXPECT_EQ(state_offset(f.box, f.checksum), before);
}

// Guards against a descriptor named as the output being replaced by a new file: with
// "-o /dev/stdout >> log.txt" the log lost everything it held before.
TEST(CommandLineOutputs, StandardOutputAndDescriptorsAreWrittenAsStreams) {
    EncryptedFiles f;
    f.box.write_file("log.txt", "earlier entries\n");
    const struct {
        const char* command;
        const char* file;  // where the plaintext goes, after what it held
    } cases[] = {
        {"\"$OTP\" -d f1.otp -o /dev/stdout >> log.txt", "log.txt"},
        {"\"$OTP\" -d note.asc -o /dev/stdout >> log.txt", "log.txt"},
        {"\"$OTP\" -d f1.otp -o - >> log.txt", "log.txt"},
        {"\"$OTP\" -d note.asc -o /dev/fd/3 3>> log.txt", "log.txt"},
        {"\"$OTP\" -d f1.otp -o /proc/self/fd/4 4>> log.txt", "log.txt"},
    };
    std::string expected = "earlier entries\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto r = f.box.sh(c.command);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        expected += "the scan";
        EXPECT_EQ(f.box.read_file(c.file), expected);
        EXPECT_EQ(directory_entries(f.box.work),
                  (std::vector<std::string>{"f1.otp", "log.txt", "note.asc", "pads",
                                            "scan.pdf.otp.asc"}));
    }
    // Through a pipe the plaintext alone reaches the reader.
    auto r = f.box.sh("\"$OTP\" -d f1.otp -o - | od -c | head -1");
    EXPECT_EQ(r.out, "0000000   t   h   e       s   c   a   n\n");
    EXPECT_EQ(r.err,
              "Decrypting binary file...\nFile size: 8 bytes\n"
              "Warning: Cannot restore file permissions\nFile decrypted successfully: -\n");
    // An encryption into standard output decrypts from a pipe.
    f.box.write_file("msg.txt", "piped through");
    r = f.box.sh("\"$OTP\" -f msg.txt " + f.prefix() + " -a -o - | \"$OTP\" -d");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "piped through\n");
    r = f.box.sh("\"$OTP\" -f msg.txt " + f.prefix() + " -o - > msg.bin");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto opened = open_binary_file(f.box, f.box.read_file("msg.bin"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->plaintext, "piped through");
}

}  // namespace
