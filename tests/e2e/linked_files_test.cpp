// Files that are not plain files: one pad shared by two pads directories through symbolic or
// hard links hands out every byte once and its links stay links; an output that is a link, a
// FIFO or standard output by name gets the bytes, and stays what it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "menu_screen.h"
#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::add_pad;
using otp_test::directory_entries;
using otp_test::open_armor;
using otp_test::open_binary_file;
using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::Sandbox;
using otp_test::set_default_pad;
using otp_test::state_file;
using otp_test::state_offset;

constexpr std::size_t PAD_SIZE = 4096;
// A reader of a FIFO waits for a writer that may never come when the program fails.
constexpr std::chrono::seconds READER_WAIT(60);

// SYMBOLIC: the pad reached through a symbolic link, each directory with its own state file
// (a state file is never followed through a link); HARD: both files hard links; COPIES: a
// copy of the pad and of its state file in each directory.
enum class link_kind { SYMBOLIC, HARD, COPIES };

struct shared_pad_case {
    const char* name;
    link_kind kind;
};
void PrintTo(const shared_pad_case& c, std::ostream* os) {
    *os << c.name;
}

// The pad's own files stay in work/pads; work/A/pads and work/B/pads reach them through links.
class SharedPad : public testing::TestWithParam<shared_pad_case> {
   protected:
    Sandbox box;
    std::string checksum = add_pad(box, pad_content(PAD_SIZE, 3));
    void SetUp() override {
        set_default_pad(box, std::nullopt);
        for (const char* dir : {"A", "B"}) {
            const fs::path pads = box.work / dir / "pads";
            fs::create_directories(pads);
            for (const fs::path& own : {pad_file(box, checksum), state_file(box, checksum)}) {
                const bool is_pad = own.extension() == ".pad";
                if (GetParam().kind == link_kind::HARD)
                    fs::create_hard_link(own, pads / own.filename());
                else if (GetParam().kind == link_kind::SYMBOLIC && is_pad)
                    fs::create_symlink(own, pads / own.filename());
                else
                    fs::copy_file(own, pads / own.filename());
            }
        }
    }
    bool shares_state() const { return GetParam().kind == link_kind::HARD; }
    // The offset the state file in work/<dir>/pads holds.
    std::uint64_t state_in(const std::string& dir) const {
        const std::string record =
            otp_test::read_all(box.work / dir / "pads" / (checksum + ".state"));
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < record.size() && i < 8; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(record[i])) << (8 * i);
        return value;
    }
    otp_test::run_result encrypt_in(const std::string& dir, const std::string& text) const {
        return box.sh("cd " + dir + " && \"$OTP\" -e " + checksum.substr(0, 8) + " '" + text + "'");
    }
};

TEST_P(SharedPad, EachDirectoryGetsTheNextUnusedBytes) {
    const otp_test::run_result first = encrypt_in("A", "hello");
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const otp_test::run_result second = encrypt_in("B", "world!");
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_NE(first.out.find("Pad-Offset: 32\n"), std::string::npos) << first.out;
    EXPECT_NE(second.out.find("Pad-Offset: 37\n"), std::string::npos) << second.out;
    const auto opened = open_armor(box, second.out);
    ASSERT_TRUE(opened.has_value()) << second.out;
    EXPECT_EQ(opened->plaintext, "world!");
    EXPECT_EQ(opened->offset, 37u);

    // A state file behind the per-user record says so: the next bytes come from the record.
    const std::string behind = "Warning: This pad's bytes up to offset ";
    EXPECT_EQ(second.err.find(behind), shares_state() ? std::string::npos : 0u) << second.err;
    const otp_test::run_result third = encrypt_in("A", "x");
    ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
    EXPECT_NE(third.out.find("Pad-Offset: 43\n"), std::string::npos) << third.out;
    if (!shares_state()) {
        EXPECT_TRUE(third.err.starts_with(behind +
                                          "43 were already taken (by another copy of it, or by an "
                                          "earlier run that did not finish); continuing from "
                                          "there\n"))
            << third.err;
    }
    EXPECT_EQ(state_in("A"), 44u);
    EXPECT_EQ(state_in("B"), shares_state() ? 44u : 43u);
    EXPECT_EQ(state_offset(box, checksum), shares_state() ? 44u : 32u);

    const std::string state_name = checksum + ".state";
    for (const char* dir : {"A", "B"}) {
        const fs::path pads = box.work / dir / "pads";
        EXPECT_EQ(fs::is_symlink(pads / (checksum + ".pad")),
                  GetParam().kind == link_kind::SYMBOLIC);
        EXPECT_FALSE(fs::is_symlink(pads / state_name));
        if (shares_state()) {
            EXPECT_EQ(fs::hard_link_count(pads / state_name), 3u);
        }
        EXPECT_EQ(directory_entries(pads),
                  (std::vector<std::string>{checksum + ".pad", state_name}));
    }
    EXPECT_EQ(directory_entries(box.pads_dir()),
              (std::vector<std::string>{checksum + ".pad", state_name}));
}

