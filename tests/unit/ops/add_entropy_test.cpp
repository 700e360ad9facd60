// Strengthening an unused pad: the mode helpers, the checksum update with its renames and the
// default pad, and the dialogue driven through standard input for the typed and file sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "store/checksum.h"
#include "ops/add_entropy.h"
#include "ui/add_entropy_menu.h"
#include "device_tree.h"
#include "fake_serial.h"
#include "menu_screen.h"
#include "pad_checks.h"
#include "pad_fixture.h"
#include "base/session.h"
#include "store/preferences.h"

namespace {

namespace fs = std::filesystem;
using otp_test::captured;
using otp_test::ENTROPY_SOURCE_MENU;
using otp_test::mode_of;
using otp_test::pattern;
using otp_test::xored;

// The names are made up and not computed from any content, so a pad stored under OLD normally gets
// a different name from the checksum update. Messages show the first 16 characters, which is why
// the expected texts contain 0123456789abcdef followed by dots.
const std::string OLD = otp_test::checksum_of("0123456789abcdef", '7');
const std::string OTHER = otp_test::checksum_of("fedcba9876543210", '1');

// Printable characters only, so typed entropy is stored as it is.
std::string typed_text(std::size_t n) {
    // The characters stay within 33 to 126, so neither a space nor a newline occurs and cutting
    // the text into lines cannot alter it. For example i = 13 gives 33 + 91 = 124, and i = 14
    // wraps round to 33 + 98 % 94 = 37. As 7 and 94 share no factor, the sequence repeats only
    // after 94 characters.
    std::string t(n, ' ');
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>(33 + (i * 7) % 94);
    return t;
}

// Lines of at most 200 characters, as someone would type them.
std::string as_lines(const std::string& text) {
    std::string out;
    // The last line holds what is left: 1024 characters become five lines of 200 and one of 24.
    // The added newlines are not entropy, as the typed-text test expects the pad XORed with the
    // text alone. Empty text gives no line at all.
    for (std::size_t i = 0; i < text.size(); i += 200) out += text.substr(i, 200) + "\n";
    return out;
}

// Expected names come from the same calculate_checksum the program links, so these tests check
// that name and content agree, not the checksum algorithm itself. EXPECT is used because ASSERT
// cannot stand in a function that returns a value; after a failure the caller goes on with
// whatever sum holds.
std::string checksum_of_file(const fs::path& p) {
    std::string sum;
    EXPECT_EQ(calculate_checksum(p.string(), sum), 0) << p;
    return sum;
}

// The typed source shows this menu, while the file source takes its amount from the size of the
// file. There is no newline after the prompt: the replies come from a fed standard input and are
// not echoed, so the next output follows directly.
const std::string AMOUNT_MENU =
    "\nEntropy collection options:\n"
    " 1. Recommended (2048 bytes) - Optimal security\n"
    " 2. Minimum (1024 bytes) - Good security\n"
    " 3. Custom amount\n"
    "Enter choice (1-3): ";
const std::string CUSTOM_PROMPT = "Enter custom amount (512+ bytes): ";

// The start of every run for the pad OLD: the header (on a narrow, zero-height screen) and the
// source menu.
const std::string START =
    "\n=== Add Entropy to Pad: 0123456789abcdef... ===\n" + ENTROPY_SOURCE_MENU;

// The amount is printed as a plain decimal number, and for a file it is the full file size, even
// beyond the 4194304 accepted as a custom amount.
std::string collecting(std::uint64_t amount) {
    return "\nCollecting " + std::to_string(amount) + " bytes of entropy from selected source...\n";
}

// Each block appears, exactly, after the one before it.
void expect_in_order(const std::string& out, const std::vector<std::string>& blocks) {
    // The search resumes behind the block just found, so blocks cannot overlap and a text listed
    // twice must be printed twice. Text between blocks or after the last one is accepted; a test
    // that cares about the end checks it separately.
    std::size_t at = 0;
    for (const std::string& block : blocks) {
        const std::size_t found = out.find(block, at);
        // ASSERT leaves only this helper: later blocks are not looked for, but the calling test
        // continues with its other checks.
        ASSERT_NE(found, std::string::npos) << "missing, in order:\n" << block << "\nin:\n" << out;
        at = found + block.size();
    }
}

// Gives each test its own pad directory, a fixed terminal size and an empty device tree. A test
// usually stores a pad with put_pad, drives the dialogue with run, and then checks the directory
// either with expect_untouched or with expect_renamed_to_its_checksum, the two ways a run should
// leave the pad OLD.
class PadEntropy : public otp_test::PadDirFixture {
   protected:
    void SetUp() override {
        PadDirFixture::SetUp();
        // The expected header in START is the one printed at this size, so changing the dimensions
        // changes the beginning of the dialogue output that is compared.
        set_terminal_dimensions(10, 0);
    }
    void TearDown() override {
        // The dimensions are set through a free function and not held by the fixture, so they are
        // put back here to keep them from reaching tests that run later in the same process.
        set_terminal_dimensions(80, 24);
        PadDirFixture::TearDown();
    }

