// No pad byte twice: a pad under a second name, a state file that cannot be used, special
// files named like pads, deletion stopped halfway, and generations that never finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using otp_test::add_pad;
using otp_test::directory_entries;
using otp_test::pad_content;
using otp_test::pad_file;
using otp_test::Sandbox;
using otp_test::set_default_pad;
using otp_test::state_file;
using otp_test::state_offset;

constexpr std::size_t PAD_SIZE = 4096;
// Special files must fail at once; this only bounds a hang so that the test reports it.
constexpr std::chrono::seconds HANG_LIMIT(5);

// The checksum with its first four characters replaced: a second name for the same content.
std::string second_name(const std::string& checksum) {
    return "ffff" + checksum.substr(4);
}

// Guards against a pad reached under a name that is not its content's checksum: the old code
// kept a state of its own for that name and handed out the pad's bytes a second time, with
// the content's checksum in the armor.
TEST(SecondName, PadUnderAnotherNameIsRefusedForEveryEncryption) {
    const struct {
        const char* name;
        std::function<void(const fs::path&, const fs::path&)> make;
    } kinds[] = {
        {"hard link", [](const fs::path& p, const fs::path& n) { fs::create_hard_link(p, n); }},
        {"copy", [](const fs::path& p, const fs::path& n) { fs::copy_file(p, n); }},
        {"symbolic link",
         [](const fs::path& p, const fs::path& n) { fs::create_symlink(p.filename(), n); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Sandbox box;
        const std::string pad = add_pad(box, pad_content(PAD_SIZE, 11));
        set_default_pad(box, std::nullopt);
        const std::string other = second_name(pad);
        kind.make(pad_file(box, pad), pad_file(box, other));
        ASSERT_EQ(box.run({"-e", pad.substr(0, 8), "a"}).exit_code, 0);
        box.write_file("in.bin", "secret");
        const std::string refusal =
            "Error: Pad " + other + " does not match its checksum (content checksum " + pad + ")\n";
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-e", "ffff", "b"},
                                                     {"-f", "in.bin", "ffff"},
                                                     {"-f", "in.bin", "ffff", "-a"}}) {
            const auto r = box.run(args);
            EXPECT_EQ(r.exit_code, 1) << args[0];
            EXPECT_EQ(r.err, refusal) << args[0];
        }
        EXPECT_FALSE(fs::exists(state_file(box, other)));
        EXPECT_EQ(state_offset(box, pad), 33u);
        EXPECT_EQ(directory_entries(box.work), (std::vector<std::string>{"in.bin", "pads"}));
    }
}

// The table counts what any copy used: a copy whose own state file is behind shows the bytes
// the per-user record holds (the old code showed the copy's own, unused offset).
TEST(SecondCopy, TableShowsTheBytesAnotherCopyUsed) {
    Sandbox box;
    const std::string pad = add_pad(box, pad_content(PAD_SIZE, 16));
    set_default_pad(box, std::nullopt);
    otp_test::copy_pad_to(box, pad, "A");
    const auto used =
        box.sh("cd A && \"$OTP\" -e " + pad.substr(0, 8) + " " + std::string(100, 'u'));
    ASSERT_EQ(used.exit_code, 0) << used.out;
    const auto listing = box.run({"-l"});
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_NE(listing.out.find("    pads         4.0KB        132B         3.2%     whole\n"),
              std::string::npos)
        << listing.out;
    EXPECT_EQ(state_offset(box, pad), 32u);
}

