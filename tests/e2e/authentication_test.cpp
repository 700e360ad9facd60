// Message authentication through the built program: every way of encrypting tags with the 32
// pad bytes after the message; every changed bit of a tagged block or file is refused before
// any plaintext appears; authentication=yes refuses a message whose tag was stripped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::pad_file;
using otp_test::read_all;
using otp_test::state_file;
using otp_test::state_offset;
namespace fs = otp_test::fs;

constexpr std::size_t PAD_SIZE = 64 * 1024;
const std::string AUTH_FAILED =
    "Error: Authentication failed: the message was changed or made with another pad\n";
const std::string NOT_AUTHENTICATED =
    "Error: Message is not authenticated (authentication=yes in ~/.otp/otp.conf; "
    "otp -d --allow-unauthenticated reads an old message)\n";
const std::string BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// A pad of its own, and the preference on or off (the pad is the default one).
struct AuthPad : otp_test::SandboxPad {
    explicit AuthPad(bool on = true, std::size_t size = PAD_SIZE) : SandboxPad(size) {
        set_authentication(on);
    }
    void set_authentication(bool on) const {
        box.write_file(box.home / ".otp" / "otp.conf",
                       otp_test::preferences_text(pad_file(box, checksum).string()) +
                           (on ? "authentication=yes\n" : ""));
    }
    std::string key_hex(std::uint64_t at) const {
        return hex(std::string_view(content).substr(at, 32));
    }
    static std::string hex(std::string_view bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : bytes) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        return out;
    }
    // Files the program may have left in the working directory besides these.
    std::vector<std::string> stray_files(const std::vector<std::string>& expected) const {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(box.work)) {
            const std::string name = entry.path().filename().string();
            if (name == "pads" || name == "files") continue;
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                stray.push_back(name);
        }
        return stray;
    }
};

std::string line_value(const std::string& block, const std::string& header) {
    const std::size_t at = block.find("\n" + header);
    if (at == std::string::npos) return {};
    const std::size_t start = at + 1 + header.size();
    return block.substr(start, block.find('\n', start) - start);
}

std::string without_line(std::string block, const std::string& header) {
    const std::size_t at = block.find("\n" + header);
    if (at != std::string::npos) block.erase(at + 1, block.find('\n', at + 1) - at);
    return block;
}

std::string le64(std::uint64_t v) {
    return otp_test::little_endian(v, 8);
}

// The tag as OpenSSL computes Poly1305 over data with the key given in hex.
std::string openssl_poly1305(const otp_test::Sandbox& box, const std::string& key_hex,
                             const std::string& data) {
    box.write_file("mac.in", data);
    const auto r = box.sh("openssl mac -macopt hexkey:" + key_hex + " -in mac.in Poly1305");
    std::string tag = r.out;
    for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
    return tag;
}

// Guards the key and the data the tag covers: a tag keyed with other pad bytes (the message's
// own, or the ones before it) or over less than checksum, offset, length and ciphertext would
// differ from OpenSSL's; the state advancing by the length alone would hand the key out again.
TEST(Authentication, TextBlockCarriesPoly1305TagKeyedWithThe32PadBytesAfterTheMessage) {
    AuthPad pad;
    const std::string message = "attack at dawn";
    const auto r = pad.box.run({"-e", pad.prefix(), message});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Pad-Offset: 32\nPad-MAC: "), std::string::npos) << r.out;
    EXPECT_EQ(state_offset(pad.box, pad.checksum), 32u + message.size() + 32u);
    const std::string ciphertext = otp_test::xor_with_pad(message, pad.content, 32);
    const std::string data = "otp-armor-mac-1" + otp_test::from_hex(pad.checksum) + le64(32) +
                             le64(message.size()) + ciphertext;
    EXPECT_EQ(line_value(r.out, "Pad-MAC: "),
              openssl_poly1305(pad.box, pad.key_hex(32 + message.size()), data));

    // The binary trailer: header and ciphertext under the next key.
    pad.box.write_file("m.txt", message);
    ASSERT_EQ(pad.box.run({"-f", "m.txt", pad.prefix(), "-o", "m.otp"}).exit_code, 0);
    const std::string file = read_all(pad.box.resolve("m.otp"));
    const std::uint64_t offset = 32 + message.size() + 32;
    ASSERT_EQ(file.size(), 58 + message.size() + 20);
    EXPECT_EQ(file.substr(58 + message.size(), 4), "MAC1");
    EXPECT_EQ(AuthPad::hex(file.substr(58 + message.size() + 4)),
              openssl_poly1305(pad.box, pad.key_hex(offset + message.size()),
                               "otp-binary-mac-1" + file.substr(0, 58 + message.size())));
    EXPECT_EQ(state_offset(pad.box, pad.checksum), offset + message.size() + 32);
}

