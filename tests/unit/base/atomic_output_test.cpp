// Output files that appear whole or not at all: replacement, modes, refusals, failures,
// removal of the unfinished file on fatal signals, links followed and streams written straight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"
#include "base/fileio.h"
#include "base/atomic_output.h"

namespace {

namespace fs = std::filesystem;
using otp_test::directory_entries;
using otp_test::mode_of;
using otp_test::read_all;
using otp_test::Sandbox;
using otp_test::write_all;

// Sets the file-creation mask for the life of the object.
struct umask_scope {
    mode_t old;
    explicit umask_scope(mode_t mask) : old(::umask(mask)) {}
    ~umask_scope() { ::umask(old); }
};

// The directory an unfinished file lives in: an unnamed one is listed by /proc as
// "<dir>/#<inode> (deleted)".
fs::path directory_of_unfinished(const std::string& temp_path) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(temp_path, ec);
    return ec ? fs::path(temp_path).parent_path() : target.parent_path();
}

class AtomicOutput : public testing::Test {
   protected:
    Sandbox box;
    fs::path dir = box.root / "out";
    fs::path out = dir / "result.bin";
    void SetUp() override { fs::create_directories(dir); }
};

TEST_F(AtomicOutput, CommitReplacesTheOldFileAndLeavesNothingElse) {
    write_all(out, "old content");
    atomic_output_file file(out.string());
    ASSERT_TRUE(file.created());
    const fs::path temp = file.temp_path();
    EXPECT_TRUE(fs::equivalent(directory_of_unfinished(temp), dir)) << temp;
    // Unnamed while written: nothing a kill could leave behind.
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
    ASSERT_TRUE(file.write_all(std::string_view("new ")));
    const std::vector<std::uint8_t> bytes = {0, 1, 0xff};
    ASSERT_TRUE(file.write_all(std::span<const std::uint8_t>(bytes)));
    // Nothing reaches the output path before the commit.
    EXPECT_EQ(read_all(out), "old content");
    EXPECT_EQ(read_all(temp), std::string("new \0\1\xff", 7));
    ASSERT_TRUE(file.sync());
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_all(out), std::string("new \0\1\xff", 7));
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
}

TEST_F(AtomicOutput, UncommittedFileIsRemovedAndTheOldOneKept) {
    write_all(out, "old content");
    {
        atomic_output_file file(out.string());
        ASSERT_TRUE(file.created());
        ASSERT_TRUE(file.write_all(std::string_view("partial")));
        ASSERT_TRUE(file.sync());
    }
    EXPECT_EQ(read_all(out), "old content");
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
}

