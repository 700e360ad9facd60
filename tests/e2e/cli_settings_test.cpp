// What the command line takes from its settings: the pads directory from OTP_PADS_DIR or the
// preferences, the authentication switch as people write it, and the one-off reading of an
// old message without a tag.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::armor_for;
using otp_test::PtySession;
using otp_test::Sandbox;

constexpr std::size_t PAD_SIZE = 4096;

// Pads kept away from the working directory: one directory for the preferences to name, one
// for the environment; the command runs from a subfolder that has no pads of its own.
struct ElsewherePads {
    Sandbox box;
    fs::path preferred = box.root / "preferred", exported = box.root / "exported";
    std::string preferred_content = otp_test::pad_content(PAD_SIZE, 21);
    std::string exported_content = otp_test::pad_content(PAD_SIZE, 22);
    std::string preferred_pad = move_pad(preferred_content, preferred);
    std::string exported_pad = move_pad(exported_content, exported);

    ElsewherePads() { fs::create_directories(box.work / "sub"); }
    std::string move_pad(const std::string& content, const fs::path& to) {
        const std::string checksum = otp_test::add_pad(box, content);
        fs::rename(box.pads_dir(), to);
        return checksum;
    }
    void prefer(const std::string& line) const {
        box.write_file(box.home / ".otp" / "otp.conf",
                       otp_test::preferences_text(std::nullopt) + line + "\n");
    }
    otp_test::run_result encrypt_from_sub(const std::string& pad) const {
        return box.sh("cd sub && \"$OTP\" -e " + pad.substr(0, 8) + " hello");
    }
};

// Guards against the pads being reachable only from the directory that holds pads/: from a
// subfolder the command failed with "Cannot open pads directory pads".
TEST(PadsDirectory, EnvironmentOrPreferenceNamesItFromAnyWorkingDirectory) {
    ElsewherePads p;
    auto r = p.encrypt_from_sub(p.preferred_pad);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Cannot open pads directory pads\n");

    p.prefer("pads_directory=" + p.preferred.string());
    r = p.encrypt_from_sub(p.preferred_pad);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, armor_for(p.preferred_pad, p.preferred_content, 32, "hello") + "\n");
    EXPECT_EQ(otp_test::read_all(p.preferred / (p.preferred_pad + ".state")),
              otp_test::state_record(37));

    // The environment comes before the preference.
    p.box.env["OTP_PADS_DIR"] = p.exported.string();
    r = p.encrypt_from_sub(p.exported_pad);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, armor_for(p.exported_pad, p.exported_content, 32, "hello") + "\n");
    r = p.encrypt_from_sub(p.preferred_pad);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
}

TEST(PadsDirectory, RelativeNamesAreRefusedWithAWarning) {
    ElsewherePads p;
    p.prefer("pads_directory=preferred");
    p.box.env["OTP_PADS_DIR"] = "exported";
    auto r = p.box.sh("cd .. && \"$OTP\" -e " + p.exported_pad.substr(0, 8) + " hello");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Warning: OTP_PADS_DIR is not an absolute path, not used: exported\n"
              "Error: Cannot open pads directory pads\n");
    p.box.env.erase("OTP_PADS_DIR");
    r = p.box.sh("cd .. && \"$OTP\" -e " + p.preferred_pad.substr(0, 8) + " hello");
    EXPECT_EQ(r.err,
              "Warning: pads_directory in ~/.otp/otp.conf is not an absolute path, not used: "
              "preferred\nError: Cannot open pads directory pads\n");
}

// A first run takes its default pad from the named directory, and a later change of the
// default keeps the pads_directory line.
TEST(PadsDirectory, FirstRunDefaultComesFromTheNamedDirectory) {
    ElsewherePads p;
    p.box.env["OTP_PADS_DIR"] = p.exported.string();
    const auto r = p.box.sh("cd sub && echo 'piped' | \"$OTP\"");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, armor_for(p.exported_pad, p.exported_content, 32, "piped") + "\n");
    EXPECT_EQ(p.box.read_file(p.box.home / ".otp" / "otp.conf"),
              otp_test::preferences_text((p.exported / (p.exported_pad + ".pad")).string()));
}

TEST(PadsDirectory, TheMenusSayWhichDirectoryIsInUse) {
    ElsewherePads p;
    p.box.env["OTP_PADS_DIR"] = p.exported.string();
    PtySession session(p.box, {});
    EXPECT_TRUE(session.expect("Pads directory: " + p.exported.string() + " (from OTP_PADS_DIR)"));
    session.send("x\n");
    EXPECT_TRUE(session.expect("Goodbye!"));
    EXPECT_EQ(session.wait_exit(), 0);
}

// A pad of its own that is the default; the preferences file holds the line given.
struct SwitchPad : otp_test::SandboxPad {
    SwitchPad() : SandboxPad(PAD_SIZE) {}
    void write_preference(const std::string& line) const {
        box.write_file(box.home / ".otp" / "otp.conf",
                       otp_test::preferences_text(otp_test::pad_file(box, checksum).string()) +
                           line);
    }
    bool tagged(const std::string& armor) const {
        return armor.find("\nPad-MAC: ") != std::string::npos;
    }
};

