// Encryptions killed with SIGKILL at random moments. Whatever instant the kill lands on, the
// state file holds one whole record, and no pad byte of a message that reached its output is
// ever handed out again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::Sandbox;

struct pad_range {
    std::uint64_t begin;
    std::uint64_t end;
};

// The pad range of the armor block in output when the block is complete (its END line
// written); fails the test unless it decrypts with its pad to message.
std::optional<pad_range> complete_message(const Sandbox& box, const std::string& output,
                                          const std::string& message) {
    if (output.find(std::string(ARMOR_END_LINE) + "\n") == std::string::npos) return std::nullopt;
    const auto opened = otp_test::open_armor(box, output);
    if (!opened) {
        ADD_FAILURE() << "unreadable block:\n" << output;
        return std::nullopt;
    }
    EXPECT_EQ(opened->plaintext, message);
    EXPECT_GE(opened->offset, 32u);
    return pad_range{opened->offset, opened->offset + opened->plaintext.size()};
}

std::string message_of_length(std::size_t length, std::mt19937& random) {
    std::string text(length, ' ');
    std::uniform_int_distribution<int> letter('a', 'z');
    for (char& c : text) c = static_cast<char>(letter(random));
    return text;
}

// Runs one encryption to its end; the time it took sets the range the kills are spread over.
std::chrono::microseconds time_one_encryption(const Sandbox& box, const std::string& checksum) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = box.run({"-e", checksum, "calibration"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(Crash, KilledEncryptionsNeverLoseOrTearTheState) {
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(1 << 20));
    otp_test::set_default_pad(box, std::nullopt);
    const auto run_time = time_one_encryption(box, pad);

    // Seeded, so a run is repeatable as far as the kill moments allow.
    std::mt19937 random(20261222);
    // Some kills land before the program starts its work, some after it has ended.
    std::uniform_int_distribution<long> kill_after(0, run_time.count() * 3 / 2);
    // Lengths up to 3000 give blocks longer than one buffered write, so kills can cut them.
    std::uniform_int_distribution<std::size_t> length(1, 3000);
    std::vector<pad_range> printed;
    std::uint64_t printed_end = 0;
    std::uint64_t previous_state = otp_test::state_offset(box, pad).value_or(0);
    for (int trial = 0; trial < 300; ++trial) {
        const std::string message = message_of_length(length(random), random);
        const pid_t pid = box.start({"-e", pad, message}, "out", "err");
        std::this_thread::sleep_for(std::chrono::microseconds(kill_after(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        const std::optional<std::uint64_t> record = otp_test::state_offset(box, pad);
        ASSERT_TRUE(record) << "no whole state record after trial " << trial;
        const std::uint64_t state = *record;
        EXPECT_GE(state, previous_state) << "trial " << trial;
        previous_state = state;
        const auto range = complete_message(box, box.read_file("out"), message);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << box.read_file("out") << box.read_file("err");
            EXPECT_TRUE(range) << "success without a whole block, trial " << trial;
        }
        if (range) {
            for (const pad_range& other : printed)
                EXPECT_TRUE(range->end <= other.begin || other.end <= range->begin)
                    << "trial " << trial << " reused pad bytes";
            printed.push_back(*range);
            printed_end = std::max(printed_end, range->end);
        }
        ASSERT_GE(state, printed_end) << "trial " << trial;
    }
}

}  // namespace
