// Encryptions and generations killed with SIGKILL at random moments. Whatever instant the kill
// lands on, the state file holds one whole record, no pad byte of a message that reached its
// output is ever handed out again, and every file named as a pad is a whole pad.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"

namespace {

using otp_test::Sandbox;

struct pad_range {
    std::uint64_t begin;
    std::uint64_t end;
};

// What the trials so far have shown: the state may only grow and must stay past the end of
// every message that reached its output whole; no two such messages may share a pad byte.
class crash_ledger {
   public:
    crash_ledger(const Sandbox& box, std::string pad)
        : box_(box), pad_(std::move(pad)), state_(otp_test::state_offset(box, pad_).value_or(0)) {}

    // status is the wait status of the trial; delivered is the pad range of its output when
    // the output is complete.
    void record(int trial, int status, std::optional<pad_range> delivered) {
        const std::optional<std::uint64_t> state = otp_test::state_offset(box_, pad_);
        ASSERT_TRUE(state) << "no whole state record after trial " << trial;
        EXPECT_GE(*state, state_) << "state went back in trial " << trial;
        state_ = *state;
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "trial " << trial;
            EXPECT_TRUE(delivered) << "success without whole output, trial " << trial;
        }
        if (delivered) {
            for (const pad_range& other : delivered_)
                EXPECT_TRUE(delivered->end <= other.begin || other.end <= delivered->begin)
                    << "trial " << trial << " reused pad bytes";
            delivered_.push_back(*delivered);
            delivered_end_ = std::max(delivered_end_, delivered->end);
        }
        ASSERT_GE(state_, delivered_end_) << "trial " << trial;
    }

   private:
    const Sandbox& box_;
    std::string pad_;
    std::uint64_t state_;
    std::vector<pad_range> delivered_;
    std::uint64_t delivered_end_ = 0;
};

// Starts otp and kills it after delay; returns its wait status.
int run_and_kill(const Sandbox& box, const std::vector<std::string>& args,
                 std::chrono::microseconds delay) {
    const pid_t pid = box.start(args, "out", "err");
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
}

// Runs otp to its end a few times; the quickest run sets the range the kills are spread
// over, so that some land before it starts its work and some after it has ended.
std::uniform_int_distribution<long> kill_moments(const Sandbox& box,
                                                 const std::vector<std::string>& args) {
    auto quickest = std::chrono::microseconds::max();
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = box.run(args);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start));
    }
    return std::uniform_int_distribution<long>(0, quickest.count() * 3 / 2);
}

// The pad range of an armor block (complete once its END line is written) or of a binary
// encrypted file; fails the test unless it decrypts with its pad to plaintext.
std::optional<pad_range> delivered_range(const Sandbox& box, const std::string& output,
                                         const std::string& plaintext) {
    const bool binary = output.starts_with(std::string_view("OTP\0", 4));
    if (!binary && output.find("-----END OTP MESSAGE-----\n") == std::string::npos)
        return std::nullopt;
    const auto opened =
        binary ? otp_test::open_binary_file(box, output) : otp_test::open_armor(box, output);
    if (!opened) {
        ADD_FAILURE() << "unreadable output of " << output.size() << " bytes";
        return std::nullopt;
    }
    EXPECT_EQ(opened->plaintext, plaintext);
    EXPECT_GE(opened->offset, 32u);
    return pad_range{opened->offset, opened->offset + opened->plaintext.size()};
}

std::string letters(std::size_t length, std::mt19937& random) {
    std::string text(length, ' ');
    std::uniform_int_distribution<int> letter('a', 'z');
    for (char& c : text) c = static_cast<char>(letter(random));
    return text;
}