TEST_F(AtomicOutput, NewOutputIsCreatedByCommitOnly) {
    {
        atomic_output_file file(out.string());
        ASSERT_TRUE(file.write_all(std::string_view("x")));
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_TRUE(directory_entries(dir).empty());
}

// The unfinished file may sit in the pads directory: no listing or lookup may take it. It has
// no name there at all; the name it passes through on its way in is checked end to end.
TEST_F(AtomicOutput, TemporaryNameIsNeverTakenForAPad) {
    const fs::path named_like_a_pad = dir / (std::string(64, 'a') + ".pad");
    atomic_output_file file(named_like_a_pad.string());
    ASSERT_TRUE(file.created());
    ASSERT_TRUE(file.write_all(std::string_view("x")));
    EXPECT_TRUE(directory_entries(dir).empty());
}

TEST_F(AtomicOutput, RelativeOutputGoesThroughTheWorkingDirectory) {
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    {
        atomic_output_file file("plain.txt");
        ASSERT_TRUE(file.created());
        EXPECT_TRUE(fs::equivalent(directory_of_unfinished(file.temp_path()), dir));
        ASSERT_TRUE(file.write_all(std::string_view("here")));
        EXPECT_TRUE(file.commit());
    }
    fs::current_path(saved);
    EXPECT_EQ(read_all(dir / "plain.txt"), "here");
}

struct mode_case {
    const char* name;
    mode_t mask;
    std::optional<unsigned> existing;  // mode of a file already at the output path
    std::optional<unsigned> chosen;    // mode passed to set_mode
    unsigned expected;
};
void PrintTo(const mode_case& c, std::ostream* os) {
    *os << c.name;
}

class AtomicOutputMode : public AtomicOutput, public testing::WithParamInterface<mode_case> {};

TEST_P(AtomicOutputMode, OutputCarriesTheExpectedPermissions) {
    const mode_case& c = GetParam();
    if (c.existing) {
        write_all(out, "old");
        fs::permissions(out, static_cast<fs::perms>(*c.existing));
    }
    umask_scope mask(c.mask);
    atomic_output_file file(out.string());
    ASSERT_TRUE(file.created());
    // Private while unfinished, whatever it will become.
    EXPECT_EQ(mode_of(file.temp_path()), 0600u);
    if (c.chosen) {
        EXPECT_TRUE(file.set_mode(*c.chosen));
    }
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(mode_of(out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AtomicOutputMode,
    testing::Values(mode_case{"NewFileUnderMask022", 022, std::nullopt, std::nullopt, 0644},
                    mode_case{"NewFileUnderMask077", 077, std::nullopt, std::nullopt, 0600},
                    mode_case{"ReplacedFileKeepsItsMode", 022, 0640, std::nullopt, 0640},
                    mode_case{"ChosenModeIgnoresTheMask", 077, std::nullopt, 0755, 0755},
                    mode_case{"ChosenModeBeatsTheReplacedOne", 022, 0600, 0750, 0750}),
    [](const testing::TestParamInfo<mode_case>& i) { return std::string(i.param.name); });

TEST_F(AtomicOutput, RefusedWhereCreatingTheFileWouldBe) {
    fs::create_directories(dir / "sub");
    EXPECT_FALSE(atomic_output_file((dir / "sub").string()).created());
    EXPECT_FALSE(atomic_output_file((dir / "missing" / "x").string()).created());
    atomic_output_file refused((dir / "sub").string());
    EXPECT_FALSE(refused.write_all(std::string_view("x")));
    EXPECT_FALSE(refused.commit());
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST_F(AtomicOutput, ReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    write_all(out, "protected");
    fs::permissions(out, fs::perms::owner_read);
    EXPECT_FALSE(atomic_output_file(out.string()).created());
    EXPECT_EQ(read_all(out), "protected");
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
}

// In a child with a file size limit of 16 bytes and SIGXFSZ ignored, so writes past it fail.
TEST_F(AtomicOutput, WriteFailureLeavesNothingBehind) {
    write_all(out, "old content");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int code = 0;
        {
            atomic_output_file file(out.string());
            if (!file.created()) ::_exit(3);
            if (file.write_all(std::string(64, 'x'))) code |= 1;
            if (file.commit()) code |= 2;
        }
        ::_exit(code == 0 ? 0 : 4 + code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_all(out), "old content");
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
}

// Past its first MiB a file is written by a thread of its own through two buffers in turn, with
// write-back every 16 MiB: pieces of any size, one larger than both buffers together among
// them, must come out whole and in order, across every boundary.
TEST_F(AtomicOutput, PiecesOfAnySizeComeOutWholeAndInOrder) {
    const std::vector<std::vector<std::size_t>> cases = {
        {1, 4095, 1 << 20, 3, (1 << 20) + 7, 17 << 20, 1, 5 << 20},
        {(1 << 20) - 1, 1, 1, 1 << 20, 1 << 20, 33 << 20, 2},
        {40 << 20},
    };
    std::uint32_t seed = 0;
    for (const std::vector<std::size_t>& pieces : cases) {
        std::string expected;
        for (const std::size_t size : pieces) expected += otp_test::pad_content(size, ++seed);
        atomic_output_file file(out.string());
        ASSERT_TRUE(file.created());
        std::size_t at = 0;
        for (const std::size_t size : pieces) {
            EXPECT_TRUE(file.write_all(std::string_view(expected).substr(at, size)));
            at += size;
        }
        ASSERT_TRUE(file.commit());
        EXPECT_TRUE(read_all(out) == expected) << pieces.size() << " pieces";
        EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
    }
}

// A symbolic link at the output path stays; the file it leads to is replaced, beside itself.
TEST_F(AtomicOutput, LinkedOutputReplacesTheFileTheLinkLeadsTo) {
    const fs::path store = box.root / "store";
    const fs::path target = store / "deeper" / "real.bin";
    struct link_case {
        const char* name;
        fs::path link_text;  // what the link at the output path holds
        bool target_exists;  // else the link dangles and the target is created
    };
    const link_case cases[] = {
        {"absolute link", target, true},
        {"relative link", "../store/deeper/real.bin", true},
        {"chain of links", "../store/hop", true},
        {"dangling link", target, false},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(target.parent_path());
        fs::create_symlink("deeper/real.bin", store / "hop");
        if (c.target_exists) {
            write_all(target, "old content");
            fs::permissions(target, static_cast<fs::perms>(0640));
        }
        fs::create_symlink(c.link_text, out);
        {
            umask_scope mask(022);
            atomic_output_file file(out.string());
            ASSERT_TRUE(file.created());
            EXPECT_FALSE(file.is_stream());
            EXPECT_TRUE(
                fs::equivalent(directory_of_unfinished(file.temp_path()), target.parent_path()));
            ASSERT_TRUE(file.write_all(std::string_view("new content")));
            if (c.target_exists) {
                EXPECT_EQ(read_all(target), "old content");
            }
            ASSERT_TRUE(file.commit());
        }
        EXPECT_TRUE(fs::is_symlink(out));
        EXPECT_EQ(fs::read_symlink(out), c.link_text);
        EXPECT_EQ(read_all(target), "new content");
        EXPECT_EQ(mode_of(target), c.target_exists ? 0640u : 0644u);
        EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
        EXPECT_EQ(directory_entries(target.parent_path()), std::vector<std::string>{"real.bin"});
        fs::remove_all(store);
        fs::remove(out);
    }
}

TEST_F(AtomicOutput, LoopOfLinksIsRefused) {
    fs::create_symlink(dir / "other", out);
    fs::create_symlink(out, dir / "other");
    atomic_output_file file(out.string());
    EXPECT_FALSE(file.created());
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"other", "result.bin"}));
    EXPECT_TRUE(fs::is_symlink(out));
}

// What cannot be replaced by a file is written straight: a FIFO's reader, or a pipe reached
// through /proc as /dev/stdout reaches a program's standard output, gets every byte.
TEST_F(AtomicOutput, FifoAndPipeOutputsAreWrittenStraight) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opened first without waiting, so opening the writing end does not block.
    const int fifo_reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_ends[1]), dir / "pipe-link");
    const std::pair<fs::path, int> cases[] = {{dir / "fifo", fifo_reader},
                                              {dir / "pipe-link", pipe_ends[0]}};
    for (const auto& [path, reader] : cases) {
        SCOPED_TRACE(path.filename().string());
        {
            atomic_output_file file(path.string());
            ASSERT_TRUE(file.created());
            EXPECT_TRUE(file.is_stream());
            EXPECT_EQ(file.temp_path(), "");
            ASSERT_TRUE(file.write_all(std::string_view("straight ")));
            const std::vector<std::uint8_t> bytes = {0, 0xff};
            ASSERT_TRUE(file.write_all(std::span<const std::uint8_t>(bytes)));
            EXPECT_TRUE(file.sync());
            // The stream's permissions are not the output's to change.
            EXPECT_FALSE(file.set_mode(0777));
            ASSERT_TRUE(file.commit());
        }
        char got[32] = {};
        EXPECT_EQ(::read(reader, got, sizeof got), 11);
        EXPECT_EQ(std::string(got, 11), std::string("straight \0\xff", 11));
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(mode_of(dir / "fifo"), 0600u);
    EXPECT_TRUE(fs::is_symlink(dir / "pipe-link"));
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"fifo", "pipe-link"}));
    ::close(fifo_reader);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// A device node made in the test's own directory (only the superuser may make one).