// Guards every way in: a path that skipped the tag, or advanced the state by the length only.
TEST(Authentication, EveryWayOfEncryptingTagsAndAdvancesByLengthPlus32) {
    const std::string message = "every way in";
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> input;
        bool binary;
    } ways[] = {
        {{"-e", "PAD", message}, std::nullopt, false},
        {{"-e", "PAD"}, message + "\n", false},
        {{}, message + "\n", false},  // pipe mode, with the default pad
        {{"-f", "in.txt", "PAD", "-o", "out.otp"}, std::nullopt, true},
        {{"-f", "in.txt", "PAD", "-a", "-o", "out.otp.asc"}, std::nullopt, false},
    };
    for (const auto& way : ways) {
        AuthPad pad;
        pad.box.write_file("in.txt", message);
        std::vector<std::string> args = way.args;
        for (auto& a : args)
            if (a == "PAD") a = pad.prefix();
        const auto r = way.input ? pad.box.run(args, *way.input) : pad.box.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(state_offset(pad.box, pad.checksum), 32u + message.size() + 32u) << args.size();
        std::string text = r.out;
        if (args.size() > 3) text = read_all(pad.box.resolve(args.back()));
        if (way.binary)
            EXPECT_EQ(text.substr(58 + message.size(), 4), "MAC1");
        else
            EXPECT_NE(text.find("Pad-Offset: 32\nPad-MAC: "), std::string::npos) << text;
        // Decrypted back with the preference on.
        const std::string source = args.size() > 3 ? args.back() : "";
        const auto back = source.empty() ? pad.box.run({"-d"}, text)
                                         : pad.box.run({"-d", source, "-o", "back.txt"});
        ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
        EXPECT_EQ(source.empty() ? back.out : read_all(pad.box.resolve("back.txt")),
                  source.empty() ? message + "\n" : message);
    }
}

// Guards the room check and the text limit: the key's 32 bytes must fit after the message,
// and the 4095-byte limit stays what it was.
TEST(Authentication, RoomCheckCountsThe32KeyBytesAndTheTextLimitStays) {
    const struct {
        std::size_t length;
        std::uint64_t room;  // pad bytes left after offset 32
        bool fits;
    } cases[] = {
        {4095, 4095 + 32, true}, {4095, 4095 + 31, false}, {1, 33, true},
        {1, 32, false},          {100, 100, false},
    };
    for (const auto& c : cases) {
        AuthPad pad(true, static_cast<std::size_t>(32 + c.room));
        const std::string message(c.length, 'q');
        const auto r = pad.box.run({"-e", pad.prefix(), message});
        if (c.fits) {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(state_offset(pad.box, pad.checksum), 32 + c.room);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err,
                  "Error: Not enough pad space remaining\nNeed: " + std::to_string(c.length + 32) +
                      " bytes, Available: " + std::to_string(c.room) + " bytes\n");
        EXPECT_EQ(state_offset(pad.box, pad.checksum), 32u);
    }
    AuthPad pad;
    const auto r = pad.box.run({"-e", pad.prefix(), std::string(4096, 'q')});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: Message too long (4096 bytes, at most 4095). Use -f to encrypt a file.\n");
}

