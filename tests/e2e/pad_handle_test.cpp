// The pad whose content is checked is the pad whose bytes are used: another file renamed over
// the pad's name while an operation runs is never read by it. strace stops the program at a
// call on the pad or its state file, the test swaps the file, and the program goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"
#include "stopped_run.h"

namespace {

namespace fs = std::filesystem;
using otp_test::SandboxPad;
using otp_test::StoppedRun;

constexpr std::size_t PAD_SIZE = 4096;
const std::string PLAINTEXT = "the one secret";

enum class output_kind { ARMOR_ON_STDOUT, ARMOR_FILE, BINARY_FILE, PLAINTEXT_FILE };

struct swap_case {
    const char* name;
    std::vector<std::string> args;  // "PAD" stands for the pad's prefix
    bool stop_at_state;             // stop at a call on the state file, else on the pad file
    int nth;                        // which call of openat on that file
    output_kind output;
    const char* output_file;
};

// Another pad's bytes under this pad's name, put in place by a rename as a copy would be.
void replace_pad_file(const SandboxPad& p) {
    const fs::path staged = p.box.root / "other.pad";
    otp_test::write_all(staged, otp_test::pad_content(PAD_SIZE, 99), 0400);
    fs::rename(staged, otp_test::pad_file(p.box, p.checksum));
}

// The plaintext that the output gives with the pad's original bytes.
std::string opened_with_original_pad(const SandboxPad& p, const swap_case& c,
                                     const otp_test::run_result& r) {
    if (c.output == output_kind::PLAINTEXT_FILE) return p.box.read_file(c.output_file);
    if (c.output == output_kind::BINARY_FILE) {
        const std::string bytes = p.box.read_file(c.output_file);
        constexpr std::size_t HEADER = 58, OFFSET_AT = 38;
        if (bytes.size() < HEADER) return "";
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < 8; ++i)
            offset |= std::uint64_t{static_cast<unsigned char>(bytes[OFFSET_AT + i])} << (8 * i);
        EXPECT_EQ(offset, 32u);
        return otp_test::xor_with_pad(bytes.substr(HEADER), p.content, offset);
    }
    const std::string text = c.output == output_kind::ARMOR_ON_STDOUT
                                 ? r.out
                                 : p.box.read_file(c.output_file);
    const auto block = otp_test::reference_read_armor(text);
    if (!block) return "";
    EXPECT_EQ(block->checksum, p.checksum);
    EXPECT_EQ(block->offset, 32u);
    return otp_test::xor_with_pad(block->ciphertext, p.content, block->offset);
}

// Guards against reading the pad by its path again after its content was checked: the old
// code checked one open file, locked a second and read a third, so a file renamed over the
// pad in between was the one whose bytes went into the message (both messages of two such
// runs then used the other pad's bytes 32 onward), or the one a message was decrypted with.
TEST(PadHandle, FileRenamedOverThePadMeanwhileIsNeverRead) {
    const swap_case cases[] = {
        {"text encryption, after the check", {"-e", "PAD", PLAINTEXT}, false, 2,
         output_kind::ARMOR_ON_STDOUT, ""},
        {"text encryption, under the lock", {"-e", "PAD", PLAINTEXT}, true, 2,
         output_kind::ARMOR_ON_STDOUT, ""},
        {"file encryption, after the check", {"-f", "in.txt", "PAD", "-o", "out.otp"}, false, 2,
         output_kind::BINARY_FILE, "out.otp"},
        {"armored file encryption, under the lock",
         {"-f", "in.txt", "PAD", "-a", "-o", "out.otp.asc"}, true, 2, output_kind::ARMOR_FILE,
         "out.otp.asc"},
        {"armored decryption, after the check", {"-d", "msg.otp.asc", "-o", "out.txt"}, false, 2,
         output_kind::PLAINTEXT_FILE, "out.txt"},
        {"binary decryption, after the check", {"-d", "msg.otp", "-o", "out.bin"}, false, 2,
         output_kind::PLAINTEXT_FILE, "out.bin"},
    };
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxPad p(PAD_SIZE);
        p.box.write_file("in.txt", PLAINTEXT);
        // Messages made with the pad's bytes 32 onward, for the decryptions.
        p.box.write_file("msg.otp.asc",
                         otp_test::armor_for(p.checksum, p.content, 32, PLAINTEXT));
        ASSERT_EQ(p.box.run({"-f", "in.txt", p.prefix(), "-o", "msg.otp"}).exit_code, 0);
        otp_test::write_all(otp_test::state_file(p.box, p.checksum), otp_test::state_record(32));
        fs::remove_all(p.box.home / ".otp" / "used");

        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "PAD" ? p.prefix() : a);
        const fs::path traced = "pads/" + p.checksum + (c.stop_at_state ? ".state" : ".pad");
        StoppedRun run(p.box, "openat", traced, c.nth, args);
        if (run.stopped()) replace_pad_file(p);
        const otp_test::run_result r = run.finish();
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        if (r.exit_code == 0) {
            EXPECT_EQ(opened_with_original_pad(p, c, r), PLAINTEXT) << r.out;
        }
        // One open of the pad file: the check, the lock and the reads share it.
        if (!c.stop_at_state) {
            EXPECT_EQ(run.traced_calls().size(), 1u) << r.out;
        }
    }
}

}  // namespace