// Both directories at once: the lock on the pad file holds across the links, so no two of the
// messages share a byte and the state ends after the last of them.
TEST_P(SharedPad, ConcurrentEncryptionsFromBothDirectoriesNeverShareBytes) {
    constexpr int PER_DIRECTORY = 6;
    std::string script;
    for (int i = 0; i < PER_DIRECTORY; ++i) {
        for (const char* dir : {"A", "B"}) {
            script += "(cd " + std::string(dir) + " && \"$OTP\" -e " + checksum.substr(0, 8) +
                      " 0123456789 > ../" + dir + std::to_string(i) + ".asc) & ";
        }
    }
    script += "wait";
    const otp_test::run_result all = box.sh(script);
    ASSERT_EQ(all.exit_code, 0) << all.out << all.err;
    std::vector<std::uint64_t> offsets;
    for (int i = 0; i < PER_DIRECTORY; ++i) {
        for (const char* dir : {"A", "B"}) {
            const auto opened =
                open_armor(box, box.read_file(box.work / (dir + std::to_string(i) + ".asc")));
            ASSERT_TRUE(opened.has_value()) << dir << i;
            EXPECT_EQ(opened->plaintext, "0123456789");
            offsets.push_back(opened->offset);
        }
    }
    std::sort(offsets.begin(), offsets.end());
    std::vector<std::uint64_t> expected;
    for (int i = 0; i < 2 * PER_DIRECTORY; ++i) expected.push_back(32 + 10 * i);
    EXPECT_EQ(offsets, expected);
    const std::uint64_t end = 32u + 10 * 2 * PER_DIRECTORY;
    EXPECT_EQ(std::max(state_in("A"), state_in("B")), end);
    if (shares_state()) {
        EXPECT_EQ(state_offset(box, checksum), end);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SharedPad,
                         testing::Values(shared_pad_case{"SymbolicLinks", link_kind::SYMBOLIC},
                                         shared_pad_case{"HardLinks", link_kind::HARD},
                                         shared_pad_case{"Copies", link_kind::COPIES}),
                         [](const testing::TestParamInfo<shared_pad_case>& i) {
                             return std::string(i.param.name);
                         });

// Outputs that are not plain files. One pad in work/pads; the outputs live in work too.
struct OutputPad {
    Sandbox box;
    std::string checksum = add_pad(box, pad_content(3 << 20, 5));
    OutputPad() { set_default_pad(box, std::nullopt); }
    std::string prefix() const { return checksum.substr(0, 8); }
};

// A named output that is a symbolic link to a file (or to no file yet) is refused: the file
// behind it is never replaced, and no pad byte is used.
TEST(SpecialOutput, SymbolicLinkOutputIsRefusedAndTheFileBehindItKept) {
    const struct {
        const char* name;
        std::vector<std::string> args;  // after "-o link.otp"
        bool target_exists;
    } cases[] = {
        {"binary over an existing file", {}, true},
        {"armored over an existing file", {"-a"}, true},
        {"binary through a dangling link", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputPad p;
        p.box.write_file("in.txt", "linked plaintext");
        fs::create_directories(p.box.work / "store");
        if (c.target_exists) p.box.write_file("store/real.otp", "old");
        fs::create_symlink("store/real.otp", p.box.work / "link.otp");
        std::vector<std::string> args = {"-f", "in.txt", p.prefix(), "-o", "link.otp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = p.box.run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Error: Output file link.otp is a symbolic link\n");
        EXPECT_EQ(fs::read_symlink(p.box.work / "link.otp"), "store/real.otp");
        EXPECT_EQ(
            directory_entries(p.box.work / "store"),
            c.target_exists ? std::vector<std::string>{"real.otp"} : std::vector<std::string>{});
        if (c.target_exists) {
            EXPECT_EQ(p.box.read_file("store/real.otp"), "old");
        }
        EXPECT_EQ(state_offset(p.box, p.checksum), 32u);
    }
}

// A FIFO stays a FIFO and its reader gets the whole output, for each kind of output.
TEST(SpecialOutput, FifoReaderGetsTheWholeOutput) {
    OutputPad p;
    p.box.write_file("in.txt", "through a fifo");
    ASSERT_EQ(p.box.run({"-f", "in.txt", p.prefix(), "-o", "in.otp"}).exit_code, 0);
    ASSERT_EQ(p.box.run({"-f", "in.txt", p.prefix(), "-a", "-o", "in.asc"}).exit_code, 0);
    ASSERT_EQ(::mkfifo((p.box.work / "out.fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string command;
        bool encrypted;  // the reader gets a binary encrypted file; else the plaintext
    } cases[] = {
        {"binary encryption", "-f in.txt " + p.prefix() + " -o out.fifo", true},
        {"binary decryption", "-d in.otp -o out.fifo", false},
        {"armored decryption", "-d in.asc -o out.fifo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r =
            p.box.sh("cat out.fifo > got & \"$OTP\" " + c.command + " > log; echo \"otp $?\"; wait",
                     READER_WAIT);
        EXPECT_EQ(r.out, "otp 0\n") << p.box.read_file("log");
        const std::string got = p.box.read_file("got");
        if (c.encrypted) {
            const auto opened = open_binary_file(p.box, got);
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(opened->plaintext, "through a fifo");
        } else {
            EXPECT_EQ(got, "through a fifo");
        }
        EXPECT_TRUE(fs::is_fifo(p.box.work / "out.fifo"));
        EXPECT_EQ(directory_entries(p.box.work),
                  (std::vector<std::string>{"got", "in.asc", "in.otp", "in.txt", "log", "out.fifo",
                                            "pads"}));
    }
    // Decrypting into a stream restores no permissions, and says so.
    EXPECT_EQ(
        p.box.sh("cat out.fifo > got & \"$OTP\" -d in.otp -o out.fifo; wait", READER_WAIT).err,
        "Decrypting binary file...\nFile size: 14 bytes\n"
        "Warning: Cannot restore file permissions\n"
        "File decrypted successfully: out.fifo\n");
}

// Bytes that reached a reader cannot be taken back: when the reader stops early and the
// encryption fails, the state still counts them as used.
TEST(SpecialOutput, ReaderThatStopsEarlyStillUsesUpThePadBytes) {
    OutputPad p;
    constexpr std::size_t SIZE = 1 << 20;  // far more than a pipe holds
    p.box.write_file("big.bin", pad_content(SIZE, 11));
    ASSERT_EQ(::mkfifo((p.box.work / "out.fifo").c_str(), 0600), 0);
    for (const char* armor : {"", " -a"}) {
        SCOPED_TRACE(armor);
        const std::uint64_t before = state_offset(p.box, p.checksum).value_or(0);
        const auto r =
            p.box.sh("head -c 10 out.fifo > /dev/null & \"$OTP\" -f big.bin " + p.prefix() + armor +
                         " -o out.fifo > log; echo \"otp $?\"; wait",
                     READER_WAIT);
        EXPECT_NE(r.out, "otp 0\n");
        EXPECT_EQ(state_offset(p.box, p.checksum), before + SIZE);
    }
}

// Standard output reached by name, as /dev/stdout reaches it: here through /proc and a link
// in the test's own directory, so nothing outside it can be replaced.
TEST(SpecialOutput, StandardOutputByNameGetsThePlaintext) {
    OutputPad p;
    p.box.write_file("in.txt", "to standard output");
    ASSERT_EQ(p.box.run({"-f", "in.txt", p.prefix(), "-a", "-o", "in.asc"}).exit_code, 0);
    fs::create_symlink("/proc/self/fd/1", p.box.work / "stdout-link");
    for (const char* output : {"/proc/self/fd/1", "stdout-link"}) {
        SCOPED_TRACE(output);
        const auto r = p.box.run({"-d", "in.asc", "-o", output});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "to standard output");
        EXPECT_EQ(r.err, std::string("File decrypted successfully: ") + output +
                             "\nNote: ASCII format does not preserve original "
                             "filename/permissions\n");
        EXPECT_TRUE(fs::is_symlink(p.box.work / "stdout-link"));
        EXPECT_EQ(directory_entries(p.box.work),
                  (std::vector<std::string>{"in.asc", "in.txt", "pads", "stdout-link"}));
    }
}

}  // namespace