// An offset a block may carry: plain decimal digits for 32 or more.
bool still_an_offset(const std::string& value) {
    return !value.empty() && value[0] != '0' &&
           value.find_first_not_of("0123456789") == std::string::npos && std::stoull(value) >= 32;
}

// Guards the check itself: with it missing, or done after the plaintext left, a changed bit
// would print the changed plaintext or leave an output file.
TEST(Authentication, EveryFlippedBitOfATaggedBlockIsRefusedWithoutPlaintext) {
    AuthPad pad;
    const std::string message(48, 'm');  // a body without '=', so every bit counts
    const std::string block = pad.box.run({"-e", pad.prefix(), message}).out;
    const std::string state = read_all(state_file(pad.box, pad.checksum));
    struct region {
        std::string header;  // empty: the body line
        int bit_step;
    };
    const std::size_t body = block.find("\n\n") + 2;
    const std::size_t mac = block.find("Pad-MAC: ") + 9;
    const std::size_t off = block.find("Pad-Offset: ") + 12;
    const std::size_t sum = block.find("Pad-ChkSum: ") + 12;
    std::vector<std::pair<std::size_t, int>> flips;
    for (std::size_t i = 0; i < 64; ++i)
        for (int bit = 0; bit < 8; ++bit) flips.push_back({body + i, bit});
    for (std::size_t i = 0; i < 32; ++i)
        for (int bit = 0; bit < 8; ++bit) flips.push_back({mac + i, bit});
    for (std::size_t i = 0; i < 2; ++i)
        for (int bit = 0; bit < 8; ++bit) flips.push_back({off + i, bit});
    for (std::size_t i = 0; i < 64; ++i) flips.push_back({sum + i, static_cast<int>(i % 8)});
    for (const auto& [at, bit] : flips) {
        std::string changed = block;
        changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
        const char now = changed[at];
        const auto r = pad.box.run({"-d"}, changed);
        EXPECT_EQ(r.exit_code, 1) << at << ":" << bit;
        EXPECT_EQ(r.out, "") << at << ":" << bit;
        if (at >= sum && at < sum + 64)
            EXPECT_EQ(r.err.rfind("Error: Required pad not found: ", 0), 0u) << r.err;
        else if (at >= off && at < off + 2 && !still_an_offset(line_value(changed, "Pad-Offset: ")))
            EXPECT_EQ(r.err.rfind("Error: Invalid Pad-Offset: ", 0), 0u) << r.err;
        else if (at >= body && BASE64_ALPHABET.find(now) == std::string::npos)
            EXPECT_EQ(r.err, "Error: Invalid base64 data\n") << at << ":" << bit;
        else
            EXPECT_EQ(r.err, AUTH_FAILED) << at << ":" << bit;
        // From an armored file: no output file, no temporary file left.
        if (bit != static_cast<int>(at % 8)) continue;
        pad.box.write_file("x.otp.asc", changed);
        const auto f = pad.box.run({"-d", "x.otp.asc", "-o", "x.txt"});
        EXPECT_EQ(f.exit_code, 1);
        EXPECT_EQ(pad.stray_files({"x.otp.asc"}), std::vector<std::string>{}) << at << ":" << bit;
    }
    EXPECT_EQ(read_all(state_file(pad.box, pad.checksum)), state);
}

