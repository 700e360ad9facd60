// Many processes using one pad at once, through every way of encrypting text and files: no two
// messages share a pad byte, every message decrypts with the program, and the state ends right
// after the last.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::Sandbox;
using pad_range = std::pair<std::uint64_t, std::uint64_t>;

constexpr int WORKERS = 12;  // enough at once that lock waits overlap
constexpr int ROUNDS = 6;

// "worker.round", naming the files of one run.
std::string run_name(int worker, int round) {
    std::string name = std::to_string(worker);
    name += '.';
    name += std::to_string(round);
    return name;
}

// Worker i's message of round j; lengths differ, so an overlap cannot hide as a neat chain.
std::string message_for(int worker, int round) {
    std::string message = "message ";
    message += run_name(worker, round);
    message.append(static_cast<std::size_t>(worker * 7 + round), '.');
    return message;
}

// The ways a message is encrypted; a round's form follows from worker and round.
enum class form { ARGUMENT, ENCRYPT_COMMAND, PIPE, BINARY_FILE, ARMORED_FILE, COUNT };

form form_of(int worker, int round) {
    return static_cast<form>((worker + round) % static_cast<int>(form::COUNT));
}

// The shell command that encrypts one round's message with the pad (files read "in.<name>").
std::string encrypt_command(form how, const std::string& pad, const std::string& name,
                            const std::string& message) {
    std::string quoted = "'";
    quoted.append(message).append("'");
    switch (how) {
        case form::ARGUMENT:
            return "\"$OTP\" -e " + pad + " " + quoted;
        case form::ENCRYPT_COMMAND:
            return "\"$OTP\" encrypt " + pad.substr(0, 10) + " " + quoted;
        case form::PIPE:
            return "printf '%s\\n' " + quoted + " | \"$OTP\"";
        case form::BINARY_FILE:
            return "\"$OTP\" -f in." + name + " " + pad + " -o enc." + name;
        default:
            return "\"$OTP\" -f in." + name + " " + pad + " -a -o enc." + name;
    }
}

bool encrypts_a_file(form how) {
    return how == form::BINARY_FILE || how == form::ARMORED_FILE;
}

// The shell commands of one worker: its rounds one after another, each in another form.
std::string worker_script(const Sandbox& box, int worker, const std::string& pad) {
    std::string script;
    for (int round = 1; round <= ROUNDS; ++round) {
        const std::string name = run_name(worker, round);
        const form how = form_of(worker, round);
        if (encrypts_a_file(how)) box.write_file("in." + name, message_for(worker, round));
        script += encrypt_command(how, pad, name, message_for(worker, round));
        script += " > out." + name + " 2> err." + name + "; echo $? > rc." + name + "; ";
    }
    return script;
}

// The messages' pad ranges must tile the pad from 32 on without overlap or gap, and the
// state must end where the last one ends.
void expect_tiled_from_reserved_area(std::vector<pad_range> ranges, const Sandbox& box,
                                     const std::string& pad) {
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t next = 32;
    for (const auto& [begin, end] : ranges) {
        EXPECT_EQ(begin, next) << "pad bytes used twice or skipped";
        next = end;
    }
    EXPECT_EQ(otp_test::state_offset(box, pad), next);
}

// The pad range of an armor block or binary encrypted file; fails the test unless it
// decrypts with the pad to the message.
pad_range range_of_run(const Sandbox& box, const std::string& pad, const std::string& output,
                       const std::string& message) {
    const auto opened = output.starts_with(std::string_view("OTP\0", 4))
                            ? otp_test::open_binary_file(box, output)
                            : otp_test::open_armor(box, output);
    if (!opened) {
        ADD_FAILURE() << "no readable block in:\n" << output;
        return {0, 0};
    }
    EXPECT_EQ(opened->checksum, pad);
    EXPECT_EQ(opened->plaintext, message);
    return {opened->offset, opened->offset + opened->plaintext.size()};
}

// The shell commands that decrypt one worker's messages with the program, as a user would:
// a block given as the argument, a file by name. Plaintext goes to "dec.<name>".
std::string worker_decrypt_script(int worker) {
    std::string script;
    for (int round = 1; round <= ROUNDS; ++round) {
        const std::string name = run_name(worker, round);
        if (encrypts_a_file(form_of(worker, round)))
            script += "\"$OTP\" -d enc." + name + " -o dec." + name + " < /dev/null > dlog." + name;
        else
            script += "\"$OTP\" -d \"$(cat out." + name + ")\" > dec." + name + " 2> dlog." + name;
        script += "; echo $? > drc." + name + "; ";
    }
    return script;
}