// Guards against reading a state file that exists but cannot be used as offset 0: the old code
// restarted such a pad at 32 (a short, unreadable or special state file) or wrote through a
// symbolic link planted as the state file (overwriting its target, or creating it).
TEST(StateFile, StateThatCannotBeUsedStopsEncryptionAndIsLeftAsItWas) {
    Sandbox box;
    const std::string pad = add_pad(box, pad_content(PAD_SIZE, 12), 100);
    set_default_pad(box, std::nullopt);
    const fs::path state = state_file(box, pad);
    const fs::path outside = box.root / "outside";
    const std::string path = "pads/" + pad + ".state";
    const std::string short_state =
        "Error: Cannot read state file " + path + ": shorter than 8 bytes\n";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string out;
    } cases[] = {
        {"short", [&] { box.write_file(state, std::string("\x64\0\0\0\0", 5)); }, short_state},
        {"empty", [&] { box.write_file(state, ""); }, short_state},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0); },
         "Error: Not a regular file: " + path + "\n"},
        {"symbolic link to a file outside", [&] { fs::create_symlink(outside, state); },
         "Error: Cannot read state file " + path + ": Too many levels of symbolic links\n"},
        {"dangling symbolic link",
         [&] {
             fs::remove(outside);
             fs::create_symlink(outside, state);
         },
         "Error: Cannot read state file " + path + ": Too many levels of symbolic links\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box.write_file(outside, "keep me", 0640);
        fs::remove(state);
        c.make();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-e", pad.substr(0, 8), "hello"}, {"-l"}}) {
            const auto r = box.run(args, std::string_view{}, HANG_LIMIT);
            if (args[0] == "-l") {
                // Left out of the table, without waiting on it.
                EXPECT_EQ(r.exit_code, 0);
                EXPECT_EQ(r.out.find(pad.substr(1, 7)), std::string::npos) << r.out;
                continue;
            }
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, c.out);
        }
        if (fs::exists(outside)) {
            EXPECT_EQ(box.read_file(outside), "keep me");
            EXPECT_EQ(fs::status(outside).permissions(), static_cast<fs::perms>(0640));
        } else {
            EXPECT_TRUE(std::string(c.name).starts_with("dangling")) << "target removed";
        }
    }
}

// The state file unreadable for its user (root reads everything, so the program runs as
// nobody): the old code took it for offset 0 and handed out bytes from 32 again.
TEST(StateFile, UnreadableStateIsAnErrorForAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run otp as another user";
    Sandbox box;
    const std::string pad = add_pad(box, pad_content(PAD_SIZE, 13), 64);
    set_default_pad(box, std::nullopt);
    for (const fs::path& p : {box.root, box.work, box.pads_dir()})
        fs::permissions(p, static_cast<fs::perms>(0755));
    fs::permissions(pad_file(box, pad), static_cast<fs::perms>(0444));
    fs::permissions(state_file(box, pad), fs::perms::none);
    const auto r = box.sh("exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$OTP\" -e " +
                          pad.substr(0, 8) + " hello");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "Error: Cannot read state file pads/" + pad + ".state: Permission denied\n");
    EXPECT_EQ(state_offset(box, pad), 64u);
}