// Guards the tag line read by the rules of every other line: with CRLF line ends or mail
// quoting, a tagged block is still checked and read, and a changed body still refused.
TEST(Authentication, TaggedBlockWithCrlfOrQuotingIsCheckedLikeAnyOther) {
    AuthPad pad;
    const std::string block = pad.box.run({"-e", pad.prefix(), "tagged words"}).out;
    std::string crlf, quoted;
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t end = block.find('\n', at);
        const std::string_view line = std::string_view(block).substr(at, end - at);
        crlf.append(line).append("\r\n");
        quoted.append("> ").append(line).append("\n");
        at = end + 1;
    }
    // The first body character, and where each form moved it.
    const std::size_t body = block.find("\n\n") + 2;
    const auto lines_before = static_cast<std::size_t>(
        std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(body), '\n'));
    const std::pair<std::string, std::size_t> forms[] = {{crlf, body + lines_before},
                                                         {quoted, body + 2 * (lines_before + 1)}};
    for (const auto& [form, first_body] : forms) {
        const auto r = pad.box.run({"-d"}, form);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "tagged words\n");
        EXPECT_EQ(r.err, "");
        std::string changed = form;
        changed[first_body] = changed[first_body] == 'A' ? 'B' : 'A';
        const auto refused = pad.box.run({"-d"}, changed);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, AUTH_FAILED);
    }
}