TEST(Crash, KilledTextEncryptionsNeverLoseOrTearTheState) {
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(1 << 20));
    otp_test::set_default_pad(box, std::nullopt);
    auto kill_after = kill_moments(box, {"-e", pad, "calibration"});
    crash_ledger ledger(box, pad);
    // Seeded, so a run is repeatable as far as the kill moments allow.
    std::mt19937 random(20261222);
    // Lengths up to 3000 give blocks longer than one buffered write, so kills can cut them.
    std::uniform_int_distribution<std::size_t> length(1, 3000);
    for (int trial = 0; trial < 300; ++trial) {
        const std::string message = letters(length(random), random);
        const std::chrono::microseconds delay(kill_after(random));
        const int status = run_and_kill(box, {"-e", pad, message}, delay);
        ledger.record(trial, status, delivered_range(box, box.read_file("out"), message));
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(Crash, KilledFileEncryptionsNeverLoseOrTearTheState) {
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(1 << 20));
    otp_test::set_default_pad(box, std::nullopt);
    const std::string input = otp_test::pad_content(3000, 9);
    box.write_file("in.bin", input);
    auto kill_after = kill_moments(box, {"-f", "in.bin", pad, "-o", "calibration.otp"});
    crash_ledger ledger(box, pad);
    std::mt19937 random(20261223);
    for (int trial = 0; trial < 200; ++trial) {
        // The output appears whole or not at all: whatever is at its path was finished.
        const bool ascii = trial % 2 == 1;
        const std::string output = ascii ? "enc.otp.asc" : "enc.otp";
        std::filesystem::remove(box.resolve(output));
        std::vector<std::string> args = {"-f", "in.bin", pad, "-o", output};
        if (ascii) args.push_back("-a");
        const int status = run_and_kill(box, args, std::chrono::microseconds(kill_after(random)));
        std::optional<pad_range> delivered;
        if (std::filesystem::exists(box.resolve(output))) {
            delivered = delivered_range(box, box.read_file(output), input);
            EXPECT_TRUE(delivered) << "partial output in trial " << trial;
        }
        ledger.record(trial, status, delivered);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Two copies of one pad, each with its own state file, as a pad copied to a drive and kept
// in pads/ too: encryptions from both, killed at random moments, never share a pad byte, and
// the per-user record stays past the end of every message delivered.
TEST(Crash, KilledEncryptionsFromTwoCopiesOfOnePadNeverShareBytes) {
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(1 << 20, 4));
    otp_test::set_default_pad(box, std::nullopt);
    for (const char* dir : {"A", "B"}) otp_test::copy_pad_to(box, pad, dir);
    auto kill_after = kill_moments(box, {"-e", pad, "calibration"});
    const std::filesystem::path record = box.home / ".otp/used" / pad;
    std::mt19937 random(20261225);
    std::uniform_int_distribution<std::size_t> length(1, 3000);
    std::vector<pad_range> delivered;
    std::uint64_t delivered_end = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const std::string dir = trial % 2 == 0 ? "A" : "B";
        const std::string message = letters(length(random), random);
        const pid_t pid = box.start_in(dir, {"-e", pad.substr(0, 8), message}, "out", "err");
        std::this_thread::sleep_for(std::chrono::microseconds(kill_after(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const auto range = delivered_range(box, box.read_file("out"), message);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "trial " << trial << box.read_file("out");
            EXPECT_TRUE(range) << "success without whole output, trial " << trial;
        }
        if (range) {
            for (const pad_range& other : delivered)
                EXPECT_TRUE(range->end <= other.begin || other.end <= range->begin)
                    << "trial " << trial << " reused pad bytes";
            delivered.push_back(*range);
            delivered_end = std::max(delivered_end, range->end);
        }
        if (delivered_end > 0) {
            const std::string bytes = otp_test::read_all(record);
            ASSERT_EQ(bytes.size(), 8u) << "trial " << trial;
            std::uint64_t recorded = 0;
            for (std::size_t i = 0; i < 8; ++i)
                recorded |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i]))
                            << (8 * i);
            ASSERT_GE(recorded, delivered_end) << "trial " << trial;
        }
    }
    EXPECT_FALSE(delivered.empty()) << "no encryption got through to show anything";
}

TEST(Crash, KilledGenerationsNeverLeaveAPartialPad) {
    // A pad takes its checksum name only when complete; a kill can leave a temporary file or
    // a finished pad still without its state file, never a pad that is not what its name says.
    Sandbox box;
    auto kill_after = kill_moments(box, {"-g", "1MB"});
    std::mt19937 random(20261224);
    std::set<std::string> checked;
    for (int trial = 0; trial < 60; ++trial) {
        const int status =
            run_and_kill(box, {"-g", "1MB"}, std::chrono::microseconds(kill_after(random)));
        bool new_pad = false;
        for (const std::string& name : otp_test::directory_entries(box.pads_dir())) {
            if (name.size() != 68 || !name.ends_with(".pad") || !checked.insert(name).second)
                continue;
            new_pad = true;
            const std::string checksum = name.substr(0, 64);
            const std::filesystem::path pad = box.pads_dir() / name;
            EXPECT_EQ(std::filesystem::file_size(pad), 1u << 20) << name;
            EXPECT_EQ(otp_test::reference_checksum(otp_test::read_all(pad)), checksum)
                << "trial " << trial;
            const auto state = otp_test::state_offset(box, checksum);
            if (state) {
                EXPECT_EQ(*state, 32u) << name;
            }
            if (WIFEXITED(status)) {
                EXPECT_TRUE(state) << "success without a state file, trial " << trial;
            }
        }
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "trial " << trial;
            EXPECT_TRUE(new_pad) << "success without a new pad, trial " << trial;
        }
    }
}

// ---- Entropy addition ----

const std::string PADS_DRIVER = OTP_PADS_DRIVER;