TEST(Concurrency, SimultaneousEncryptionsInEveryFormTakeDisjointPadBytes) {
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(1 << 16));
    otp_test::set_default_pad(box, otp_test::pad_file(box, pad).string());
    std::string script;
    for (int worker = 1; worker <= WORKERS; ++worker)
        script += "( " + worker_script(box, worker, pad) + ") & ";
    ASSERT_EQ(box.sh(script + "wait").exit_code, 0);

    std::vector<pad_range> ranges;
    for (int worker = 1; worker <= WORKERS; ++worker) {
        for (int round = 1; round <= ROUNDS; ++round) {
            const std::string name = run_name(worker, round);
            EXPECT_EQ(box.read_file("rc." + name), "0\n") << name << box.read_file("err." + name);
            const bool file = encrypts_a_file(form_of(worker, round));
            ranges.push_back(range_of_run(box, pad, box.read_file((file ? "enc." : "out.") + name),
                                          message_for(worker, round)));
        }
    }
    expect_tiled_from_reserved_area(ranges, box, pad);

    // All decrypted at once too; decryption leaves the state alone.
    const auto state = otp_test::state_offset(box, pad);
    script.clear();
    for (int worker = 1; worker <= WORKERS; ++worker)
        script += "( " + worker_decrypt_script(worker) + ") & ";
    ASSERT_EQ(box.sh(script + "wait").exit_code, 0);
    for (int worker = 1; worker <= WORKERS; ++worker) {
        for (int round = 1; round <= ROUNDS; ++round) {
            const std::string name = run_name(worker, round);
            EXPECT_EQ(box.read_file("drc." + name), "0\n") << name << box.read_file("dlog." + name);
            // A block's plaintext is printed with one line feed; a file's is the file.
            const bool file = encrypts_a_file(form_of(worker, round));
            EXPECT_EQ(box.read_file("dec." + name), message_for(worker, round) + (file ? "" : "\n"))
                << name;
        }
    }
    EXPECT_EQ(otp_test::state_offset(box, pad), state);
}

TEST(Concurrency, EncryptionsStartedTogetherOnAPadWithoutStateShareNoByte) {
    // Every process finds no state file and lifts the offset to 32 while the others may
    // already be taking bytes from 32 on; the lift must not undo what they recorded.
    Sandbox box;
    otp_test::set_default_pad(box, std::nullopt);
    for (std::uint32_t round = 1; round <= 40; ++round) {
        const std::string pad =
            otp_test::add_pad(box, otp_test::pad_content(1 << 16, round), std::nullopt);
        std::vector<pid_t> started;
        for (int worker = 1; worker <= WORKERS; ++worker) {
            const std::string name = run_name(worker, static_cast<int>(round));
            started.push_back(box.start({"-e", pad, message_for(worker, static_cast<int>(round))},
                                        "out." + name, "err." + name));
        }
        for (pid_t pid : started) waitpid(pid, nullptr, 0);
        std::vector<pad_range> ranges;
        for (int worker = 1; worker <= WORKERS; ++worker) {
            const std::string name = run_name(worker, static_cast<int>(round));
            ranges.push_back(range_of_run(box, pad, box.read_file("out." + name),
                                          message_for(worker, static_cast<int>(round))));
        }
        expect_tiled_from_reserved_area(ranges, box, pad);
    }
}

// Two copies of one pad in two pads directories, each with its own state file: processes in
// both at once take disjoint bytes, tiled from 32 with no gap, through the per-user record.
TEST(Concurrency, EncryptionsFromTwoCopiesOfOnePadTakeDisjointPadBytes) {
    Sandbox box;
    const std::string pad = otp_test::add_pad(box, otp_test::pad_content(1 << 16, 77));
    otp_test::set_default_pad(box, std::nullopt);
    for (const char* dir : {"A", "B"}) otp_test::copy_pad_to(box, pad, dir);
    std::vector<std::pair<std::string, std::string>> runs;  // output file, message
    for (int round = 1; round <= ROUNDS; ++round) {
        std::vector<pid_t> started;
        for (int worker = 1; worker <= WORKERS; ++worker) {
            const std::string dir = worker % 2 == 0 ? "A" : "B";
            const std::string name = run_name(worker, round);
            started.push_back(box.start_in(dir,
                                           {"-e", pad.substr(0, 8), message_for(worker, round)},
                                           "out." + name, "err." + name));
            runs.emplace_back("out." + name, message_for(worker, round));
        }
        for (pid_t pid : started) waitpid(pid, nullptr, 0);
    }
    std::vector<pad_range> ranges;
    for (const auto& [out, message] : runs)
        ranges.push_back(range_of_run(box, pad, box.read_file(out), message));
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t next = 32;
    for (const auto& [begin, end] : ranges) {
        EXPECT_EQ(begin, next) << "pad bytes used twice or skipped";
        next = end;
    }
}

}  // namespace
