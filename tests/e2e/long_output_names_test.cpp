// Output names made from long input paths: a name that does not fit is refused, never cut to
// one that may be the input's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
using otp_test::Sandbox;
using otp_test::set_default_pad;
using otp_test::state_offset;

// Longest output name, in characters, that the tests expect to be written; one of 512 must be
// refused.
constexpr std::size_t NAME_LIMIT = 511;

// A relative path of exactly length characters ending in suffix: directories of 100 characters,
// then the file name.
std::string path_of_length(std::size_t length, const std::string& suffix) {
    std::string path;
    while (length - path.size() > 200) path += std::string(100, 'd') + "/";
    return path + std::string(length - path.size() - suffix.size(), 'f') + suffix;
}

enum class operation { ENCRYPT, ENCRYPT_ARMORED, DECRYPT_ARMORED };

struct long_name_case {
    const char* name;
    operation op;
    std::size_t length;    // of the input path
    const char* appended;  // what the output name adds to the input path
};

// The box must be declared before the checksum, whose initializer adds the pad to it. All cases of
// one test share this pad, and every encryption, including those that prepare an input, moves its
// offset on.
struct LongNames : testing::Test {
    Sandbox box;
    std::string checksum = add_pad(box, pad_content(8192, 4));
    void SetUp() override { set_default_pad(box, std::nullopt); }
    std::string prefix() const { return checksum.substr(0, 8); }
    // The input for the case at path: a plain file, or an armored file made from one.
    std::string make_input(const long_name_case& c, const std::string& path) const {
        fs::create_directories((box.work / path).parent_path());
        if (c.op != operation::DECRYPT_ARMORED) {
            box.write_file(path, "long name plaintext");
        } else {
            box.write_file("plain.txt", "long name plaintext");
            // The name given with -o may be longer than the limit: the 520 case relies on this run
            // succeeding.
            const auto r = box.run({"-f", "plain.txt", prefix(), "-a", "-o", path});
            EXPECT_EQ(r.exit_code, 0) << r.out;
        }
        return box.read_file(path);
    }
    // No command line has -o, so the program has to make the output name from the input path
    // itself.
    std::vector<std::string> args(const long_name_case& c, const std::string& path) const {
        switch (c.op) {
            case operation::ENCRYPT:
                return {"-f", path, prefix()};
            case operation::ENCRYPT_ARMORED:
                return {"-f", path, prefix(), "-a"};
            case operation::DECRYPT_ARMORED:
                break;
        }
        return {"-d", path};
    }
};

TEST_F(LongNames, OutputNameThatDoesNotFitIsRefusedAndTheInputKept) {
    // 508, 504 and 502 are the shortest inputs that fail, each giving 512 characters. At 511 a cut
    // name would be the input path itself, and at 520 a beginning of it.
    const long_name_case cases[] = {
        {"binary, input of 511", operation::ENCRYPT, 511, ".otp"},
        {"binary, input of 508", operation::ENCRYPT, 508, ".otp"},
        {"binary, input of 520", operation::ENCRYPT, 520, ".otp"},
        {"armored, input of 511", operation::ENCRYPT_ARMORED, 511, ".otp.asc"},
        {"armored, input of 504", operation::ENCRYPT_ARMORED, 504, ".otp.asc"},
        {"decrypted, input of 511", operation::DECRYPT_ARMORED, 511, ".decrypted"},
        {"decrypted, input of 502", operation::DECRYPT_ARMORED, 502, ".decrypted"},
        {"decrypted, input of 520", operation::DECRYPT_ARMORED, 520, ".decrypted"},
    };
    for (const long_name_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = path_of_length(c.length, ".asc");
        ASSERT_EQ(path.size(), c.length);
        const std::string input = make_input(c, path);
        // Read after make_input, which uses up pad bytes itself when it makes an armored file.
        const auto before = state_offset(box, checksum);
        const auto r = box.run(args(c, path));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        // The message shows the name cut to 511 characters, although no file of that name is made.
        EXPECT_EQ(r.err, "Error: Cannot create output file " +
                             (path + c.appended).substr(0, NAME_LIMIT) + "\n");
        EXPECT_EQ(box.read_file(path), input);
        // The input is alone in its directory, so a cut output or a leftover temporary file would
        // show up here.
        EXPECT_EQ(directory_entries((box.work / path).parent_path()),
                  std::vector<std::string>{fs::path(path).filename()});
        // A refused run must not use up pad bytes.
        EXPECT_EQ(state_offset(box, checksum), before);
        // Removes the top directory with all below it; the next case may use the same directories,
        // and its listing must hold one file.
        fs::remove_all(box.work / path.substr(0, path.find('/')));
    }
}

// A name of exactly the limit is written as any other.
TEST_F(LongNames, OutputNameOfExactlyTheLimitIsWritten) {
    // Each sum is exactly 511: 507 + 4, 503 + 8 and 501 + 10.
    const long_name_case cases[] = {
        {"binary", operation::ENCRYPT, 507, ".otp"},
        {"armored", operation::ENCRYPT_ARMORED, 503, ".otp.asc"},
        {"decrypted", operation::DECRYPT_ARMORED, 501, ".decrypted"},
    };
    for (const long_name_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = path_of_length(c.length, ".asc");
        const std::string input = make_input(c, path);
        const std::string output = path + c.appended;
        ASSERT_EQ(output.size(), NAME_LIMIT);
        const auto r = box.run(args(c, path));
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(box.read_file(path), input);
        const std::string written = box.read_file(output);
        if (c.op == operation::DECRYPT_ARMORED) {
            EXPECT_EQ(written, "long name plaintext");
        } else {
            // Ciphertext cannot be compared directly, so the written file is opened with the pad
            // in the box and its plaintext checked.
            const auto opened = c.op == operation::ENCRYPT ? open_binary_file(box, written)
                                                           : open_armor(box, written);
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(opened->plaintext, "long name plaintext");
        }
        fs::remove_all(box.work / path.substr(0, path.find('/')));
    }
}

}  // namespace
