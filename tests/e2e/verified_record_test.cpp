// The verified-checksum record: a pad file whose identity is the one recorded after a full
// checksum matched is not read again; any change to it, and any record that is not one the
// program wrote for this very file, means a full checksum with the same output as ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pad_checks.h"
#include "pad_fixture.h"
#include "ui/pads_menu.h"
#include "sandbox.h"
#include "base/session.h"

namespace {

namespace fs = std::filesystem;
using otp_test::armor_for;
using otp_test::from_hex;
using otp_test::little_endian;
using otp_test::mode_of;
using otp_test::read_all;
using otp_test::run_result;
using otp_test::SandboxPad;
using otp_test::xor_with_pad;

constexpr std::size_t PAD_SIZE = 16 << 20;
// Far above what an operation reads besides the pad, far below the pad: a full checksum reads
// all of it.
constexpr std::uint64_t SMALL_READ = 1 << 20;

// Bytes this process and its reaped children have read, as the kernel counts them.
std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

struct measured_run {
    run_result result;
    std::uint64_t read = 0;
};

measured_run run_counting(const SandboxPad& p, const std::vector<std::string>& args) {
    const std::uint64_t before = bytes_read_so_far();
    measured_run m;
    m.result = p.box.run(args);
    m.read = bytes_read_so_far() - before - m.result.out.size() - m.result.err.size();
    return m;
}

fs::path record_of(const SandboxPad& p, const std::string& checksum) {
    return p.box.home / ".otp" / "verified" / checksum;
}

// The record as the program stores it, for the file's identity now.
std::string identity_line(const std::string& checksum, const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    char line[256];
    std::snprintf(line, sizeof line, "%s %llu %llu %lld %lld.%09ld %lld.%09ld\n", checksum.c_str(),
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                  static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return line;
}

std::string encrypted(const SandboxPad& p, std::uint64_t offset, const std::string& text) {
    return armor_for(p.checksum, p.content, offset, text) + "\n";
}

// Guards against the old behaviour, a full read of the pad for every message and every
// decryption, and against a record that changes what any operation prints.
TEST(VerifiedRecord, MatchingIdentitySkipsTheReadWithTheSameOutput) {
    SandboxPad p(PAD_SIZE);
    const measured_run first = run_counting(p, {"-e", p.prefix(), "hello"});
    EXPECT_EQ(first.result.exit_code, 0);
    EXPECT_EQ(first.result.out, encrypted(p, 32, "hello"));
    EXPECT_GE(first.read, PAD_SIZE);
    const fs::path record = record_of(p, p.checksum);
    EXPECT_EQ(read_all(record), identity_line(p.checksum, otp_test::pad_file(p.box, p.checksum)));
    EXPECT_EQ(mode_of(record), 0600u);
    EXPECT_EQ(mode_of(record.parent_path()), 0700u);

    const measured_run second = run_counting(p, {"-e", p.prefix(), "world!"});
    EXPECT_EQ(second.result.exit_code, 0);
    EXPECT_EQ(second.result.out, encrypted(p, 37, "world!"));
    EXPECT_EQ(second.result.err, "");
    EXPECT_LT(second.read, SMALL_READ);

    const measured_run decrypted = run_counting(p, {"-d", first.result.out});
    EXPECT_EQ(decrypted.result.exit_code, 0);
    EXPECT_EQ(decrypted.result.out, "hello\n");
    EXPECT_LT(decrypted.read, SMALL_READ);

    const std::string plain = otp_test::pad_content(1000, 9);
    p.box.write_file("in.bin", plain, 0640);
    const measured_run file = run_counting(p, {"-f", "in.bin", p.prefix(), "-o", "in.otp"});
    EXPECT_EQ(file.result.exit_code, 0);
    EXPECT_LT(file.read, SMALL_READ);
    EXPECT_EQ(read_all(p.box.work / "in.otp"),
              std::string("OTP\0", 4) + little_endian(1, 2) + from_hex(p.checksum) +
                  little_endian(43, 8) + little_endian(0100640, 4) +
                  little_endian(plain.size(), 8) + xor_with_pad(plain, p.content, 43));
    // The same file encrypted after a full checksum prints the same report.
    fs::remove(record);
    fs::remove(p.box.work / "in.otp");
    const measured_run full = run_counting(p, {"-f", "in.bin", p.prefix(), "-o", "in.otp"});
    EXPECT_GE(full.read, PAD_SIZE);
    EXPECT_EQ(full.result.out, file.result.out);
}

// Guards against trusting a record whose identity is not the file's now: a change of the
// change time alone (chmod), of both times (touch), and a rewrite of the content with the
// modification time put back must each cost a full checksum, and the rewrite is then refused.
TEST(VerifiedRecord, AnyChangedIdentityFieldMeansAFullChecksum) {
    const struct {
        const char* name;
        const char* command;
        bool content_changed;
        bool mtime_kept;
    } cases[] = {
        {"touch", "touch pads/$C.pad", false, false},
        {"chmod", "chmod 0600 pads/$C.pad && chmod 0400 pads/$C.pad", false, true},
        {"rewrite keeping mtime",
         "touch -r pads/$C.pad saved && chmod 0600 pads/$C.pad && "
         "printf 'XYZ' | dd of=pads/$C.pad bs=1 seek=5000 conv=notrunc status=none && "
         "touch -d \"$(date -r saved '+%Y-%m-%d %H:%M:%S.%N')\" pads/$C.pad",
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxPad p(PAD_SIZE);
        ASSERT_EQ(run_counting(p, {"-e", p.prefix(), "hello"}).result.exit_code, 0);
        ASSERT_TRUE(fs::exists(record_of(p, p.checksum)));
        struct stat before {};
        ASSERT_EQ(::stat(otp_test::pad_file(p.box, p.checksum).c_str(), &before), 0);
        const run_result changed = p.box.sh(std::string("C=") + p.checksum + "; " + c.command);
        ASSERT_EQ(changed.exit_code, 0) << changed.err;
        struct stat after {};
        ASSERT_EQ(::stat(otp_test::pad_file(p.box, p.checksum).c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec,
                  c.mtime_kept);
        EXPECT_EQ(after.st_size, before.st_size);

        const measured_run next = run_counting(p, {"-e", p.prefix(), "world!"});
        EXPECT_GE(next.read, PAD_SIZE);
        if (c.content_changed) {
            EXPECT_EQ(next.result.exit_code, 1);
            EXPECT_EQ(next.result.err.rfind("Error: Pad " + p.checksum +
                                                " does not match its checksum (content checksum ",
                                            0),
                      0u)
                << next.result.out;
            EXPECT_FALSE(fs::exists(record_of(p, p.checksum)));
        } else {
            EXPECT_EQ(next.result.exit_code, 0);
            EXPECT_EQ(next.result.out, encrypted(p, 37, "world!"));
            EXPECT_LT(run_counting(p, {"-e", p.prefix(), "again"}).read, SMALL_READ);
        }
    }
}

// Guards against a record that vouches for a file under another name: the record of the
// true name, copied for a hard link that carries a second name, must not let that name pass.
TEST(VerifiedRecord, RecordOfOneChecksumNeverVouchesForAnother) {
    SandboxPad p(PAD_SIZE);
    const std::string other = "ffff" + p.checksum.substr(4);
    fs::create_hard_link(otp_test::pad_file(p.box, p.checksum), p.box.pads_dir() / (other + ".pad"));
    ASSERT_EQ(p.box.run({"-e", p.prefix(), "hello"}).exit_code, 0);
    fs::copy_file(record_of(p, p.checksum), record_of(p, other));
    const measured_run r = run_counting(p, {"-e", "ffff", "b"});
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_EQ(r.result.err, "Error: Pad " + other +
                                " does not match its checksum (content checksum " + p.checksum +
                                ")\n");
    EXPECT_GE(r.read, PAD_SIZE);
}

// Guards against a record that is trusted or reported when it is not a plain, whole record the
// program wrote: each case falls back to a full checksum, silently, with the usual output.
TEST(VerifiedRecord, UnusableRecordFallsBackSilently) {
    const struct {
        const char* name;
        std::function<void(const fs::path& record, const std::string& good)> make;
    } cases[] = {
        {"garbage", [](const fs::path& r, const std::string&) { otp_test::write_all(r, "x\n"); }},
        {"short", [](const fs::path& r, const std::string& good) {
             otp_test::write_all(r, good.substr(0, good.size() - 2));
         }},
        {"trailing bytes", [](const fs::path& r, const std::string& good) {
             otp_test::write_all(r, good + "\n");
         }},
        {"a directory", [](const fs::path& r, const std::string&) { fs::create_directory(r); }},
        // The link's target holds the right record: following the link would trust it.
        {"a symbolic link", [](const fs::path& r, const std::string& good) {
             otp_test::write_all(r.parent_path().parent_path() / "elsewhere", good, 0600);
             fs::create_symlink("../elsewhere", r);
         }},
        {"its directory a file", [](const fs::path& r, const std::string&) {
             fs::remove_all(r.parent_path());
             otp_test::write_all(r.parent_path(), "");
         }},
        {"its directory open to others", [](const fs::path& r, const std::string& good) {
             otp_test::write_all(r, good, 0600);
             fs::permissions(r.parent_path(), fs::perms(0777));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxPad p(PAD_SIZE);
        ASSERT_EQ(p.box.run({"-e", p.prefix(), "hello"}).exit_code, 0);
        const fs::path record = record_of(p, p.checksum);
        const std::string good = read_all(record);
        fs::remove(record);
        c.make(record, good);
        for (const char* text : {"one", "two"}) {
            const std::uint64_t offset = text[1] == 'n' ? 37 : 40;
            const measured_run r = run_counting(p, {"-e", p.prefix(), text});
            EXPECT_EQ(r.result.exit_code, 0);
            EXPECT_EQ(r.result.out, encrypted(p, offset, text));
            EXPECT_EQ(r.result.err, "");
            EXPECT_GE(r.read, PAD_SIZE);
            if (fs::is_regular_file(fs::symlink_status(record))) break;  // rewritten: trusted now
        }
    }
}

// Guards against the temporary files of killed runs piling up beside the records: the old
// code removed only the one a process of its own pid had left. One a live run holds stays, and
// so does what is no temporary file.
TEST(VerifiedRecord, TemporaryFilesOfKilledRunsGoButNotOneInUse) {
    SandboxPad p(PAD_SIZE);
    ASSERT_EQ(p.box.run({"-e", p.prefix(), "hello"}).exit_code, 0);
    const fs::path record = record_of(p, p.checksum);
    const fs::path dir = record.parent_path();
    fs::remove(record);
    const std::string held = "." + p.checksum + ".0123456789abcdef.tmp";
    // Names the program never gives, and a user's mode, stay: the old code removed any
    // ".*.tmp" there.
    const std::vector<std::string> kept = {
        "." + p.checksum + ".4242.tmp", ".notes.tmp", "." + p.checksum + ".1111111111111111.tmp"};
    for (const std::string& name :
         {"." + p.checksum + ".00000000deadbeef.tmp",
          "." + std::string(64, 'a') + ".fedcba9876543210.tmp", held, std::string("notes.txt"),
          kept[0], kept[1], kept[2]})
        otp_test::write_all(dir / name, "left", name == kept[2] ? 0644 : 0600);
    const int fd = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const run_result r = p.box.run({"-e", p.prefix(), "two"});
    ::close(fd);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, encrypted(p, 37, "two"));
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {held, p.checksum, "notes.txt"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(otp_test::directory_entries(dir), expected);
    EXPECT_EQ(read_all(record), identity_line(p.checksum, otp_test::pad_file(p.box, p.checksum)));
}

// Verify in the pads menu, run in a child with the sandbox's home and pads directory.
std::pair<int, std::string> verify_in_child(const SandboxPad& p, std::uint64_t& read) {
    const std::uint64_t before = bytes_read_so_far();
    auto r = otp_test::run_in_child(
        [&] {
            ::setenv("HOME", p.box.home.c_str(), 1);
            set_current_pads_dir(p.box.pads_dir().c_str());
            return true;
        },
        [&] { return handle_verify_pad(p.checksum); }, 99);
    read = bytes_read_so_far() - before - r.second.size();
    return r;
}

// Guards against Verify trusting the record: with a record naming the file's identity exactly
// (as after a change that kept every field), Verify still reads the whole pad, finds the damage
// and removes the record, so encryption then refuses the pad.
TEST(VerifiedRecord, VerifyAlwaysReadsTheWholePad) {
    SandboxPad p(PAD_SIZE);
    const fs::path pad = otp_test::pad_file(p.box, p.checksum);
    std::uint64_t read = 0;
    auto good = verify_in_child(p, read);
    EXPECT_EQ(good.first, 0);
    EXPECT_NE(good.second.find("✓ Pad integrity verified - checksum matches!\n"), std::string::npos);
    EXPECT_GE(read, PAD_SIZE);
    EXPECT_EQ(read_all(record_of(p, p.checksum)), identity_line(p.checksum, pad));
    // Verify reads it all again though the record matches.
    good = verify_in_child(p, read);
    EXPECT_EQ(good.first, 0);
    EXPECT_GE(read, PAD_SIZE);

    fs::permissions(pad, fs::perms(0600));
    {
        std::fstream f(pad, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(PAD_SIZE / 2);
        f.put('\x5a' ^ p.content[PAD_SIZE / 2]);
    }
    fs::permissions(pad, fs::perms(0400));
    otp_test::write_all(record_of(p, p.checksum), identity_line(p.checksum, pad), 0600);
    const auto bad = verify_in_child(p, read);
    EXPECT_EQ(bad.first, 1);
    EXPECT_NE(bad.second.find("✗ Pad integrity check FAILED - checksum mismatch!\n"),
              std::string::npos);
    EXPECT_GE(read, PAD_SIZE);
    EXPECT_FALSE(fs::exists(record_of(p, p.checksum)));
    const run_result refused = p.box.run({"-e", p.prefix(), "hello"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err.rfind("Error: Pad " + p.checksum + " does not match its checksum", 0),
              0u);
}

// A small tmpfs at dir for the life of the object, in this process's mount namespace (the
// runs inherit it); what dir held is copied in.
class TmpfsAt {
   public:
    explicit TmpfsAt(const fs::path& dir) : dir_(dir) {
        const fs::path staged = dir.parent_path() / "staged";
        fs::rename(dir, staged);
        fs::create_directory(dir);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16m") == 0;
        EXPECT_TRUE(mounted_) << std::strerror(errno);
        // Written, not copied: a copy may leave pages that a later write through a mapping
        // must first allocate, which does move the times.
        for (const auto& entry : fs::directory_iterator(staged))
            otp_test::write_all(dir / entry.path().filename(), read_all(entry.path()),
                                static_cast<unsigned>(fs::status(entry.path()).permissions()));
    }
    ~TmpfsAt() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    TmpfsAt(const TmpfsAt&) = delete;
    TmpfsAt& operator=(const TmpfsAt&) = delete;

   private:
    fs::path dir_;
    bool mounted_ = false;
};

// Changes one byte of the file through a shared mapping: on some kernels tmpfs then leaves the
// file's times as they were.
void change_through_mapping(const fs::path& file, std::size_t at) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                       MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED) << std::strerror(errno);
    static_cast<char*>(map)[at] ^= 0x5a;
    ::msync(map, static_cast<std::size_t>(st.st_size), MS_SYNC);
    ::munmap(map, static_cast<std::size_t>(st.st_size));
    ::close(fd);
}

// Guards against trusting the record where an unchanged identity proves nothing: on tmpfs a
// write through a shared mapping may move neither the modification nor the change time, and
// the old code wrote records there and took a changed pad for the one it had verified.
TEST(VerifiedRecord, NotTrustedOnAFileSystemThatMayNotMoveChangeTimes) {
    if (!otp_test::Sandbox::has_private_mounts()) GTEST_SKIP() << "tmpfs needs private mounts";
    constexpr std::size_t SIZE = 4 << 20;
    SandboxPad p(SIZE);
    const TmpfsAt tmpfs(p.box.pads_dir());
    const fs::path pad = otp_test::pad_file(p.box, p.checksum);
    const run_result first = p.box.run({"-e", p.prefix(), "hello"});
    ASSERT_EQ(first.exit_code, 0) << first.out;
    // Nothing is recorded where it could not be trusted.
    EXPECT_FALSE(fs::exists(record_of(p, p.checksum)));
    // Nor is a record trusted that names the file exactly as it is: the pad is read whole.
    otp_test::write_all(record_of(p, p.checksum), identity_line(p.checksum, pad), 0600);
    const measured_run second = run_counting(p, {"-e", p.prefix(), "world"});
    ASSERT_EQ(second.result.exit_code, 0) << second.result.out;
    EXPECT_GE(second.read, SIZE);
    // So a change that the times do not show is found.
    otp_test::write_all(record_of(p, p.checksum), identity_line(p.checksum, pad), 0600);
    change_through_mapping(pad, SIZE / 2);
    const run_result refused = p.box.run({"-e", p.prefix(), "hello"});
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_EQ(refused.err.rfind("Error: Pad " + p.checksum + " does not match its checksum", 0),
              0u)
        << refused.err;
}

// Guards against reading a new pad twice: generation computes the full checksum of what it
// wrote, and without a record the first message read the whole pad again for its own.
TEST(VerifiedRecord, GenerationRecordsItsPadSoTheFirstMessageReadsLittle) {
    otp_test::Sandbox box;
    ASSERT_EQ(box.run({"-g", std::to_string(PAD_SIZE)}).exit_code, 0);
    const std::string checksum = otp_test::only_pad_with_fresh_state(box.pads_dir());
    ASSERT_FALSE(checksum.empty());
    const fs::path pad = otp_test::pad_file(box, checksum);
    EXPECT_EQ(read_all(box.home / ".otp" / "verified" / checksum),
              otp_test::verified_record_line(checksum, pad));
    const std::uint64_t before = bytes_read_so_far();
    const run_result first = box.run({"-e", checksum.substr(0, 8), "hello"});
    const std::uint64_t read = bytes_read_so_far() - before - first.out.size() - first.err.size();
    EXPECT_EQ(first.exit_code, 0) << first.out;
    EXPECT_LT(read, SMALL_READ);
    EXPECT_EQ(first.out, armor_for(checksum, read_all(pad), 32, "hello") + "\n");
}

}  // namespace