// Guards against special files named like pads: the old code hung on a FIFO pad or state
// file and on a pad that leads to /dev/zero, and wrote a state file for a directory.
TEST(SpecialFiles, SpecialPadFilesAreLeftOutAndRefusedAtOnce) {
    Sandbox box;
    const std::string real = add_pad(box, pad_content(PAD_SIZE, 14));
    set_default_pad(box, std::nullopt);
    const std::string fifo = otp_test::checksum_of("f1f0");
    const std::string zero = otp_test::checksum_of("2e70");
    const std::string dir = otp_test::checksum_of("d1d1");
    ASSERT_EQ(::mkfifo(pad_file(box, fifo).c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", pad_file(box, zero));
    fs::create_directory(pad_file(box, dir));
    const auto listing = box.run({"-l"}, std::string_view{}, HANG_LIMIT);
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_NE(listing.out.find(real.substr(1, 7)), std::string::npos) << listing.out;
    for (const std::string& special : {fifo, zero, dir}) {
        SCOPED_TRACE(special.substr(0, 4));
        EXPECT_EQ(listing.out.find(special.substr(1, 7)), std::string::npos) << listing.out;
        const std::string error = "Error: Not a regular file: pads/" + special + ".pad\n";
        const auto encrypted =
            box.run({"-e", special.substr(0, 4), "hi"}, std::string_view{}, HANG_LIMIT);
        EXPECT_EQ(encrypted.exit_code, 1);
        EXPECT_EQ(encrypted.err, error);
        const std::string armor =
            otp_test::armor_for(special, std::string(PAD_SIZE, 'z'), 32, "hi");
        const auto decrypted = box.run({"-d"}, armor, HANG_LIMIT);
        EXPECT_EQ(decrypted.exit_code, 1);
        EXPECT_NE((decrypted.out + decrypted.err).find(error), std::string::npos)
            << decrypted.out << decrypted.err;
        EXPECT_FALSE(fs::exists(state_file(box, special)));
    }
}

// Guards against the old order of deletion, state file first and without the lock: killed
// between its two steps it left the pad without a state file, whose bytes then went out again
// from 32. The pad goes first now, and the used-bytes record outlives both.
TEST(Delete, KilledBetweenItsStepsLeavesNoPadToStartOver) {
    Sandbox box;
    const std::string pad = add_pad(box, pad_content(PAD_SIZE, 15));
    set_default_pad(box, std::nullopt);
    ASSERT_EQ(box.run({"-e", pad.substr(0, 8), "spent"}).exit_code, 0);
    otp_test::PtySession menu(
        box, "/usr/bin/strace",
        {"-f", "-o", "/dev/null", "-e", "inject=unlink,unlinkat:signal=SIGKILL:when=2",
         otp_test::otp_binary()});
    ASSERT_TRUE(menu.expect("Select option: "));
    menu.send("p\n");
    ASSERT_TRUE(menu.expect("Select action: "));
    menu.send("d\n");
    ASSERT_TRUE(menu.expect("(or 'x' to cancel): "));
    menu.send(pad.substr(0, 8) + "\n");
    ASSERT_TRUE(menu.expect("(y/N): "));
    menu.send("y\n");
    ASSERT_TRUE(menu.expect("deletion: "));
    menu.send(pad.substr(0, 8) + "\n");
    menu.wait_exit();
    EXPECT_FALSE(fs::exists(pad_file(box, pad)));
    EXPECT_EQ(otp_test::read_all(box.home / ".otp/used" / pad), otp_test::state_record(37));
}

// Waits until pid holds an unnamed file in dir open (the pad being generated); false once the
// process has ended without, or a named file shows up there instead.
bool wait_for_unnamed_file(pid_t pid, const fs::path& dir) {
    const std::string prefix = fs::canonical(dir).string() + "/";
    for (;;) {
        if (!fs::is_empty(dir)) return false;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code link_error;
            const std::string target = fs::read_symlink(fd.path(), link_error).string();
            if (target.starts_with(prefix) && target.ends_with("(deleted)")) return true;
        }
        int status = 0;
        if (ec || ::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::yield();
    }
}

// Guards against the temporary file of a replaced state file or verified-checksum record
// outliving a fatal signal: the old code never had them removed, so a signal between their
// creation and their rename left "<checksum>.state.tmp.<pid>.0" or ".<checksum>.<pid>.tmp"
// behind. strace fails the first rename and sends the signal as it returns: the first
// encryption with a pad renames its new record first, a later one only its new state file.
TEST(Replacement, FatalSignalBeforeTheRenameLeavesNoTemporaryFile) {
    const struct {
        const char* name;
        bool used_before;
        std::uint64_t offset;  // the state file's, unchanged
    } cases[] = {{"verified record", false, 32}, {"state file", true, 37}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // The leak checker cannot run under ptrace.
        box.env["ASAN_OPTIONS"] = "detect_leaks=0";
        const std::string pad = add_pad(box, pad_content(PAD_SIZE, 16));
        set_default_pad(box, std::nullopt);
        if (c.used_before) {
            ASSERT_EQ(box.run({"-e", pad.substr(0, 8), "spent"}).exit_code, 0);
        }
        const auto r =
            box.run_binary("/usr/bin/strace",
                           {"-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                            "inject=rename,renameat,renameat2:error=EIO:signal=SIGUSR1:when=1",
                            otp_test::otp_binary(), "-e", pad.substr(0, 8), "secret"});
        EXPECT_EQ(r.term_signal, SIGUSR1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(directory_entries(box.pads_dir()),
                  (std::vector<std::string>{pad + ".pad", pad + ".state"}));
        EXPECT_EQ(state_offset(box, pad), c.offset);
        EXPECT_EQ(directory_entries(box.home / ".otp/verified"),
                  c.used_before ? std::vector<std::string>{pad} : std::vector<std::string>{});
    }
}

// Guards against temporary pads outliving their generation: the old code left a named
// temp_*.pad behind on every SIGKILL and on Ctrl-C, SIGTERM or SIGHUP.
TEST(Generation, InterruptedOrKilledGenerationLeavesNoFile) {
    for (const int sig : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        fs::create_directories(box.pads_dir());
        const pid_t pid = box.start({"-g", "8GB"}, "out", "err");
        const bool unnamed = wait_for_unnamed_file(pid, box.pads_dir());
        ::kill(pid, sig);
        EXPECT_TRUE(unnamed) << "the pad being generated has a name";
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(directory_entries(box.pads_dir()), std::vector<std::string>{});
        const auto next = box.run({"-g", "1MB"});
        EXPECT_EQ(next.exit_code, 0);
        EXPECT_EQ(otp_test::pads_with_fresh_state(box.pads_dir()).size(), 1u);
        EXPECT_EQ(directory_entries(box.pads_dir()).size(), 2u);
    }
}

// Guards against temporary pads of killed generations piling up, and against the sweep taking
// the user's files: the old code removed every "temp_*.pad", a user's own "temp_notes.pad"
// too. Only a file named and made as the program makes them (temp_<16 hex>.pad, the user's
// own, mode 0600) and held by no live generation goes.
TEST(Generation, StaleTemporaryPadsAreRemovedButNotOneInUseNorTheUsersFiles) {
    Sandbox box;
    fs::create_directories(box.pads_dir());
    const fs::path stale = box.pads_dir() / "temp_0123456789abcdef.pad";
    box.write_file(stale, std::string(1000, 'x'), 0600);
    const struct {
        const char* name;
        unsigned mode;
    } kept[] = {
        {"notes.txt", 0644},
        {"temp_1766000000.pad", 0600},              // not a name the program gives
        {"temp_notes.pad", 0600},                   // nor this
        {"temp_0123456789ABCDEF.pad", 0600},        // nor upper case
        {"temp_fedcba9876543210.pad", 0644},        // a mode the program never gives
        {"temp_00000000deadbeef.pad", 0600},        // someone else's
        {"temp_1111111111111111.pad", 0600},        // held by a live generation
    };
    for (const auto& k : kept) box.write_file(box.pads_dir() / k.name, "mine", k.mode);
    ASSERT_EQ(::chown((box.pads_dir() / "temp_00000000deadbeef.pad").c_str(), 4242, 4242), 0);
    const fs::path held = box.pads_dir() / "temp_1111111111111111.pad";
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto r = box.run({"-g", "1MB"});
    ::close(fd);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::exists(stale));
    std::vector<std::string> left = directory_entries(box.pads_dir());
    for (const auto& k : kept) {
        EXPECT_NE(std::find(left.begin(), left.end(), k.name), left.end()) << k.name;
        left.erase(std::remove(left.begin(), left.end(), k.name), left.end());
    }
    // Besides them only the new pad and its state file.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].size(), 68u);
    EXPECT_EQ(left[1], left[0].substr(0, 64) + ".state");
}

// Guards against naming a pad before its bytes are on disk: after a power loss the old code
// could leave a named pad that does not match its checksum.
TEST(Generation, PadDataIsFlushedBeforeItGetsItsNameAndTheDirectoryAfter) {
    Sandbox box;
    const auto r = box.sh(
        // The leak checker cannot run under ptrace.
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        "strace -f -qq -e trace=fsync,fdatasync,linkat,rename,renameat,renameat2 -o trace "
        "\"$OTP\" -g 1MB >/dev/null && grep -E '^[0-9]+ +(fsync|linkat)' trace | "
        "sed -E 's/^[0-9]+ +//; s/\\(.*//' | head -3");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The pad's data, then its name, then the directory holding the name.
    std::vector<std::string> calls;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        calls.push_back(r.out.substr(at, end - at));
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync", "linkat", "fsync"})) << r.out;
}

}  // namespace
