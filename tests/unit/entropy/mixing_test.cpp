// Mixing entropy into pad files on disk: method choice, exact resulting bytes, messages,
// and the pad's mode and name afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/chacha20.h"
#include "entropy/mixing.h"
#include "pad_checks.h"
#include "pad_fixture.h"
#include "sandbox.h"
#include "base/session.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using otp_test::captured;

// The fixture builds the pad's file name from this plus ".pad", and the error messages tested
// below contain the resulting path.
const std::string CHECKSUM = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Pads are rewritten in pieces of this size; the tests cut them at its borders.
constexpr std::size_t CHUNK = MIX_PIECE_SIZE;
// Used as a user id and as a group id, in setuid, setgid and chown alike.
constexpr uid_t NOBODY = 65534;

std::string as_string(const bytes& b) {
    return std::string(b.begin(), b.end());
}
bytes as_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// The content depends on the arguments alone, so a test can call this again to get the same bytes
// instead of keeping a copy.
bytes pattern(std::size_t n, unsigned mul, unsigned add) {
    return as_bytes(otp_test::pattern(n, mul, add));
}
bytes pad_content(std::size_t n) {
    return pattern(n, 13, 5);
}
// Uses other factors than pad_content, so that pad and entropy differ from each other. The keys
// written down in params_for belong to exactly these bytes; changing 29 or 11 makes them invalid.
bytes entropy_of(std::size_t n) {
    return pattern(n, 29, 11);
}

// The pad is taken by value, so the caller's copy stays as the old content. Entropy must not be
// empty because of the modulo. With a 1300-byte pad and 512 entropy bytes, pad[512] meets
// entropy[0] again and pad[1299] meets entropy[275]; entropy longer than the pad has an unused
// tail.
bytes xor_cyclic(bytes pad, const bytes& entropy) {
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] ^= entropy[i % entropy.size()];
    return pad;
}