// A pad whose entropy addition is killed: each trial starts from the same read-only pad with
// its state file, and the answers of the file source in a file.
class killed_entropy_addition {
   public:
    explicit killed_entropy_addition(const Sandbox& box)
        : box_(box), content_(otp_test::pad_content(8 << 20, 31)) {
        box.write_file("entropy.bin", otp_test::pad_content(4095, 32));
        box.write_file("answers", "f\n" + box.resolve("entropy.bin").string() + "\n\n");
        reset();
    }
    const std::string& checksum() const { return checksum_; }

    void reset() {
        std::filesystem::remove_all(box_.pads_dir());
        checksum_ = otp_test::add_pad(box_, content_);
    }
    // Starts the dialogue on the pad, its answers on standard input, under the given prefix
    // of a command line (strace and its options) or none.
    pid_t start(const std::vector<std::string>& prefix = {}) const {
        std::vector<std::string> args = prefix;
        args.insert(args.end(), {PADS_DRIVER, "add-entropy", checksum_, "/nonexistent", "/nonexistent"});
        const std::vector<std::string> env = box_.environment();
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = ::open(box_.resolve("answers").c_str(), O_RDONLY);
            const int out = ::open(box_.resolve("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || chdir(box_.work.c_str()) != 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv, envp;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return pid;
    }
    // Whatever ended the run: every file named as a pad holds what its name says, and either
    // the old pad is there whole or a new one is. A run that ended by itself with success left
    // only the new pad, with its state file.
    void check(int trial, int status) const {
        std::vector<std::string> pads;
        for (const std::string& name : otp_test::directory_entries(box_.pads_dir()))
            if (name.size() == 68 && name.ends_with(".pad")) pads.push_back(name.substr(0, 64));
        ASSERT_FALSE(pads.empty()) << "no pad left after trial " << trial;
        bool old_whole = false;
        for (const std::string& pad : pads) {
            const std::string bytes = box_.read_file(otp_test::pad_file(box_, pad));
            ASSERT_EQ(otp_test::reference_checksum(bytes), pad) << "trial " << trial;
            ASSERT_EQ(bytes.size(), content_.size()) << "trial " << trial;
            old_whole = old_whole || pad == checksum_;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ASSERT_EQ(pads.size(), 1u) << "trial " << trial << box_.read_file("out");
            EXPECT_NE(pads[0], checksum_) << "trial " << trial;
            EXPECT_EQ(otp_test::state_offset(box_, pads[0]), 32u) << "trial " << trial;
        }
        if (old_whole) {
            EXPECT_EQ(otp_test::mode_of(otp_test::pad_file(box_, checksum_)), 0400u)
                << "trial " << trial;
        }
    }

   private:
    const Sandbox& box_;
    std::string content_;
    std::string checksum_;
};

// A kill at any moment of an entropy addition once could leave the pad half mixed under its
// old name: lost, since its content no longer matched the name. Mixed into a copy that takes
// the place of the pad only when complete, the old pad or the new one is always whole.
TEST(Crash, KilledEntropyAdditionsLeaveTheOldPadOrTheNewOneWhole) {
    Sandbox box;
    otp_test::set_default_pad(box, std::nullopt);
    killed_entropy_addition pad(box);
    auto quickest = std::chrono::microseconds::max();
    for (int run = 0; run < 3; ++run) {
        pad.reset();
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        ASSERT_EQ(waitpid(pad.start(), &status, 0) > 0 && WIFEXITED(status), true);
        ASSERT_EQ(WEXITSTATUS(status), 0) << box.read_file("out");
        quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start));
    }
    std::uniform_int_distribution<long> kill_after(0, quickest.count() * 3 / 2);
    std::mt19937 random(20261229);
    for (int trial = 0; trial < 60; ++trial) {
        pad.reset();
        const pid_t pid = pad.start();
        std::this_thread::sleep_for(std::chrono::microseconds(kill_after(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        pad.check(trial, status);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// The same kill at exact points, as strace makes it: while the copy is written, flushed,
// linked under the new name, as the state file follows and as the old pad goes.
TEST(Crash, EntropyAdditionKilledAtEachStepLeavesTheOldPadOrTheNewOneWhole) {
    Sandbox box;
    otp_test::set_default_pad(box, std::nullopt);
    killed_entropy_addition pad(box);
    const std::vector<std::pair<std::string, int>> points = {
        {"fallocate", 1}, {"pwrite64", 1},  {"pwrite64", 5},  {"fsync", 1},
        {"link,linkat", 1}, {"rename,renameat,renameat2", 1}, {"unlink,unlinkat", 1}};
    for (std::size_t trial = 0; trial < points.size(); ++trial) {
        const auto& [calls, when] = points[trial];
        SCOPED_TRACE(calls + " " + std::to_string(when));
        pad.reset();
        const pid_t pid = pad.start({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                                     "trace=" + calls, "-e",
                                     "inject=" + calls + ":signal=SIGKILL:when=" +
                                         std::to_string(when)});
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // strace reports its tracee's end as its own.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << box.read_file("out");
        pad.check(static_cast<int>(trial), status);
    }
}

}  // namespace
