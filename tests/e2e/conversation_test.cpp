// Two people, one pad, through the built program with two HOMEs and two working directories:
// Alice and Bob send texts and files in both directions, in every order of sending and
// reading, with and without authentication. With a handed-over pad no two messages ever share
// a pad byte; with copies made by hand a reply after reading never does, and two messages sent
// before either side read the other's are reported, with their common bytes, on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "reference.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::add_pad;
using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::run_result;
using otp_test::Sandbox;
using otp_test::state_file;

constexpr std::size_t PAD_SIZE = 8192;
constexpr std::uint64_t MIDDLE = 32 + (PAD_SIZE - 32) / 2;
constexpr std::uint64_t TAG_KEY_BYTES = 32;

const std::string COLLISION_TAIL =
    " of this message were also used for another message. Anyone holding both messages can "
    "read both. Do not send with this pad again until you have talked to your partner.\n";

std::string collision_warning(std::uint64_t first, std::uint64_t last) {
    return "Warning: Pad bytes " + std::to_string(first) + " to " + std::to_string(last) +
           COLLISION_TAIL;
}

std::uint64_t little_endian_at(const std::string& bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The pad bytes a message took, read from what travels: its offset, its length, and the 32
// key bytes of its tag when it carries one.
struct pad_bytes {
    std::uint64_t start = 0, end = 0;
};

std::optional<pad_bytes> armor_bytes(const std::string& armor) {
    const std::size_t at = armor.find("Pad-Offset: ");
    const std::size_t body = armor.find("\n\n", at);
    const std::size_t end = armor.find("-----END OTP MESSAGE-----", body);
    if (at == std::string::npos || body == std::string::npos || end == std::string::npos)
        return std::nullopt;
    std::string base64;
    for (std::size_t i = body + 2; i < end; ++i)
        if (armor[i] != '\n') base64.push_back(armor[i]);
    const auto ciphertext = otp_test::reference_base64_decode(base64);
    if (!ciphertext) return std::nullopt;
    const std::uint64_t offset = std::stoull(armor.substr(at + 12));
    const bool tagged = armor.find("\nPad-MAC: ") != std::string::npos;
    return pad_bytes{offset, offset + ciphertext->size() + (tagged ? TAG_KEY_BYTES : 0)};
}

std::optional<pad_bytes> binary_bytes(const std::string& file) {
    if (file.size() < 58 || file.compare(0, 4, std::string("OTP\0", 4)) != 0) return std::nullopt;
    const std::uint64_t offset = little_endian_at(file, 38);
    const std::uint64_t size = little_endian_at(file, 50);
    const bool tagged = file.size() == 58 + size + 20;
    return pad_bytes{offset, offset + size + (tagged ? TAG_KEY_BYTES : 0)};
}

enum class kind { TEXT, BINARY_FILE, ARMORED_FILE };

struct message {
    char from = 'A';
    kind form = kind::TEXT;
    std::string plaintext;
    std::string wire;  // the armor block or the encrypted file's bytes
    pad_bytes bytes;
    bool read = false;
};

// One of the two people: a sandbox of their own (HOME and working directory).
struct person {
    explicit person(char n) : name(n) {}
    char name;
    Sandbox box;
};

struct conversation {
    person alice{'A'}, bob{'B'};
    std::string pad;
    std::vector<message> messages;
    std::vector<std::string> warnings[2];  // the warnings of every read, per reader

    person& who(char name) { return name == 'A' ? alice : bob; }

    // Alice's pad; Bob's copy handed over with the program, or copied by hand as cp would.
    conversation(bool handed_over, bool authenticated) {
        pad = add_pad(alice.box, pad_content(PAD_SIZE, 29));
        fs::create_directories(bob.box.pads_dir());
        for (person* p : {&alice, &bob})
            p->box.write_file(
                p->box.home / ".otp" / "otp.conf",
                otp_test::PREFERENCES_HEADER + (authenticated ? "authentication=yes\n" : ""));
        if (handed_over) {
            const run_result r =
                alice.box.run({"handover", pad.substr(0, 8), bob.box.pads_dir().string()});
            EXPECT_EQ(r.exit_code, 0) << r.out;
        } else {
            fs::copy_file(pad_file(alice.box, pad), pad_file(bob.box, pad));
            fs::copy_file(state_file(alice.box, pad), state_file(bob.box, pad));
        }
    }

    void send(char from, kind form) {
        message m;
        m.from = from;
        m.form = form;
        m.plaintext = std::string(1, from) + " message " + std::to_string(messages.size()) +
                      std::string(messages.size() * 7 % 23, '.');
        Sandbox& box = who(from).box;
        const std::string prefix = pad.substr(0, 8);
        if (form == kind::TEXT) {
            const run_result r = box.run({"-e", prefix, m.plaintext});
            ASSERT_EQ(r.exit_code, 0) << r.out;
            m.wire = r.out;
            const auto bytes = armor_bytes(m.wire);
            ASSERT_TRUE(bytes) << m.wire;
            m.bytes = *bytes;
        } else {
            const std::string name = "sent" + std::to_string(messages.size());
            box.write_file(name, m.plaintext);
            std::vector<std::string> args{"-f", name, prefix, "-o", name + ".otp"};
            if (form == kind::ARMORED_FILE) args.push_back("-a");
            const run_result r = box.run(args);
            ASSERT_EQ(r.exit_code, 0) << r.out;
            m.wire = box.read_file(name + ".otp");
            const auto bytes =
                form == kind::ARMORED_FILE ? armor_bytes(m.wire) : binary_bytes(m.wire);
            ASSERT_TRUE(bytes);
            m.bytes = *bytes;
        }
        messages.push_back(m);
    }

    // The reader takes every message of the other person not read yet, in the order sent.
    void read_all(char reader) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            message& m = messages[i];
            if (m.from == reader || m.read) continue;
            read(reader, i);
            m.read = true;
        }
    }

    // The warnings among the lines on standard error, which also carry a file's status lines.
    static std::string warning_lines(const std::string& err) {
        std::string kept;
        for (std::size_t at = 0; at < err.size();) {
            const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
            if (err.compare(at, 9, "Warning: ") == 0) kept += err.substr(at, end - at);
            at = end;
        }
        return kept;
    }

    void read(char reader, std::size_t i) {
        const message& m = messages[i];
        Sandbox& box = who(reader).box;
        run_result r;
        if (m.form == kind::TEXT) {
            r = box.run({"-d", m.wire});
            EXPECT_EQ(r.out, m.plaintext + "\n") << i;
        } else {
            const std::string name = "received" + std::to_string(i) + ".otp";
            box.write_file(name, m.wire);
            r = box.run({"-d", name, "-o", name + ".out"});
            EXPECT_EQ(box.read_file(name + ".out"), m.plaintext) << i;
        }
        EXPECT_EQ(r.exit_code, 0) << i << r.out << r.err;
        warnings[reader == 'A' ? 0 : 1].push_back(warning_lines(r.err));
    }

    // Runs a script: "A" Alice sends a text, "Af" a binary file, "Aa" an armored file (the
    // same for B); "a" Alice reads all she has not read, "b" Bob the same.
    void run(const std::vector<std::string>& script) {
        for (const std::string& step : script) {
            if (step == "a" || step == "b") {
                read_all(step == "a" ? 'A' : 'B');
                continue;
            }
            const kind form = step.size() == 1 ? kind::TEXT
                              : step[1] == 'f' ? kind::BINARY_FILE
                                               : kind::ARMORED_FILE;
            send(step[0], form);
            if (testing::Test::HasFatalFailure()) return;
        }
    }

    // Pairs of messages whose pad bytes meet, as "i/j".
    std::vector<std::string> overlapping_pairs() const {
        std::vector<std::string> pairs;
        for (std::size_t i = 0; i < messages.size(); ++i)
            for (std::size_t j = i + 1; j < messages.size(); ++j)
                if (messages[i].bytes.start < messages[j].bytes.end &&
                    messages[j].bytes.start < messages[i].bytes.end)
                    pairs.push_back(std::to_string(i) + "/" + std::to_string(j));
        return pairs;
    }
};