    fs::path pad_file(const std::string& checksum) const { return pads / (checksum + ".pad"); }
    fs::path state_file(const std::string& checksum) const { return pads / (checksum + ".state"); }
    // The default pad is stored and read back as a full path below root, while the program's
    // messages name the same pad as pads/ plus its file name. Comparisons with
    // get_default_pad_path need this form.
    std::string absolute_pad(const std::string& checksum) const {
        return (root / "pads" / (checksum + ".pad")).string();
    }
    // A read-only pad of the given bytes under the given name, its state file holding 32.
    void put_pad(const std::string& checksum, const std::string& content, unsigned mode = 0400,
                 bool with_state = true) const {
        // The content is written before the mode is set, because a 0400 file cannot be opened for
        // writing by an ordinary user. Such a failed open is silent here, so a test that stores
        // other content under a used name must remove the old pad first.
        std::ofstream(pad_file(checksum), std::ios::binary) << content;
        fs::permissions(pad_file(checksum), static_cast<fs::perms>(mode));
        // The length 8 is given explicitly because the text contains zero bytes and would
        // otherwise end after the first one. The bytes 20 00 00 00 00 00 00 00 are 32 as a
        // little-endian number. Without with_state, a state file that is already there is left
        // alone.
        if (with_state)
            std::ofstream(state_file(checksum), std::ios::binary)
                << std::string("\x20\0\0\0\0\0\0\0", 8);
    }
    // The file lies in root and not in pads, so it does not show up in the directory listings the
    // tests compare. The name is fixed: a second call replaces the content of the first.
    std::string entropy_file(const std::string& content) const {
        const fs::path p = root / "entropy.bin";
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::pair<int, std::string> run(const std::string& input,
                                    const std::string& checksum = OLD) const {
        // The input must be complete before the dialogue starts, since nothing can be typed later.
        // Where it runs out, the dialogue meets the end of input, which several tests use to stop
        // a run at a chosen question.
        feed_stdin(input);
        return captured([&] {
            return handle_add_entropy_to_pad(checksum, no_devices.dev(), no_devices.tty());
        });
    }
    // The pad is as it was: same bytes, same name, state beside it, read-only.
    void expect_untouched(const std::string& content) const {
        EXPECT_EQ(otp_test::read_all(pad_file(OLD)), content);
        // Comparing the whole listing, not just the two files, also catches a leftover temporary
        // copy or a pad that appeared under a second name.
        EXPECT_EQ(otp_test::directory_entries(pads),
                  (std::vector<std::string>{OLD + ".pad", OLD + ".state"}));
        EXPECT_EQ(mode_of(pad_file(OLD)), 0400u);
    }
    // The pad holds content under the checksum of that content, read-only, its state beside it.
    std::string expect_renamed_to_its_checksum(const std::optional<std::string>& content) const {
        // An empty checksum means that the directory did not hold what was expected; returning
        // early avoids reading a pad file without a name and adding failures that say nothing new.
        const std::string checksum = otp_test::only_pad_with_fresh_state(pads);
        if (checksum.empty()) return "";
        // Content is absent when the mixed bytes cannot be written down in the test, as with
        // ChaCha20. Then the agreement of name and content is still checked, but not which bytes
        // they are.
        if (content) {
            EXPECT_EQ(otp_test::read_all(pad_file(checksum)), *content);
        }
        return checksum;
    }

    // The dialogue is handed these directories in place of the system's own, so a generator
    // plugged into the machine running the tests does not change the outcome.
    otp_test::DeviceTree no_devices;
};

// ---- Mode helpers ----

TEST_F(PadEntropy, MakingWritableAddsOnlyTheOwnerWriteBitAndSavesTheWholeMode) {
    // Only the owner write bit 0200 may be added: 0400 becomes 0600, and 0444 becomes 0644 with
    // the read bits of group and others kept. Modes that already have the bit, 0600 and 0200, stay
    // as they are and print nothing.
    const struct {
        unsigned before;
        unsigned after;
        std::string out;
    } cases[] = {
        {0400, 0600, "✓ Temporarily made pad writable for entropy addition\n"},
        {0444, 0644, "✓ Temporarily made pad writable for entropy addition\n"},
        {0600, 0600, ""},
        {0200, 0200, ""},
    };
    for (const auto& c : cases) {
        put_pad(OLD, "x", c.before);
        int saved = -1;
        const auto [result, out] =
            captured([&] { return make_pad_temporarily_writable(pad_file(OLD), saved); });
        EXPECT_EQ(result, 0) << c.before;
        EXPECT_EQ(out, c.out) << c.before;
        // The saved value is the full st_mode with the file type bits, for instance 0100400 for a
        // 0400 pad. It is also filled in when the mode needed no change, so a caller can restore
        // from it either way.
        EXPECT_EQ(saved, static_cast<int>(S_IFREG | c.before)) << c.before;
        EXPECT_EQ(mode_of(pad_file(OLD)), c.after) << c.before;
    }
    // The value -1 is no file mode, so finding it unchanged after the failure shows that the
    // function does not write to saved when the pad cannot be examined.
    int saved = -1;
    const auto [result, out] =
        captured([&] { return make_pad_temporarily_writable(pad_file(OTHER), saved); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Error: Cannot get pad file permissions: No such file or directory\n");
    EXPECT_EQ(saved, -1);
}

TEST_F(PadEntropy, RestoringPutsTheSavedModeBackAndSaysSoOnlyForReadOnly) {
    // The message needs both a change and a read-only result. Going from 0400 to 0640 changes the
    // mode but does not end read-only, and going from 0400 to 0400 changes nothing, so both are
    // silent. All four return 0.
    const struct {
        unsigned current;
        unsigned saved;
        std::string out;
    } cases[] = {
        {0600, 0400, "✓ Restored pad to read-only protection\n"},
        {0644, 0444, "✓ Restored pad to read-only protection\n"},
        {0400, 0640, ""},
        {0400, 0400, ""},
    };
    for (const auto& c : cases) {
        put_pad(OLD, "x", c.current);
        const auto [result, out] = captured([&] {
            return restore_pad_permissions(pad_file(OLD), static_cast<int>(S_IFREG | c.saved));
        });
        EXPECT_EQ(result, 0) << c.saved;
        EXPECT_EQ(out, c.out) << c.saved;
        EXPECT_EQ(mode_of(pad_file(OLD)), c.saved) << c.saved;
    }
    // A missing pad is reported as a warning, yet the result is still 1, so a caller has to look
    // at the result and not at the wording.
    const auto [result, out] =
        captured([&] { return restore_pad_permissions(pad_file(OTHER), S_IFREG | 0400); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Warning: Cannot check current pad permissions: No such file or directory\n");
}

// ---- The new checksum ----

// Guards a label left on the old checksum: the renamed pad would lose its name, and the name
// would point at nothing. The label follows the pad; another pad's stays.
TEST_F(PadEntropy, ChecksumUpdateMovesThePadsLabel) {
    put_pad(OLD, pattern(3000, 13, 5), 0400, true);
    const fs::path labels = home / ".otp" / "labels";
    fs::create_directories(labels.parent_path());
    // The second entry belongs to a pad that has no file here. It must come through unchanged and
    // in its place, so the comparison below covers the header line, the order and the other label
    // as well.
    otp_test::write_all(labels, "otp labels 1\n" + OLD + " bob\n" + OTHER + " carol\n");
    std::string fresh;
    const auto [result, out] =
        captured([&] { return update_pad_checksum_after_entropy(OLD, fresh); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_EQ(otp_test::read_all(labels), "otp labels 1\n" + fresh + " bob\n" + OTHER + " carol\n");
}

TEST_F(PadEntropy, ChecksumUpdateRenamesBothFilesAndMovesOnlyAMatchingDefault) {
    const std::string content = pattern(3000, 13, 5);
    // A missing state file is not an error: the result is 0, nothing is said about it, and the
    // default pad still follows. With another pad as the default, or none, the update succeeds
    // silently and leaves the preference alone.
    const struct {
        const char* name;
        std::optional<std::string> default_checksum;
        bool with_state;
    } cases[] = {
        {"default names the pad", OLD, true},
        {"default names another pad", OTHER, true},
        {"no default", std::nullopt, true},
        {"no state file", OLD, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same content and therefore ends in the same new name. A pad left
        // over from the case before would occupy that name and stop the update.
        for (const auto& e : fs::directory_iterator(pads)) fs::remove(e.path());
        put_pad(OLD, content, 0400, c.with_state);
        // A null path clears the default pad, so the choice of one case does not carry over into
        // the next.
        set_default_pad_path(c.default_checksum ? absolute_pad(*c.default_checksum).c_str()
                                                : nullptr);
        std::string fresh;
        const auto [result, out] =
            captured([&] { return update_pad_checksum_after_entropy(OLD, fresh); });
        // Calculated from the file found under the returned name, so this fails both when the
        // rename did not happen and when fresh is not the checksum of the content.
        const std::string expected = checksum_of_file(pad_file(fresh));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fresh, expected);
        // An empty optional never equals a string, so the case without a default counts as not
        // following and expects no message.
        const bool follows = c.default_checksum == OLD;
        EXPECT_EQ(out, follows
                           ? "Updated default pad to new checksum: " + fresh.substr(0, 16) + "...\n"
                           : "");
        std::vector<std::string> names = {fresh + ".pad"};
        if (c.with_state) names.push_back(fresh + ".state");
        EXPECT_EQ(otp_test::directory_entries(pads), names);
        EXPECT_EQ(otp_test::read_all(pad_file(fresh)), content);
        const std::optional<std::string> stored = get_default_pad_path();
        if (!c.default_checksum) {
            EXPECT_EQ(stored, std::nullopt);
            continue;
        }
        const std::string now = absolute_pad(follows ? fresh : OTHER);
        EXPECT_EQ(stored, now);
        // The preferences file is read as well as the getter, so a new default that was kept only
        // in memory would not pass.
        EXPECT_EQ(otp_test::read_all(home / ".otp/otp.conf"), otp_test::preferences_text(now));
    }
}

TEST_F(PadEntropy, ChecksumUpdateReportsEachWayItStops) {
    const std::string content = pattern(3000, 13, 5);
    // Storing the content under any name, calculating its checksum and removing both files again
    // yields the name the update will aim for. The cases below need it to place obstacles there in
    // advance.
    put_pad(OTHER, content);  // only to learn the checksum of the content
    const std::string real = checksum_of_file(pad_file(OTHER));
    fs::remove(pad_file(OTHER));
    fs::remove(state_file(OTHER));
    // Result 1 means there is no new checksum, 2 that the checksum equals the present name, and 3
    // that the files could not take the new name. The difference matters to the dialogue, which
    // treats 2 as a success and 3 as a failure.
    const struct {
        const char* name;
        std::string pad_name;
        std::function<void()> prepare;
        int result;
        std::string out;
        std::vector<std::string> names;
    } cases[] = {
        {"pad missing", OLD, [] {}, 1, "Error: Cannot calculate new pad checksum\n", {}},
        {"pad shorter than 32 bytes",
         OLD,
         [&] { put_pad(OLD, "short"); },
         1,
         "Error: Cannot calculate new pad checksum\n",
         {OLD + ".pad", OLD + ".state"}},
        {"content already named by its checksum",
         real,
         [&] { put_pad(real, content); },
         2,
         "Warning: Pad checksum unchanged after entropy addition\n",
         {real + ".pad", real + ".state"}},
        {"a pad of the new name exists",
         OLD,
         [&] {
             put_pad(OLD, content);
             // The occupying file has other bytes and no state file. The update has to stop rather
             // than replace it, because a rename would silently overwrite a file that exists.
             std::ofstream(pad_file(real)) << "another";
         },
         3,
         "Error: New pad file already exists: pads/" + real + ".pad\n",
         {OLD + ".pad", OLD + ".state", real + ".pad"}},
        {"the state file cannot move",
         OLD,
         [&] {
             put_pad(OLD, content);
             // A file cannot be renamed onto a directory, so this makes exactly the state file's
             // move fail. The expected listing has the pad under its old name beside its state:
             // the two must not end up under different checksums.
             fs::create_directory(state_file(real));
         },
         3,
         "Warning: Failed to rename state file, but pad file was renamed successfully\n",
         {OLD + ".pad", OLD + ".state", real + ".state"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(pads)) fs::remove_all(e.path());
        c.prepare();
        set_default_pad_path(absolute_pad(c.pad_name).c_str());
        std::string fresh;
        const auto [result, out] =
            captured([&] { return update_pad_checksum_after_entropy(c.pad_name, fresh); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.out);
        std::vector<std::string> names = c.names;
        // The listing is compared in sorted order, and where the calculated name sorts relative to
        // OLD depends on the content, so the expected names are sorted here instead of being
        // written in order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(otp_test::directory_entries(pads), names);
        // Whatever the reason for stopping, the default pad must keep its old path, since no pad
        // has moved to a new one.
        EXPECT_EQ(get_default_pad_path(), absolute_pad(c.pad_name));
    }
}

// ---- The hardware speed-test report ----

TEST(HardwareRngEstimate, RateAndTimeForTheWholePadWithinOneSecondCountedAsOne) {
    // Speed is bytes over seconds, with 0 seconds counted as 1. So 10240 bytes give 10.0 KB/s, and
    // a pad of 1073741824 bytes takes 104857.6 seconds, shown as 29.1 hours. At the same speed
    // 10485760 bytes take 1024 seconds, shown as 17.1 minutes, while 204800 bytes at 5120 bytes
    // per second take 40.0 seconds.
    const struct {
        std::uint64_t bytes;
        std::int64_t elapsed;
        std::uint64_t pad_size;
        std::string timing;
        std::string estimate;
    } cases[] = {
        {10240, 0, 1073741824, "10240 bytes in 1.0 seconds\n  Speed: 10.0 KB/s (0.0 MB/s)",
         "1.00 GB (1073741824 bytes)\n  Estimated time: 29.1 hours"},
        {10240, 1, 10485760, "10240 bytes in 1.0 seconds\n  Speed: 10.0 KB/s (0.0 MB/s)",
         "0.01 GB (10485760 bytes)\n  Estimated time: 17.1 minutes"},
        {10240, 2, 204800, "10240 bytes in 2.0 seconds\n  Speed: 5.0 KB/s (0.0 MB/s)",
         "0.00 GB (204800 bytes)\n  Estimated time: 40.0 seconds"},
        {3145728, 3, 2048, "3145728 bytes in 3.0 seconds\n  Speed: 1024.0 KB/s (1.0 MB/s)",
         "0.00 GB (2048 bytes)\n  Estimated time: 0.0 seconds"},
    };
    for (const auto& c : cases) {
        // The function under test is used for its output alone; the 0 only gives captured a value
        // to return.
        const auto [result, out] = captured([&] {
            print_hardware_rng_estimate(c.bytes, c.elapsed, c.pad_size);
            return 0;
        });
        EXPECT_EQ(out, "✓ Device test successful!\n  Test collected: " + c.timing +
                           "\n\nPad enhancement estimate:\n  Pad size: " + c.estimate + "\n");
    }
}

// ---- The dialogue ----

TEST_F(PadEntropy, SourceMenuEndsOnExitTestAnInvalidLetterOrNoInput) {
    const std::string content = pattern(2048, 3, 1);
    put_pad(OLD, content);
    const std::string invalid = "Invalid choice. Please select K, D, H, F, T, or X.\n";
    // An empty line is an answer, though an invalid one, whereas an empty input is a failed read
    // with its own message. Exit is the only choice here that returns 0. An invalid letter ends
    // the dialogue instead of asking again.
    const struct {
        std::string input;
        int result;
        std::string tail;
    } cases[] = {
        {"x\n", 0, ""},
        {"X\n", 0, ""},
        {"t\n", 1, "Test RNG speed functionality moved to TRNG module\n"},
        {"T\n", 1, "Test RNG speed functionality moved to TRNG module\n"},
        {"q\n", 1, invalid},
        {"\n", 1, invalid},
        {"", 1, "Error: Failed to read input\n"},
    };
    for (const auto& c : cases) {
        const auto [result, out] = run(c.input);
        EXPECT_EQ(result, c.result) << c.input;
        EXPECT_EQ(out, START + c.tail) << c.input;
    }
    expect_untouched(content);
}

// The dice source meets the end of input at once, so each run stops after the amount.
TEST_F(PadEntropy, AmountChoiceSettlesTheCollectionTarget) {
    const std::string content = pattern(2048, 3, 1);
    put_pad(OLD, content);
    const std::string failed = "Error: Failed to read input\nError: Entropy collection failed\n";
    // Only 2 selects 1024 and only 3 asks for a number; any other reply, even an empty line or a
    // word, falls back to 2048. Custom amounts run from 512 to 4194304 with both ends included, so
    // 511 and 4194305 are refused. Text that is not a number gets the message for too small an
    // amount.
    const struct {
        std::string replies;
        std::optional<std::uint64_t> amount;
        std::string tail;  // when no amount is settled: what follows the menu
    } cases[] = {
        {"2\n", 1024, ""},
        {"1\n", 2048, ""},
        {"0\n", 2048, ""},
        {"4\n", 2048, ""},
        {"9\n", 2048, ""},
        {"text\n", 2048, ""},
        {"\n", 2048, ""},
        {"3\n512\n", 512, ""},
        {"3\n4194304\n", 4194304, ""},
        {"3\n511\n", std::nullopt,
         CUSTOM_PROMPT + "Error: Invalid amount. Must be at least 512 bytes.\n"},
        {"3\n-5\n", std::nullopt,
         CUSTOM_PROMPT + "Error: Invalid amount. Must be at least 512 bytes.\n"},
        {"3\nmany\n", std::nullopt,
         CUSTOM_PROMPT + "Error: Invalid amount. Must be at least 512 bytes.\n"},
        {"3\n4194305\n", std::nullopt,
         CUSTOM_PROMPT + "Error: Invalid amount. Must be at most 4194304 bytes.\n"},
        {"3\n", std::nullopt, CUSTOM_PROMPT + "Error: Failed to read input\n"},
        {"", std::nullopt, "Error: Failed to read input\n"},
    };
    for (const auto& c : cases) {
        const auto [result, out] = run("d\n" + c.replies);
        EXPECT_EQ(result, 1) << c.replies;
        if (!c.amount) {
            EXPECT_EQ(out, START + AMOUNT_MENU + c.tail) << c.replies;
            continue;
        }
        const std::string custom = c.replies[0] == '3' ? CUSTOM_PROMPT : "";
        const std::string head = START + AMOUNT_MENU + custom + collecting(*c.amount);
        // Beginning and end are compared separately because the source prints its own instructions
        // in between, which this test does not spell out. The strict size comparison below shows
        // that there is such text and that the two parts do not overlap.
        EXPECT_EQ(out.substr(0, head.size()), head) << c.replies;
        EXPECT_GT(out.size(), head.size() + failed.size());
        EXPECT_EQ(out.substr(out.size() - failed.size()), failed) << c.replies;
    }
    expect_untouched(content);
}

TEST_F(PadEntropy, TypedTextOfThePadsLengthIsXoredInAndTheDefaultPadFollows) {
    const std::string content = pattern(1024, 13, 5);
    put_pad(OLD, content);
    set_default_pad_path(absolute_pad(OLD).c_str());
    const std::string text = typed_text(1024);
    // The input answers in the order of the questions: source, amount, the text in lines, and an
    // empty line for the final Enter prompt. Pad and text are both 1024 bytes long, which selects
    // direct XOR and makes the resulting bytes predictable.
    const auto [result, out] = run("D\n2\n" + as_lines(text) + "\n");
    EXPECT_EQ(result, 0) << out;
    const std::string fresh = expect_renamed_to_its_checksum(xored(content, text));
    EXPECT_EQ(get_default_pad_path(), absolute_pad(fresh));
    expect_in_order(out,
                    {START + AMOUNT_MENU + collecting(1024),
                     // Mixed into a copy: the pad itself is only read, never made writable.
                     "\nProcessing entropy and modifying pad...\n"
                     "Adding entropy to pad using direct XOR...\n"
                     "Pad size: 0.00 GB (1024 bytes)\n"
                     "Entropy size: 1024 bytes\n",
                     "✓ Pad restored to read-only mode\n"
                     "\n🔄 Updating pad checksum...\n"
                     "Updated default pad to new checksum: " +
                         fresh.substr(0, 16) +
                         "...\n"
                         "✓ Pad checksum updated successfully\n"
                         "  Old checksum: 0123456789abcdef...\n"
                         "  New checksum: " +
                         fresh.substr(0, 16) +
                         "...\n"
                         "✓ Pad files renamed to new checksum\n"
                         "\n🎉 SUCCESS! Your pad now has enhanced randomness!\n"
                         "\nPress Enter to continue...=== Entropy Enhancement Complete ===\n"});
    // The ordered search accepts trailing output, so this separate check makes sure the completion
    // line is the last thing printed.
    EXPECT_TRUE(out.ends_with("=== Entropy Enhancement Complete ===\n"));
}

TEST_F(PadEntropy, FileOfThePadsSizeIsXoredInAndOneByteShorterTakesChaCha20) {
    const std::string content = pattern(4096, 13, 5);
    // The boundary lies exactly at the pad size: 4096 bytes of entropy for a 4096-byte pad are
    // XORed directly, while 4095 are expanded with ChaCha20. The default pad varies too, to show
    // that neither no default nor another pad's path is touched by a successful run.
    const struct {
        std::size_t file_size;
        std::string method_lines;
        std::string mixing_line;
        std::optional<std::string> default_checksum;
    } cases[] = {
        {4096,
         "✓ Using Direct XOR method (file ≥ pad size)\n"
         "  Method: Direct XOR - entropy file will be distributed across entire pad\n",
         "Adding entropy to pad using direct XOR...\n", std::nullopt},
        {4095,
         "✓ Using ChaCha20 method (file < pad size)\n"
         "  Method: ChaCha20 - entropy will be expanded to fill entire pad\n",
         "Adding entropy to pad using Chacha20...\n", OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_size);
        for (const auto& e : fs::directory_iterator(pads)) fs::remove(e.path());
        put_pad(OLD, content);
        set_default_pad_path(c.default_checksum ? absolute_pad(*c.default_checksum).c_str()
                                                : nullptr);
        const std::string file_bytes = pattern(c.file_size, 29, 11);
        const std::string path = entropy_file(file_bytes);
        // After the path no amount is asked for; the last empty line answers the Enter prompt at
        // the end.
        const auto [result, out] = run("f\n" + path + "\n\n");
        EXPECT_EQ(result, 0) << out;
        const std::string size = std::to_string(c.file_size);
        expect_in_order(out, {START,
                              "\nFile vs Pad Size Analysis:\n"
                              "  Entropy file: " +
                                  size +
                                  " bytes\n"
                                  "  Target pad: 0.00 GB (4096 bytes)\n" +
                                  c.method_lines + "  Target entropy: " + size + " bytes\n" +
                                  collecting(c.file_size),
                              "\nProcessing entropy and modifying pad...\n" + c.mixing_line,
                              "✓ Pad files renamed to new checksum\n"
                              "\n🎉 SUCCESS! Your pad now has enhanced randomness!\n"});
        const bool direct = c.file_size == content.size();
        const std::string fresh = expect_renamed_to_its_checksum(
            direct ? std::optional(xored(content, file_bytes)) : std::nullopt);
        if (!direct) {
            const std::string now = otp_test::read_all(pad_file(fresh));
            EXPECT_NE(now, content);
            // Rules out a mix that merely fills the short file up with zero bytes. One byte is
            // added to bring 4095 up to the 4096 of the pad, so that the two strings have the same
            // length.
            EXPECT_NE(now, xored(content, file_bytes + std::string(1, '\0')));
        }
        EXPECT_EQ(get_default_pad_path(), c.default_checksum
                                              ? std::optional(absolute_pad(*c.default_checksum))
                                              : std::nullopt);
    }
}

// The chosen file is used whole, beyond the 4 MiB collection buffer too.
TEST_F(PadEntropy, FileLargerThanTheCollectionBufferIsUsedWhole) {
    // This is 4198403 bytes, the number in the expected message below. A run cut off at the buffer
    // would report 4194304 instead.
    const std::size_t file_size = 4194304 + 4099;
    const std::string file_bytes = pattern(file_size, 131, 7);
    const std::string path = entropy_file(file_bytes);
    // A pad as large as the file takes direct XOR, where the bytes past the buffer can be compared
    // one by one. A pad 1000 bytes larger takes ChaCha20, where only the reported amount, the new
    // name and the fact of a change can be checked.
    for (const std::size_t pad_size : {file_size, file_size + 1000}) {
        SCOPED_TRACE(pad_size);
        for (const auto& e : fs::directory_iterator(pads)) fs::remove(e.path());
        const std::string content = pattern(pad_size, 13, 5);
        put_pad(OLD, content);
        const auto [result, out] = run("f\n" + path + "\n\n");
        EXPECT_EQ(result, 0) << out;
        const bool direct = pad_size == file_size;
        expect_in_order(out, {collecting(file_size),
                              direct ? "Adding entropy to pad using direct XOR...\n"
                                     : "Adding entropy to pad using Chacha20...\n",
                              "✓ 4198403 bytes of entropy distributed across entire pad\n"});
        const std::string fresh = expect_renamed_to_its_checksum(
            direct ? std::optional(xored(content, file_bytes)) : std::nullopt);
        if (!direct) {
            EXPECT_NE(otp_test::read_all(pad_file(fresh)), content);
        }
    }
}

TEST_F(PadEntropy, FewerThan512CollectedBytesChangeNothing) {
    const std::string content = pattern(2048, 3, 1);
    put_pad(OLD, content);
    // The minimum of 512 applies to what was really collected, not just to the amount asked for.
    // In the first case 512 are requested but the typing ends after 300 characters; the word done
    // finishes the collection and is not counted.
    const struct {
        std::string input;
        std::string tail;
    } cases[] = {
        {"d\n3\n512\n" + as_lines(typed_text(300)) + "done\n",
         "Error: Insufficient entropy collected (300 bytes)\n"},
        {"f\n" + entropy_file(pattern(100, 5, 5)) + "\n",
         "Error: Insufficient entropy collected (100 bytes)\n"},
    };
    for (const auto& c : cases) {
        const auto [result, out] = run(c.input);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(out.ends_with(c.tail)) << out;
        // The refusal has to come before the processing step begins, because from there on the pad
        // is being worked on.
        EXPECT_EQ(out.find("Processing entropy"), std::string::npos) << out;
    }
    expect_untouched(content);
}

// The reserved area does not enter the checksum, and a pad of the new name may exist already.
TEST_F(PadEntropy, ChecksumStepKeepsTheOldNameWhenUnchangedOrTaken) {
    const std::string content = pattern(4096, 13, 5);
    std::string reserved_only(4096, '\0');
    // The 32 values run from 0x5a to 0x79, none of them zero, so the XOR alters every byte of the
    // reserved area; the zeros after them leave the remaining 4064 bytes as they were. The pad
    // changes while its checksum does not.
    for (std::size_t i = 0; i < 32; ++i) reserved_only[i] = static_cast<char>(0x5a + i);
    const std::string entropy = pattern(4096, 29, 11);
    put_pad(OTHER, xored(content, entropy));  // to learn the name the mixed pad would take
    const std::string taken = checksum_of_file(pad_file(OTHER));
    // The mixed pad now stands under its own checksum and blocks that name in the second case. Its
    // state file is removed, so that the final listing should show this one pad and nothing else.
    fs::rename(pad_file(OTHER), pad_file(taken));
    fs::remove(state_file(OTHER));
    // The unmixed content is stored next, to learn the name it has by its own checksum. The first
    // case must start from that name, otherwise the update would find a difference and rename the
    // pad.
    put_pad(OTHER, content);
    const std::string unchanged = checksum_of_file(pad_file(OTHER));
    fs::remove(pad_file(OTHER));
    fs::remove(state_file(OTHER));
    const struct {
        const char* name;
        std::string pad_name;
        std::string entropy;
        int result;
        std::string block;
    } cases[] = {
        {"only the reserved area changed", unchanged, reserved_only, 0,
         "\n🔄 Updating pad checksum...\n"
         "Warning: Pad checksum unchanged after entropy addition\n"
         "ℹ Checksum unchanged (unusual but not an error)\n"
         "\n🎉 SUCCESS! Your pad now has enhanced randomness!\n"
         "\nPress Enter to continue...=== Entropy Enhancement Complete ===\n"},
        // The mixed copy cannot take the name: it is dropped, and the pad stays as it was.
        {"the new name is taken", OLD, entropy, 1,
         "\n🔄 Updating pad checksum...\n"
         "Error: New pad file already exists: pads/" +
             taken +
             ".pad\n"
             "⚠ Warning: Checksum update failed: the mixed copy was dropped, the pad is "
             "unchanged\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_pad(c.pad_name, content);
        const auto [result, out] = run("f\n" + entropy_file(c.entropy) + "\n\n", c.pad_name);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(out.ends_with(c.block)) << out;
        // An unchanged name does not mean an unchanged pad: in the first case the mixed bytes must
        // be there under the same name. In the second the original bytes must still be there, as
        // the mixed copy was given up.
        EXPECT_EQ(otp_test::read_all(pad_file(c.pad_name)),
                  c.result == 0 ? xored(content, c.entropy) : content);
        EXPECT_EQ(mode_of(pad_file(c.pad_name)), 0400u);
        EXPECT_TRUE(fs::exists(state_file(c.pad_name)));
        fs::remove(pad_file(c.pad_name));
        fs::remove(state_file(c.pad_name));
    }
    // With the pad of each case removed, only the blocking pad may remain. A mixed copy left
    // behind after the refusal would show up here.
    EXPECT_EQ(otp_test::directory_entries(pads), std::vector<std::string>{taken + ".pad"});
}

// A directory where the pad should be is refused before anything of it changes (the old code
// made it writable and only the mixing failed on it).
TEST_F(PadEntropy, DirectoryNamedLikeThePadIsRefusedUntouched) {
    fs::create_directory(pad_file(OLD));
    fs::permissions(pad_file(OLD), static_cast<fs::perms>(0500));
    // The entropy is collected in full before the kind of file is looked at, so the input has to
    // supply all 512 characters. No line for an Enter prompt follows, since the run ends at the
    // refusal.
    const auto [result, out] = run("d\n3\n512\n" + as_lines(typed_text(512)));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(
        out.ends_with("\nProcessing entropy and modifying pad...\n"
                      "Error: Not a regular file: pads/" +
                      OLD + ".pad\n"))
        << out;
    EXPECT_EQ(mode_of(pad_file(OLD)), 0500u);
}

TEST_F(PadEntropy, HardwareSourceWithoutADeviceListsTheSupportedOnes) {
    const std::string content = pattern(2048, 3, 1);
    put_pad(OLD, content);
    const auto [result, out] = run("h\n");
    EXPECT_EQ(result, 1);
    // The whole output is compared, which also fixes the order: the pad size is read and printed
    // before the search for devices, and nothing is asked after the list.
    EXPECT_EQ(out, START +
                       "\nHardware RNG selected - will enhance entire pad with hardware entropy\n"
                       "Pad size: 0.00 GB (2048 bytes)\n"
                       "No hardware RNG devices found.\n"
                       "\nSupported devices:\n"
                       "  - TrueRNG Original (VID: 04d8, PID: f5fe)\n"
                       "  - TrueRNG Pro (VID: 04d8, PID: 0aa0)\n"
                       "  - TrueRNG Pro V2 (VID: 04d8, PID: ebb5)\n"
                       "\nPlease connect a TrueRNG or SwiftRNG device and try again.\n");
    expect_untouched(content);
}

TEST_F(PadEntropy, MissingPadEndsTheHardwareAndFileSourcesBeforeAnyCollection) {
    // No pad is stored in this test. The entropy file has 600 bytes, above the minimum of 512, so
    // its size cannot be what ends the run. Both sources need the pad size before they collect.
    const struct {
        std::string input;
        std::string tail;
    } cases[] = {
        {"h\n", "Error: Cannot get pad file size\n"},
        {"f\n" + entropy_file(pattern(600, 1, 1)) + "\n", "Error: Cannot get pad file size\n"},
    };
    for (const auto& c : cases) {
        const auto [result, out] = run(c.input);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(out.ends_with(c.tail)) << out;
        EXPECT_EQ(out.find("Collecting"), std::string::npos) << out;
    }
}

// ---- A pad on a read-only file system ----

bool write_proc_file(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short write counts as a failure and is
    // not continued with a second one.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Private user and mount namespaces: nothing outside the calling process sees what it mounts.
// The caller's user is root inside; no other user is mapped.
bool enter_private_namespaces() {
    // Both ids are read before unshare: in the new user namespace they have no mapping yet and
    // would be reported as the overflow id, which would produce a wrong map.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // The new user namespace gives the process the right to mount inside its own mount namespace
    // without being root outside. Some systems forbid this; the false that results lets the
    // calling test skip itself.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The order matters: an unprivileged process may write gid_map only after setgroups has been
    // denied. The last step makes the whole mount tree private, so that later mounts do not spread
    // to other namespaces.
    return write_proc_file("/proc/self/setgroups", "deny") &&
           write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool make_read_only(const fs::path& dir) {
    // Binding the directory onto itself turns it into a mount of its own. Only then can it be made
    // read-only without affecting the rest of the file system it lies on.
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    struct statvfs vfs {};
    if (statvfs(dir.c_str(), &vfs) != 0) return false;
    // Flags the outer mount holds are locked and must be kept on the remount.
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    if (vfs.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (vfs.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (vfs.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (vfs.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (vfs.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    // MS_REMOUNT together with MS_BIND changes the flags of this one mount and not those of the
    // underlying file system. A bind mount does not become read-only from the first call alone,
    // hence the second.
    return mount(nullptr, dir.c_str(), nullptr, flags, nullptr) == 0;
}

// Comes back from run_in_child when the preparation step fails. It must differ from the results
// the tests use themselves, which are 0, 1 and 2, or a failed run would be mistaken for a skipped
// one.
constexpr int NO_NAMESPACE = 77;

// The read-only and the permission diagnosis end with the same advice, so the text is kept once.
// The path is the pad file as the program names it, starting with pads/.
std::string fix_advice(const std::string& path) {
    return "\nTo fix this issue:\n"
           "1. Remount the drive read-write: sudo mount -o remount,rw " +
           path +
           "\n"
           "2. Copy the pad to local storage, enhance it, then copy back\n"
           "3. Check file permissions: ls -la '" +
           path + "'\n";
}

TEST_F(PadEntropy, PadOnAReadOnlyFileSystemIsDiagnosedAndLeftAlone) {
    const std::string content = pattern(2048, 3, 1);
    put_pad(OLD, content);
    otp_test::FakeSerialDevice device;
    otp_test::DeviceTree tree;
    // The pair 04d8 and f5fe is the first entry in the list of supported devices, so the dialogue
    // recognises this entry and talks to the fake device behind it.
    tree.add("ttyACM0", "04d8", "f5fe", device.path());
    const std::string path = "pads/" + OLD + ".pad";
    const std::string refused = "Error: Cannot make pad file writable: Read-only file system\n";
    const struct {
        const char* name;
        std::string input;
        std::string tail;
    } cases[] = {
        {"hardware", "h\n",
         refused + "\nError: Cannot make pad file writable: " + path +
             "\n"
             "Reason: Read-only file system\n"
             "The filesystem appears to be read-only.\n"
             "This commonly occurs with:\n"
             "  - USB drives mounted read-only\n"
             "  - CD-ROM/DVD drives\n"
             "  - Network filesystems with read-only access\n" +
             fix_advice(path)},
        {"dice", "d\n3\n512\n" + as_lines(typed_text(512)),
         "\nProcessing entropy and modifying pad...\n" + refused +
             "Error: Cannot make pad file writable for entropy addition\n"},
    };
    // The device has to deliver data for its speed test to succeed, because the hardware source
    // tries the device before it touches the pad. Without the data the run would end earlier, with
    // another message.
    device.send_when_raw({pattern(10240, 7, 3)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed_stdin(c.input);
        // The mount is made in the child, so the parent still sees the ordinary writable
        // directory. The pad is therefore stored before this call, and it can be checked
        // afterwards without undoing any mount.
        const auto [result, out] = otp_test::run_in_child(
            [&] { return enter_private_namespaces() && make_read_only(pads); },
            [&] { return handle_add_entropy_to_pad(OLD, tree.dev(), tree.tty()); }, NO_NAMESPACE);
        if (result == NO_NAMESPACE) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(out.ends_with(c.tail)) << out;
        // The run must stop before any yes-or-no question: asking for confirmation makes no sense
        // once the pad is known not to be writable.
        EXPECT_EQ(out.find("(y/N)"), std::string::npos);
        EXPECT_EQ(out.find("✓ Device test successful!\n") != std::string::npos, c.input == "h\n");
        expect_untouched(content);
    }
}

// On a file system without room for a second copy of the pad (a small tmpfs over pads/), the
// pad is mixed in place, and the screen says so before the mixing starts.
TEST_F(PadEntropy, WithoutRoomForACopyThePadIsMixedInPlaceAfterSayingSo) {
    const std::string content = pattern(1024, 13, 5);
    const std::string text = typed_text(1024);
    feed_stdin("D\n2\n" + as_lines(text) + "\n");
    const auto [result, out] = otp_test::run_in_child(
        [&] {
            // The tmpfs holds the pad of 1024 bytes easily, but its free space is below what the
            // program asks for before it makes a copy. A larger size could send the run down the
            // copying path and the test would no longer cover mixing in place.
            return enter_private_namespaces() &&
                   mount("tmpfs", pads.c_str(), "tmpfs", 0, "size=256k") == 0;
        },
        [&] {
            // The pad is stored after the mount, as the tmpfs hides whatever was in the directory
            // before.
            put_pad(OLD, content);
            // Test failures recorded in the child do not reach the parent process, so the verdict
            // travels as a number: 1 when the dialogue fails, 2 when the pad is wrong afterwards,
            // and 0 when name, bytes and mode are right.
            if (handle_add_entropy_to_pad(OLD, no_devices.dev(), no_devices.tty()) != 0) return 1;
            // The tmpfs goes with the child: the pad is checked in here.
            const std::string fresh = otp_test::only_pad_with_fresh_state(pads);
            return !fresh.empty() && otp_test::read_all(pad_file(fresh)) == xored(content, text) &&
                           mode_of(pad_file(fresh)) == 0400u
                       ? 0
                       : 2;
        },
        NO_NAMESPACE);
    if (result == NO_NAMESPACE) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(result, 0) << out;
    // The warning is split around the size, so the figure itself is not compared. Unlike a run
    // that mixes into a copy, this one has to make the pad writable, and the warning must come
    // before that.
    expect_in_order(out, {"\nProcessing entropy and modifying pad...\n"
                          "⚠ There is no room for a second copy of the pad (",
                          " needed): it is mixed in place.\n"
                          "Stopping it keeps what was mixed so far; a crash or a power loss on the "
                          "way damages the pad.\n"
                          "✓ Temporarily made pad writable for entropy addition\n"
                          "Adding entropy to pad using direct XOR...\n",
                          "✓ Pad files renamed to new checksum\n"});
}

// Inside a user namespace a pad owned by an unmapped user is another user's pad: its mode
// cannot change and it is not writable.
TEST_F(PadEntropy, PadOfAnotherUserGetsThePermissionDiagnosis) {
    // Only root may give a file to another user, so an ordinary user cannot set this case up.
    if (geteuid() != 0) GTEST_SKIP() << "needs a pad owned by another user";
    const std::string content = pattern(2048, 3, 1);
    put_pad(OLD, content);
    // Only the caller's own id is mapped inside the namespace, so this owner has no mapping there.
    // Being root inside gives no power over such a file, although the caller is root outside.
    ASSERT_EQ(chown(pad_file(OLD).c_str(), 65534, 65534), 0);
    otp_test::FakeSerialDevice device;
    otp_test::DeviceTree tree;
    tree.add("ttyACM0", "04d8", "f5fe", device.path());
    device.send_when_raw({pattern(10240, 7, 3)});
    feed_stdin("h\n");
    // Only the namespaces are entered here and nothing is mounted read-only, so the refusal comes
    // from the ownership. That gives Operation not permitted for the change of mode, in place of
    // the read-only file system error.
    const auto [result, out] = otp_test::run_in_child(
        enter_private_namespaces,
        [&] { return handle_add_entropy_to_pad(OLD, tree.dev(), tree.tty()); }, NO_NAMESPACE);
    if (result == NO_NAMESPACE) GTEST_SKIP() << "no private user namespace here";
    const std::string path = "pads/" + OLD + ".pad";
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(
        out.ends_with("Error: Cannot make pad file writable: Operation not permitted\n"
                      "\nError: Cannot make pad file writable: " +
                      path +
                      "\n"
                      "Reason: Permission denied\n"
                      "Permission denied. Check file permissions.\n" +
                      fix_advice(path)))
        << out;
    // The device test must have succeeded first, which shows that the run reached the step of
    // making the pad writable and did not end for lack of a working device.
    EXPECT_NE(out.find("✓ Device test successful!\n"), std::string::npos);
    expect_untouched(content);
}

}  // namespace