// Guards against a switch written as people write one (YES, true, a blank or a CR at the end)
// leaving authentication off without a word.
TEST(AuthenticationSwitch, ValuesAsPeopleWriteThemAndAWarningForAnyOther) {
    const struct {
        std::string line;
        bool on;
        std::string warning;
    } cases[] = {
        {"authentication=yes\n", true, ""},
        {"authentication = YES\r\n", true, ""},
        {"authentication=true \n", true, ""},
        {"authentication=On\n", true, ""},
        {"authentication=1\n", true, ""},
        {"authentication=no\n", false, ""},
        {"authentication=OFF\r\n", false, ""},
        {"authentication=0\n", false, ""},
        {"authentication=yse\n", false,
         "Warning: Unknown value 'yse' for authentication in HOME/.otp/otp.conf; authentication "
         "is off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SwitchPad p;
        p.write_preference(c.line);
        std::string warning = c.warning;
        if (const auto at = warning.find("HOME"); at != std::string::npos)
            warning.replace(at, 4, p.box.program_home().string());
        for (int run = 0; run < 2; ++run) {
            const auto r = p.box.run({"-e", p.prefix(), "hi"});
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, warning) << "run " << run;
            EXPECT_EQ(p.tagged(r.out), c.on);
        }
    }
}

// An old message without a tag, read once on request while authentication is on.
TEST(AuthenticationSwitch, AllowUnauthenticatedReadsOneOldMessage) {
    SwitchPad p;
    p.box.write_file("in.bin", "old file");
    const auto old_block = p.box.run({"-e", p.prefix(), "old words"});
    ASSERT_EQ(old_block.exit_code, 0);
    ASSERT_EQ(p.box.run({"-f", "in.bin", p.prefix(), "-o", "old.otp"}).exit_code, 0);
    p.write_preference("authentication=yes\n");
    const std::string refusal =
        "Error: Message is not authenticated (authentication=yes in ~/.otp/otp.conf; "
        "otp -d --allow-unauthenticated reads an old message)\n";
    const std::string warning =
        "Warning: Message is not authenticated; read as --allow-unauthenticated asks\n";
    auto r = p.box.run({"-d", old_block.out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
    r = p.box.run({"-d", "--allow-unauthenticated", old_block.out});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "old words\n");
    EXPECT_EQ(r.err, warning);
    r = p.box.run({"-d", "--allow-unauthenticated"}, old_block.out);
    EXPECT_EQ(r.out, "old words\n");
    EXPECT_EQ(r.err, warning);
    r = p.box.run({"-d", "--allow-unauthenticated", "old.otp", "-o", "out.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(p.box.read_file("out.bin"), "old file");
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;

    // A missing pad is what the user must mend first: it is said before the refusal.
    const std::string absent(64, 'b');
    std::string elsewhere = old_block.out;
    elsewhere.replace(elsewhere.find(p.checksum), 64, absent);
    r = p.box.run({"-d", elsewhere});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Required pad not found: " + absent + "\n");
}

// On a terminal the command says how to end the message before it waits for one.
TEST(TypingHint, DecryptWithoutInputSaysHowToEndTheMessage) {
    SwitchPad p;
    const auto block = p.box.run({"-e", p.prefix(), "typed back"});
    ASSERT_EQ(block.exit_code, 0);
    PtySession session(p.box, {"-d"});
    ASSERT_TRUE(
        session.expect("Type or paste the message; end with Ctrl-D on a line of its own.\r\n"));
    session.send(block.out);
    session.send_eof();
    EXPECT_TRUE(session.expect("typed back\r\n"));
    EXPECT_EQ(session.wait_exit(), 0);
}

// Guards against long file work running without a sign of life on a terminal, and against
// progress lines filling a log: above 64 MiB a terminal gets one line that ends at 100%, a
// pipe gets none.
TEST(Progress, LongFileWorkShowsOneLineOnATerminalOnly) {
    constexpr std::size_t FILE_SIZE = (std::size_t{64} << 20) + 1;
    otp_test::SandboxPad p(3 * FILE_SIZE + 64);
    p.box.write_file("big.bin", otp_test::pad_content(FILE_SIZE, 3));
    const std::vector<std::vector<std::string>> commands = {
        {"-f", "big.bin", p.prefix(), "-o", "big.otp"},
        {"-f", "big.bin", p.prefix(), "-a", "-o", "big.asc"},
        {"-d", "big.otp", "-o", "big.out"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[1] + " " + args.back());
        PtySession session(p.box, args);
        EXPECT_TRUE(session.expect("\rProgress: 100.0% (", std::chrono::seconds(60)));
        EXPECT_EQ(session.wait_exit(std::chrono::seconds(60)), 0);
    }
    EXPECT_EQ(p.box.read_file("big.out"), p.box.read_file("big.bin"));
    const auto piped = p.box.run({"-f", "big.bin", p.prefix(), "-o", "again.otp"});
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.err.find("Progress"), std::string::npos) << piped.err;
}

}  // namespace