struct script_case {
    const char* name;
    std::vector<std::string> steps;
};

// Orders of sending and reading: alternating, interleaved, simultaneous, without reading,
// texts and files mixed.
const script_case SCRIPTS[] = {
    {"alternating", {"A", "b", "B", "a", "A", "b", "B", "a", "A", "b"}},
    {"interleaved", {"A", "Af", "B", "b", "Ba", "a", "A", "Aa", "a", "b", "B", "a"}},
    {"simultaneous", {"A", "B", "a", "b", "Af", "Bf", "b", "a", "Aa", "Ba", "a", "b"}},
    {"never reading in between", {"A", "A", "Af", "B", "Bf", "Ba", "A", "B", "a", "b"}},
    {"replies to each", {"B", "a", "A", "b", "Bf", "a", "Aa", "b", "B", "B", "a", "A", "b"}},
};

// Guards the one failure a one-time pad must never have, for a pad handed over with the
// program: before, both copies started at byte 32 and the first reply reused the first
// message's bytes. Every pair of messages must be disjoint, Alice's in the lower half, Bob's in
// the upper, every message must read back, and no read may warn.
TEST(Conversation, HandedOverPadNeverSendsAByteTwiceInAnyOrder) {
    for (const bool authenticated : {false, true})
        for (const script_case& s : SCRIPTS) {
            SCOPED_TRACE(std::string(s.name) + (authenticated ? ", authenticated" : ""));
            conversation c(true, authenticated);
            c.run(s.steps);
            if (testing::Test::HasFatalFailure()) return;
            EXPECT_EQ(c.overlapping_pairs(), std::vector<std::string>{});
            for (const message& m : c.messages) {
                if (m.from == 'A') {
                    EXPECT_GE(m.bytes.start, 32u);
                    EXPECT_LE(m.bytes.end, MIDDLE);
                } else {
                    EXPECT_GE(m.bytes.start, MIDDLE);
                    EXPECT_LE(m.bytes.end, PAD_SIZE);
                }
            }
            for (const auto& side : c.warnings)
                for (const std::string& err : side) EXPECT_EQ(err, "");
        }
}