TEST_F(AtomicOutput, DeviceOutputIsWrittenStraightAndKept) {
    const fs::path node = dir / "null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    {
        const int probe = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) GTEST_SKIP() << "device nodes do not open on this file system";
        ::close(probe);
    }
    atomic_output_file file(node.string());
    ASSERT_TRUE(file.created());
    EXPECT_TRUE(file.is_stream());
    ASSERT_TRUE(file.write_all(std::string_view("gone")));
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(fs::is_character_file(node));
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"null"});
}

// A FIFO whose reader went away: the write fails and the commit reports it.
TEST_F(AtomicOutput, StreamThatStopsReadingFailsTheCommit) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_ends[1]), out);
    ::close(pipe_ends[0]);
    sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
    atomic_output_file file(out.string());
    ASSERT_TRUE(file.created());
    EXPECT_FALSE(file.write_all(std::string_view("nobody reads")));
    EXPECT_FALSE(file.commit());
    ::signal(SIGPIPE, old);
    ::close(pipe_ends[1]);
}

class AtomicOutputSignal : public AtomicOutput, public testing::WithParamInterface<int> {};

TEST_P(AtomicOutputSignal, FatalSignalRemovesTheUnfinishedFile) {
    write_all(out, "old content");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        atomic_output_file file(out.string());
        if (!file.created() || !file.write_all(std::string_view("partial"))) ::_exit(3);
        if (::write(ready[1], "r", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
    ASSERT_EQ(::kill(pid, GetParam()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_EQ(read_all(out), "old content");
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"result.bin"});
}

INSTANTIATE_TEST_SUITE_P(Signals, AtomicOutputSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& i) {
                             return std::string(sigabbrev_np(i.param));
                         });

}  // namespace