// Guards the tag's placement and form: two tags, a malformed one, or one after the body must
// not pass for a block without one.
TEST(Authentication, MisplacedDoubledOrMalformedTagLinesAreRefused) {
    AuthPad pad;
    const std::string block = pad.box.run({"-e", pad.prefix(), "short"}).out;
    pad.set_authentication(false);
    const std::string mac_line = "Pad-MAC: " + line_value(block, "Pad-MAC: ") + "\n";
    std::string upper = mac_line;
    for (std::size_t i = 9; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    const std::size_t end = block.find("-----END");
    const std::string cases[] = {
        block.substr(0, block.find("\n\n") + 1) + mac_line + block.substr(block.find("\n\n") + 1),
        without_line(block, "Pad-MAC: ").insert(block.find("Pad-MAC: "), upper),
        without_line(block, "Pad-MAC: ").insert(end - mac_line.size(), mac_line),
        without_line(block, "Pad-MAC: ").insert(block.find("Pad-MAC: "), "Pad-MAC:\n"),
    };
    for (const auto& changed : cases) {
        const auto r = pad.box.run({"-d"}, changed);
        EXPECT_EQ(r.exit_code, 1) << changed;
        EXPECT_EQ(r.out, "") << changed;
        EXPECT_EQ(r.err, AUTH_FAILED) << changed;
    }
}

// Guards the downgrade: with authentication=yes a block or file whose tag was stripped is
// refused; with it off, the stripped forms decrypt as any untagged message, and a reader that
// knows nothing of tags gets the same plaintext from them.
TEST(Authentication, StrippedTagRefusedWithThePreferenceOnAndReadAsBeforeWithItOff) {
    AuthPad pad;
    const std::string message = "strip me";
    const std::string block = pad.box.run({"-e", pad.prefix(), message}).out;
    pad.box.write_file("m.txt", message);
    ASSERT_EQ(pad.box.run({"-f", "m.txt", pad.prefix(), "-o", "m.otp"}).exit_code, 0);
    const std::string file = read_all(pad.box.resolve("m.otp"));
    const std::string stripped_block = without_line(block, "Pad-MAC: ");
    pad.box.write_file("s.otp", file.substr(0, file.size() - 20));

    auto r = pad.box.run({"-d"}, stripped_block);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, NOT_AUTHENTICATED);
    r = pad.box.run({"-d", "s.otp", "-o", "s.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Decrypting binary file...\nFile size: 8 bytes\n" + NOT_AUTHENTICATED);
    EXPECT_FALSE(fs::exists(pad.box.resolve("s.txt")));

    pad.set_authentication(false);
    r = pad.box.run({"-d"}, stripped_block);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, message + "\n");
    r = pad.box.run({"-d", "s.otp", "-o", "s.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_all(pad.box.resolve("s.txt")), message);

    const auto opened_block = otp_test::open_armor(pad.box, stripped_block);
    ASSERT_TRUE(opened_block.has_value());
    EXPECT_EQ(opened_block->plaintext, message);
    const auto opened_file = otp_test::open_binary_file(pad.box, file);
    ASSERT_TRUE(opened_file.has_value());
    EXPECT_EQ(opened_file->plaintext, message);
}

// Guards the binary checks: every header field the tag covers, the ciphertext and the trailer;
// a size field changed by fewer than 20 must not make the trailer's bytes pass for plaintext.
TEST(Authentication, EveryFlippedBitOfATaggedBinaryFileIsRefusedWithoutOutput) {
    AuthPad pad;
    const std::size_t size = 100;
    pad.box.write_file("in.bin", otp_test::pattern(size, 7, 3));
    ASSERT_EQ(pad.box.run({"-f", "in.bin", pad.prefix(), "-o", "in.otp"}).exit_code, 0);
    pad.set_authentication(false);  // a tag present is checked whatever the preference
    const std::string file = read_all(pad.box.resolve("in.otp"));
    ASSERT_EQ(file.size(), 58 + size + 20);
    std::vector<std::pair<std::size_t, int>> flips;
    for (std::size_t i = 0; i < 58; ++i)
        for (int bit = 0; bit < 8; ++bit) flips.push_back({i, bit});
    for (std::size_t i = 58; i < 58 + size; ++i) flips.push_back({i, static_cast<int>(i % 8)});
    for (int bit = 0; bit < 8; ++bit) flips.push_back({58 + size - 1, bit});
    for (std::size_t i = 58 + size; i < file.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) flips.push_back({i, bit});
    for (const auto& [at, bit] : flips) {
        std::string changed = file;
        changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
        pad.box.write_file("x.otp", changed);
        const auto r = pad.box.run({"-d", "x.otp", "-o", "x.bin"});
        EXPECT_EQ(r.exit_code, 1) << at << ":" << bit;
        EXPECT_EQ(pad.stray_files({"in.bin", "in.otp", "x.otp"}), std::vector<std::string>{})
            << at << ":" << bit;
        std::uint64_t claimed = size;
        if (at >= 50 && at < 58) claimed ^= std::uint64_t{1} << (8 * (at - 50) + bit);
        std::uint64_t offset = 32;
        if (at >= 38 && at < 46) offset ^= std::uint64_t{1} << (8 * (at - 38) + bit);
        const std::string start =
            "Decrypting binary file...\nFile size: " + std::to_string(claimed) + " bytes\n";
        if (at < 4)
            EXPECT_EQ(r.err, "Error: Invalid ASCII armored format in file\n");
        else if (offset < 32)
            EXPECT_EQ(r.err, "Error: Invalid Pad-Offset: " + std::to_string(offset) + "\n");
        else if (at >= 6 && at < 38)
            EXPECT_EQ(r.err.rfind(start + "Error: Required pad not found: ", 0), 0u) << r.err;
        else if (claimed > size + 20)
            EXPECT_EQ(r.err, start + "Error: Cannot read encrypted data\n") << at << ":" << bit;
        else
            EXPECT_EQ(r.err, start + AUTH_FAILED) << at << ":" << bit;
    }
}

// Guards how trailing bytes are told apart: junk after an untagged file is still ignored, but
// exactly one trailer's length of it claims a tag and is refused.
TEST(Authentication, TrailingBytesAfterAnUntaggedFileKeepTheOldRuleUnlessTheyClaimATag) {
    AuthPad pad(false);
    // Untagged: encrypted with the preference off.
    pad.box.write_file("in.bin", "untagged content");
    ASSERT_EQ(pad.box.run({"-f", "in.bin", pad.prefix(), "-o", "in.otp"}).exit_code, 0);
    const std::string file = read_all(pad.box.resolve("in.otp"));
    ASSERT_EQ(file.size(), 58u + 16u);
    const struct {
        std::string junk;
        bool refused;
    } cases[] = {
        {"", false},
        {"seven b", false},
        {std::string(21, 'j'), false},
        {std::string(20, 'j'), true},
        {"MAC1" + std::string(5, 'j'), true},
        {std::string(30, 'j') + "MAC1" + std::string(16, 't'), true},
    };
    for (const auto& c : cases) {
        pad.box.write_file("j.otp", file + c.junk);
        fs::remove(pad.box.resolve("j.bin"));
        const auto r = pad.box.run({"-d", "j.otp", "-o", "j.bin"});
        EXPECT_EQ(r.exit_code, c.refused ? 1 : 0) << c.junk << r.out;
        EXPECT_EQ(fs::exists(pad.box.resolve("j.bin")), !c.refused) << c.junk;
        if (c.refused)
            EXPECT_EQ(r.err, "Decrypting binary file...\nFile size: 16 bytes\n" + AUTH_FAILED);
        else
            EXPECT_EQ(read_all(pad.box.resolve("j.bin")), "untagged content");
    }
}

// Guards the hold limit: a block past it used to stream plaintext before the end; with a tag
// nothing may reach standard output or a file until the whole block was checked.
TEST(Authentication, LargeTaggedBlockWithItsLastByteChangedPrintsNoPlaintext) {
    const std::size_t size = (17u << 20) + 1;  // a multiple of 3: the last character is data
    AuthPad pad(true, size + 1024);
    pad.box.write_file("big.bin", otp_test::pattern(size, 13, 5));
    ASSERT_EQ(pad.box.run({"-f", "big.bin", pad.prefix(), "-a", "-o", "big.otp.asc"}).exit_code, 0);
    std::string block = read_all(pad.box.resolve("big.otp.asc"));
    pad.box.write_file("big.bin.nl", read_all(pad.box.resolve("big.bin")) + "\n");
    const auto back = pad.box.sh("$OTP -d < big.otp.asc | cmp - big.bin.nl && echo same");
    EXPECT_EQ(back.out, "same\n") << back.err;

    const std::size_t last = block.find("\n-----END") - 1;
    block[last] = block[last] == 'A' ? 'B' : 'A';
    pad.box.write_file("bad.otp.asc", block);
    const auto r = pad.box.sh("$OTP -d < bad.otp.asc | wc -c");
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, AUTH_FAILED);
    const auto f = pad.box.run({"-d", "bad.otp.asc", "-o", "bad.out"});
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_EQ(f.err, AUTH_FAILED);
    EXPECT_EQ(pad.stray_files({"big.bin", "big.bin.nl", "big.otp.asc", "bad.otp.asc", "mac.in"}),
              std::vector<std::string>{});
}

// Guards the typed path: a block pasted on a terminal is checked as a piped one is, and a
// refused block is read to its END line, so no line of it is left for the shell.
TEST(Authentication, TypedBlocksOnATerminalAreCheckedAndRefusedWhole) {
    AuthPad pad;
    const std::string block = pad.box.run({"-e", pad.prefix(), "typed words"}).out;
    std::string flipped = block;
    const std::size_t body = flipped.find("\n\n") + 2;
    flipped[body] = flipped[body] == 'A' ? 'B' : 'A';
    const struct {
        std::string typed;
        std::string tail;
        int result;
    } cases[] = {
        {block, "typed words\r\n", 0},
        {flipped, AUTH_FAILED.substr(0, AUTH_FAILED.size() - 1) + "\r\n", 1},
        {without_line(block, "Pad-MAC: "),
         NOT_AUTHENTICATED.substr(0, NOT_AUTHENTICATED.size() - 1) + "\r\n", 1},
    };
    for (const auto& c : cases) {
        otp_test::PtySession session(pad.box, {"-d"});
        session.send(c.typed);
        ASSERT_TRUE(session.expect("-----END OTP MESSAGE-----\r\n")) << session.output();
        EXPECT_TRUE(session.expect(c.tail)) << session.output();
        EXPECT_EQ(session.wait_exit(), c.result);
        EXPECT_EQ(session.unread(), "");
    }
}

}  // namespace