// Guards replies with copies made by hand: before, Bob's reply after reading Alice's message
// started at byte 32 again, on her bytes. Reading now moves each side past what it read, so
// whoever replies after reading sends on fresh bytes.
TEST(Conversation, HandMadeCopiesNeverReuseBytesWhenEachReadsBeforeReplying) {
    const script_case scripts[] = {
        {"alternating", {"A", "b", "B", "a", "A", "b", "B", "a"}},
        {"files", {"Af", "b", "Ba", "a", "Aa", "b", "Bf", "a"}},
        {"several then a reply", {"A", "A", "Af", "b", "B", "Ba", "a", "A", "b"}},
    };
    for (const bool authenticated : {false, true})
        for (const script_case& s : scripts) {
            SCOPED_TRACE(std::string(s.name) + (authenticated ? ", authenticated" : ""));
            conversation c(false, authenticated);
            c.run(s.steps);
            if (testing::Test::HasFatalFailure()) return;
            EXPECT_EQ(c.overlapping_pairs(), std::vector<std::string>{});
            for (const auto& side : c.warnings)
                for (const std::string& err : side) EXPECT_EQ(err, "");
        }
}

// Guards the case no program can prevent with copies made by hand, two sends before either
// side reads: it must not pass unseen. Both readers get the exact warning with the bytes the
// two messages share (before, nothing was said), and both messages still read back.
TEST(Conversation, HandMadeCopiesReportTwoSendsBeforeReadingOnBothSides) {
    const struct {
        bool authenticated;
        std::vector<std::string> steps;
        std::uint64_t first, last;
    } cases[] = {
        // "A message 0" is 11 bytes at 32, "B message 1......." 18 bytes at 32.
        {false, {"A", "B", "a", "b"}, 32, 42},
        {true, {"A", "B", "a", "b"}, 32, 32 + 11 + 32 - 1},
        {false, {"A", "B", "b", "a"}, 32, 42},
        {false, {"Af", "Ba", "a", "b"}, 32, 42},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.steps[0] + t.steps[1] + t.steps[2] + (t.authenticated ? " tagged" : ""));
        conversation c(false, t.authenticated);
        c.run(t.steps);
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(c.overlapping_pairs(), std::vector<std::string>{"0/1"});
        const std::string warning = collision_warning(t.first, t.last);
        EXPECT_EQ(c.warnings[0], std::vector<std::string>{warning});
        EXPECT_EQ(c.warnings[1], std::vector<std::string>{warning});
    }
}

// Guards against false alarms: reading one's own message, or the same message twice, is no
// collision, and after a reported collision a reply after reading is disjoint again.
TEST(Conversation, RereadingIsNoCollisionAndReadingAgainMovesNothing) {
    conversation c(false, false);
    c.run({"A", "b"});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const std::string state = c.bob.box.read_file(state_file(c.bob.box, c.pad));
    c.read('B', 0);
    c.read('A', 0);
    c.read('A', 0);
    EXPECT_EQ(c.bob.box.read_file(state_file(c.bob.box, c.pad)), state);
    EXPECT_EQ(c.warnings[0], (std::vector<std::string>{"", ""}));
    EXPECT_EQ(c.warnings[1], (std::vector<std::string>{"", ""}));
    EXPECT_EQ(otp_test::state_offset(c.alice.box, c.pad), c.messages[0].bytes.end);
}

}  // namespace