// Reads pairs of digits, so a key takes 64 digits and a nonce 24; a lone last digit would be
// ignored.
bytes from_hex(const std::string& hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct derived_params {
    std::array<std::uint8_t, 32> key;
    std::array<std::uint8_t, 12> nonce;
};

// Key and nonce for entropy_of(n) with the random device pattern(32, 1, 0xA0): W[i mod 44] ^=
// entropy[i] ^ (i >> 8) ^ (i >> 16) ^ (i >> 24), then the random bytes XORed into W[0..31].
const derived_params& params_for(const bytes& entropy) {
    // The copies trust the strings to decode to at most 32 and 12 bytes; longer ones would run
    // past the arrays.
    static const auto make = [](const char* key_hex, const char* nonce_hex) {
        derived_params p{};
        const bytes k = from_hex(key_hex), n = from_hex(nonce_hex);
        std::copy(k.begin(), k.end(), p.key.begin());
        std::copy(n.begin(), n.end(), p.nonce.begin());
        return p;
    };
    // Built on the first call and kept for the whole run, which is what lets the function return a
    // reference into it. A test that calls chacha20_mixed with a new entropy size needs a new row
    // here.
    static const std::pair<std::size_t, derived_params> known[] = {
        {512, make("7071a2f3a4a596a79859aafbacad7eafc081b283b4b566b7e8e9ba4bb694cadc",
                   "ae3b80e9e82e63f6d58589b3")},
        {599, make("7c7da6efa0a19aa3e465aef7a8a962abcc8db67fb0b16ab3f4f5bea3ba98cee0",
                   "aa1576080a1cd0763f796120")},
        {4096, make("3332a920aa881ec059bb15e35fbd0be56e4c12846c4e388673513fa97153c5ab",
                    "a0ac288209c22cf3f95a8797")},
    };
    // The content is compared as well as the length, so entropy made in another way cannot
    // silently get a key that does not belong to it.
    for (const auto& [size, p] : known)
        if (size == entropy.size() && entropy == entropy_of(size)) return p;
    // ADD_FAILURE marks the test as failed but does not leave the function, so something must
    // still be returned. Making it static keeps the reference valid.
    ADD_FAILURE() << "no written-down key for " << entropy.size() << " entropy bytes";
    static const derived_params none{};
    return none;
}

// A sandbox whose pads directory is current, with a fixed stand-in for the random device.
struct EntropyMixing : otp_test::SandboxPadsFixture {
    // The random file is written after the base set-up and lies directly under the sandbox root.
    // Its 32 bytes are the exact amount the key derivation needs and the input the keys in
    // params_for were worked out with.
    void SetUp() override {
        SandboxPadsFixture::SetUp();
        otp_test::write_all(random_device(), as_string(pattern(32, 1, 0xA0)));
    }

    fs::path pad_file() const { return box.pads_dir() / (CHECKSUM + ".pad"); }
    // Returns a temporary string. The tests take c_str() inside the call that uses it, where the
    // temporary still lives; storing that pointer for later would leave it dangling.
    std::string random_device() const { return (box.root / "random").string(); }
    // Returns the content written, which the tests keep as the old pad. The same size gives the
    // same content again, so calling this twice resets a pad that was mixed in between.
    bytes write_pad(std::size_t size, unsigned mode = 0600) const {
        const bytes content = pad_content(size);
        otp_test::write_all(pad_file(), as_string(content), mode);
        // Sets the mode once more so that it is exact, whatever the umask took away or an existing
        // pad file already had.
        fs::permissions(pad_file(), static_cast<fs::perms>(mode));
        return content;
    }
    bytes pad_bytes() const { return as_bytes(otp_test::read_all(pad_file())); }
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // The check is an EXPECT because ASSERT macros cannot be used in a function that returns a
    // value; if stat fails, the zeroed struct gives mode 0.
    unsigned pad_mode() const {
        struct stat st {};
        EXPECT_EQ(stat(pad_file().c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // The old pad XOR the keystream of the key and nonce that the entropy and the fixed random
    // device must yield, worked out apart from the program and written down.
    bytes chacha20_mixed(const bytes& old, const bytes& entropy) const {
        const derived_params& p = params_for(entropy);
        bytes out(old.size());
        // Counter 0 and a single call over the whole pad give one unbroken keystream, against
        // which the program's piecewise rewriting is compared.
        EXPECT_EQ(chacha20_encrypt(p.key, 0, p.nonce, old, out), 0);
        return out;
    }
};

TEST_F(EntropyMixing, RefusesMissingChecksumAndFewerThan512EntropyBytes) {
    const bytes old = write_pad(4096);
    const bytes too_little = entropy_of(511);
    const bytes enough = entropy_of(1000);
    // The spans do not own their bytes, so the vectors they view are named locals that outlive the
    // table.
    const struct refusal {
        std::string checksum;
        std::span<const std::uint8_t> entropy;
    } cases[] = {{CHECKSUM, too_little}, {CHECKSUM, {}}, {"", enough}};
    for (const refusal& c : cases) {
        const auto [result, out] =
            captured([&] { return add_entropy_to_pad(c.checksum, c.entropy, 1); });
        EXPECT_EQ(result, 1) << c.entropy.size();
        EXPECT_EQ(out, "Error: Invalid entropy data or insufficient entropy\n");
    }
    EXPECT_EQ(pad_bytes(), old);
    // A successful mix ends with mode 0400, so an unchanged 0600 shows that the refusal came
    // before any permission change.
    EXPECT_EQ(pad_mode(), 0600u);
}

TEST_F(EntropyMixing, ReportsAMissingPadFileOrADirectoryInItsPlace) {
    const bytes entropy = entropy_of(512);
    // The order matters: the first pass needs the path to be free, and the second puts a directory
    // there that stays until the test ends.
    for (bool directory : {false, true}) {
        if (directory) fs::create_directory(pad_file());
        const auto [result, out] =
            captured([&] { return add_entropy_to_pad(CHECKSUM, entropy, 1); });
        EXPECT_EQ(result, 1) << directory;
        EXPECT_EQ(out, "Error: Pad file not found: " + pad_file().string() + "\n") << directory;
    }
    // Both directories were created with default permissions, so they match unless the call
    // changed the mode of the one standing at the pad's path.
    EXPECT_EQ(fs::status(pad_file()).permissions(), fs::status(box.pads_dir()).permissions());
}

struct choice_case {
    std::size_t pad_size;
    std::size_t entropy_size;
    bool direct_xor;
};

TEST_F(EntropyMixing, DirectXorUnlessEntropyIsShorterQuietReadOnlyAndSameName) {
    // Equal sizes count as enough for direct XOR, and one byte less switches to ChaCha20, at
    // 600/599 and again at 513/512. The shorter sizes 599 and 512 are ones params_for has a key
    // for.
    const choice_case cases[] = {
        {600, 600, true}, {600, 700, true}, {512, 512, true}, {600, 599, false}, {513, 512, false},
    };
    for (const choice_case& c : cases) {
        // Starts each case from a fresh pad with mode 0600, since the case before left it mixed
        // and at 0400.
        const bytes old = write_pad(c.pad_size);
        const bytes entropy = entropy_of(c.entropy_size);
        const auto [result, out] = captured(
            [&] { return add_entropy_to_pad(CHECKSUM, entropy, 0, random_device().c_str()); });
        const std::string label = std::to_string(c.pad_size) + "/" + std::to_string(c.entropy_size);
        EXPECT_EQ(result, 0) << label;
        EXPECT_EQ(out, "") << label;
        EXPECT_EQ(pad_bytes(),
                  c.direct_xor ? xor_cyclic(old, entropy) : chacha20_mixed(old, entropy))
            << label;
        EXPECT_EQ(pad_mode(), 0400u) << label;
        // With just the pad in the listing, the mix has neither renamed it nor left a temporary
        // file beside it.
        EXPECT_EQ(entries(), std::vector<std::string>{CHECKSUM + ".pad"}) << label;
    }
}

TEST_F(EntropyMixing, DirectXorTwiceRestoresAndShortEntropyRepeatsCyclically) {
    const bytes old = write_pad(1300);
    const bytes entropy = entropy_of(1300);
    ASSERT_EQ(captured([&] { return add_entropy_to_pad(CHECKSUM, entropy, 0); }).first, 0);
    EXPECT_EQ(pad_bytes(), xor_cyclic(old, entropy));
    // XOR with the same bytes undoes itself. The pad is at 0400 by now, so without root rights
    // this call also prints the note about permissions; that is why the test looks at the result
    // alone and not at the output.
    ASSERT_EQ(captured([&] { return add_entropy_to_pad(CHECKSUM, entropy, 0); }).first, 0);
    EXPECT_EQ(pad_bytes(), old);

    const bytes short_entropy = entropy_of(512);
    // Calls the XOR function directly, because add_entropy_to_pad would choose ChaCha20 for 512
    // entropy bytes and a 1300-byte pad.
    ASSERT_EQ(
        captured([&] { return add_entropy_direct_xor(CHECKSUM, short_entropy, 1300, 0); }).first,
        0);
    EXPECT_EQ(pad_bytes(), xor_cyclic(old, short_entropy));
}

// One keystream from counter 0 over the whole pad, reserved area included, with no restart at
// chunk borders and the last partial block used to the pad's final byte.
TEST_F(EntropyMixing, ChaCha20KeystreamRunsOnAcrossChunksToTheLastByte) {
    // The sizes lie just under, on and just over one chunk, then add a partial chunk after two and
    // three full ones. The 37 extra bytes do not fill a 64-byte keystream block.
    for (std::size_t size : {CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK + 100, 3 * CHUNK + 37}) {
        const bytes old = write_pad(size);
        // 4096 must stay below the smallest pad size here, or direct XOR would be chosen, and it
        // must have a row in params_for.
        const bytes entropy = entropy_of(4096);
        const auto [result, out] = captured(
            [&] { return add_entropy_to_pad(CHECKSUM, entropy, 0, random_device().c_str()); });
        ASSERT_EQ(result, 0) << size;
        const bytes mixed = pad_bytes();
        EXPECT_EQ(mixed, chacha20_mixed(old, entropy)) << size;
        EXPECT_FALSE(std::equal(old.begin(), old.begin() + 32, mixed.begin())) << size;
        // A keystream byte may be zero and then leaves the pad byte as it was. Key and nonce are
        // fixed here, so this check has the same outcome on each run; a new entropy or device
        // pattern could make it fail without any fault in the mixing.
        EXPECT_NE(mixed.back(), old.back()) << size;
    }
}

TEST_F(EntropyMixing, SameEntropyTwiceGivesDifferentPadsThroughTheSystemRandomDevice) {
    const bytes old = write_pad(8192);
    const bytes entropy = entropy_of(1024);
    // No device path is given, so the default one is used and the key cannot be predicted. That
    // rules out chacha20_mixed, and the test can only compare the results with each other.
    ASSERT_EQ(captured([&] { return add_entropy_to_pad(CHECKSUM, entropy, 0); }).first, 0);
    const bytes first = pad_bytes();
    // Puts the same old content back, so a difference between the two results can come only from
    // the random part of the key and nonce.
    write_pad(8192);
    ASSERT_EQ(captured([&] { return add_entropy_to_pad(CHECKSUM, entropy, 0); }).first, 0);
    EXPECT_NE(pad_bytes(), first);
    EXPECT_NE(pad_bytes(), old);
}

TEST_F(EntropyMixing, DisplayFlagPrintsStartProgressAndCompletionLines) {
    const std::string tail = "\rProgress: 100.0% (0.0 MB/s, ETA: 0s)    \n";
    // The 600-byte pad gets 600 and then 599 bytes of entropy, one case for each method. The XOR
    // text has an "Entropy size" line that the ChaCha20 text lacks.
    const struct {
        std::size_t entropy_size;
        std::string expected;
    } cases[] = {
        {600,
         "Adding entropy to pad using direct XOR...\nPad size: 0.00 GB (600 bytes)\n"
         "Entropy size: 600 bytes\n" +
             tail +
             "✓ Entropy successfully added to pad using direct XOR\n✓ Pad integrity maintained\n"
             "✓ 600 bytes of entropy distributed across entire pad\n"
             "✓ Pad restored to read-only mode\n"},
        {599, "Adding entropy to pad using Chacha20...\nPad size: 0.00 GB (600 bytes)\n" + tail +
                  "✓ Entropy successfully added to pad using Chacha20\n✓ Pad integrity maintained\n"
                  "✓ 599 bytes of entropy distributed across entire pad\n"
                  "✓ Pad restored to read-only mode\n"},
    };
    for (const auto& c : cases) {
        write_pad(600);
        const bytes entropy = entropy_of(c.entropy_size);
        // Uses the default random device, which is fine because the text does not depend on the
        // key.
        const auto [result, out] =
            captured([&] { return add_entropy_to_pad(CHECKSUM, entropy, 1); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(EntropyMixing, ProgressIsShownAtEvery64MiBAndAtTheEnd) {
    // The 65536 bytes past 64 MiB make the periodic progress line differ from the final one:
    // 67108864 of 67174400 bytes is 99.90 percent, shown as 99.9, and the end gives 100.0.
    const std::size_t size = 64 * 1024 * 1024 + 65536;
    otp_test::write_all(pad_file(), "");
    // Growing an empty file fills it with zero bytes without writing them out. The file has to
    // exist first, hence the empty write above.
    fs::resize_file(pad_file(), size);
    const bytes entropy = entropy_of(512);
    const auto [result, out] =
        captured([&] { return add_entropy_direct_xor(CHECKSUM, entropy, size, 1); });
    ASSERT_EQ(result, 0);
    std::vector<std::string> percents;
    // The searched text is 11 characters long, counting the carriage return, so the number starts
    // at at + 11 and ends before the next percent sign. The search goes on from at + 1 to find the
    // following line.
    for (std::size_t at = out.find("\rProgress: "); at != std::string::npos;
         at = out.find("\rProgress: ", at + 1))
        percents.push_back(out.substr(at + 11, out.find('%', at) - at - 11));
    EXPECT_EQ(percents, (std::vector<std::string>{"99.9", "100.0"}));
    const bytes head = as_bytes(otp_test::read_all(pad_file()).substr(0, 1024));
    // The old pad is all zeros, so its first 1024 bytes must now be the 512 entropy bytes twice
    // over.
    EXPECT_EQ(head, xor_cyclic(bytes(1024, 0), entropy));
}

TEST_F(EntropyMixing, ReadErrorKeepsEarlierChunksMixedTheRestUnchangedAndPadReadOnly) {
    for (bool direct : {true, false}) {
        // The file is 10 bytes shorter than the size claimed in the calls below. The first chunk
        // is read in full; the second asks for 1010 bytes and gets 1000, which counts as a read
        // error at offset CHUNK.
        const bytes old = write_pad(CHUNK + 1000);
        const bytes entropy = entropy_of(512);
        const auto [result, out] = captured([&] {
            return direct ? add_entropy_direct_xor(CHECKSUM, entropy, CHUNK + 1010, 0)
                          : add_entropy_chacha20(CHECKSUM, entropy, CHUNK + 1010, 0,
                                                 random_device().c_str());
        });
        EXPECT_EQ(result, 1) << direct;
        EXPECT_EQ(out, "Error: Cannot read pad data at offset " + std::to_string(CHUNK) + "\n") << direct;
        bytes expected = direct ? xor_cyclic(old, entropy) : chacha20_mixed(old, entropy);
        // Puts the old bytes back after the first chunk: the 1000 bytes that could still be read
        // must not have been mixed. What was written earlier is not rolled back.
        std::copy(old.begin() + CHUNK, old.end(), expected.begin() + CHUNK);
        EXPECT_EQ(pad_bytes(), expected) << direct;
        // Even after a failure the pad ends read-only, once it has been opened for the mix.
        EXPECT_EQ(pad_mode(), 0400u) << direct;
    }
}

TEST_F(EntropyMixing, KeyDerivationFailureLeavesThePadUntouched) {
    const std::string missing = (box.root / "no-such-device").string();
    const std::string short_device = (box.root / "short").string();
    // One byte short of the 32 needed, so the device opens but cannot supply enough.
    otp_test::write_all(short_device, std::string(31, 'r'));
    for (const std::string& device : {missing, short_device}) {
        const bytes old = write_pad(4096);
        const bytes entropy = entropy_of(512);
        const auto [result, out] =
            captured([&] { return add_entropy_to_pad(CHECKSUM, entropy, 1, device.c_str()); });
        EXPECT_EQ(result, 1) << device;
        // This is the whole output although display is on, so the "Adding entropy" lines must come
        // after the key derivation.
        EXPECT_EQ(out, "Error: Failed to derive Chacha20 parameters from entropy\n") << device;
        EXPECT_EQ(pad_bytes(), old) << device;
        // Mode 0600 shows that the key is derived before the pad's permissions are touched, unlike
        // the read error above, which leaves 0400.
        EXPECT_EQ(pad_mode(), 0600u) << device;
    }
}

// 2^32 blocks of 64 bytes: one more byte would need a repeated keystream block.
TEST_F(EntropyMixing, ChaCha20RefusesPadsLongerThanOneKeystreamBeforeOpening) {
    // 2^38 bytes is 2^32 blocks times 64. The size is just an argument, so no file that large is
    // needed.
    const std::uint64_t limit = std::uint64_t{1} << 38;
    // One byte over the limit is refused with the pad still at 0600. The limit itself passes that
    // check, so the pad is opened, and the first read fails because the file has just 1000 bytes;
    // the mode is then 0400.
    const struct {
        std::uint64_t claimed_size;
        std::string message;
        unsigned mode;
    } cases[] = {
        {limit + 1, "Error: Chacha20 keystream generation failed\n", 0600},
        {limit, "Error: Cannot read pad data at offset 0\n", 0400},
    };
    for (const auto& c : cases) {
        const bytes old = write_pad(1000);
        const bytes entropy = entropy_of(512);
        const auto [result, out] = captured([&] {
            return add_entropy_chacha20(CHECKSUM, entropy, c.claimed_size, 0,
                                        random_device().c_str());
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(pad_mode(), c.mode);
    }
}

// Root may write any file, so the read-only path is taken by an unprivileged child then.
std::pair<int, std::string> run_unprivileged(const std::function<int()>& call) {
    if (geteuid() != 0) return captured(call);
    // The group is changed first, because a process that has given up root through setuid may no
    // longer change its group. Doing this in a child leaves the test process as root for the
    // checks that follow.
    return otp_test::run_in_child([] { return setgid(NOBODY) == 0 && setuid(NOBODY) == 0; }, call,
                                  99);
}

TEST_F(EntropyMixing, ReadOnlyPadIsMadeWritableForTheMixThenReadOnlyAgain) {
    const bytes old = write_pad(2048, 0400);
    // For root, the child runs as NOBODY. It needs search permission on each directory down to the
    // pad, and it must own the pad, since only the owner or root may change a file's mode.
    if (geteuid() == 0) {
        for (const fs::path& p : {box.root, box.work, box.pads_dir()}) chmod(p.c_str(), 0755);
        ASSERT_EQ(chown(pad_file().c_str(), NOBODY, NOBODY), 0);
    }
    const bytes entropy = entropy_of(2048);
    const auto [result, out] =
        run_unprivileged([&] { return add_entropy_to_pad(CHECKSUM, entropy, 0); });
    EXPECT_EQ(result, 0);
    // Both lines appear although display is off, and although the mix succeeds in the end.
    EXPECT_EQ(out, "Error: Cannot open pad file for modification: " + pad_file().string() +
                       "\nNote: Pad files are read-only. Temporarily changing permissions...\n");
    EXPECT_EQ(pad_bytes(), xor_cyclic(old, entropy));
    EXPECT_EQ(pad_mode(), 0400u);
}

TEST_F(EntropyMixing, PadOfAnotherUserIsLeftAloneWhenItsModeCannotChange) {
    // Only root can create the pad as one user and then run the call as another.
    if (geteuid() != 0) GTEST_SKIP() << "needs a pad owned by another user";
    const bytes old = write_pad(2048, 0400);
    // Opens the directories so that the child can reach the pad. The pad is not handed over with
    // chown here, so it still belongs to root and the child's attempt to change its mode fails.
    for (const fs::path& p : {box.root, box.work, box.pads_dir()}) chmod(p.c_str(), 0755);
    const bytes entropy = entropy_of(2048);
    const auto [result, out] =
        run_unprivileged([&] { return add_entropy_to_pad(CHECKSUM, entropy, 1); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Error: Cannot open pad file for modification: " + pad_file().string() +
                       "\nNote: Pad files are read-only. Temporarily changing permissions..."
                       "\nError: Cannot change pad file permissions\n");
    EXPECT_EQ(pad_bytes(), old);
    // Neither content nor mode may change when the permission step fails.
    EXPECT_EQ(pad_mode(), 0400u);
}

}  // namespace
