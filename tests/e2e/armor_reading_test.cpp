// One set of rules for reading a block, whichever way it reaches the program: as an argument,
// through a pipe, from a file or pasted into the menu. Old fault: a block saved with CRLF line
// ends or quoted in a mail reply was refused piped ("missing BEGIN header") and as a file
// ("Invalid ASCII armored format in file"), while the menu paste accepted the same block.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pad_fixture.h"
#include "sandbox.h"

namespace {

using otp_test::run_result;
using otp_test::SandboxPad;

const std::string PLAINTEXT = "meet at the usual place";
const std::string FILE_REPORT =
    "File decrypted successfully: out.txt\n"
    "Note: ASCII format does not preserve original filename/permissions\n";

// Each line of text between prefix and suffix, line feeds kept; an empty line takes
// empty_prefix instead.
std::string each_line(const std::string& text, std::string_view prefix, std::string_view suffix,
                      std::optional<std::string_view> empty_prefix = std::nullopt) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = std::string_view(text).substr(at, end - at);
        out.append(line.empty() && empty_prefix ? *empty_prefix : prefix);
        out.append(line).append(suffix).append("\n");
        at = end + 1;
    }
    return out;
}

// The block with text put inside its first body line.
std::string body_cut_by(const std::string& block, std::string_view text) {
    const std::size_t at = block.find("\n\n") + 6;
    std::string out = block.substr(0, at);
    out.append(text).append(std::string_view(block).substr(at));
    return out;
}

struct variant {
    const char* name;
    std::string block;
    bool first_line_begins = true;  // can stand alone as the argument
};

std::vector<variant> variants_of(const std::string& block) {
    const std::string quoted = each_line(block, "> ", "");
    return {
        {"as written", block},
        {"CRLF line ends", each_line(block, "", "\r")},
        {"blanks after every line", each_line(block, "", " \t ")},
        {"blanks before every line", each_line(block, "\t  ", "")},
        {"quoted in a mail reply", quoted},
        {"quoted, with CRLF line ends", each_line(block, "> ", "\r")},
        {"quoted with the bare quote on the empty line", each_line(block, "> ", "", ">")},
        {"reply text around the quoted block", "Bob wrote:\n" + quoted + "\nSee you.\n", false},
    };
}

TEST(ArmorReading, EveryChannelReadsTheSameVariantsOfABlock) {
    SandboxPad p(8192);
    const std::string block = otp_test::armor_for(p.checksum, p.content, 100, PLAINTEXT);
    for (const variant& v : variants_of(block)) {
        SCOPED_TRACE(v.name);
        std::vector<std::pair<std::string, run_result>> texts;
        if (v.first_line_begins) texts.push_back({"argument", p.box.run({"-d", v.block})});
        texts.push_back({"argument after a word", p.box.run({"-d", "x", v.block})});
        texts.push_back({"pipe", p.box.run({"-d"}, v.block)});
        for (const auto& [channel, r] : texts) {
            EXPECT_EQ(r.exit_code, 0) << channel;
            EXPECT_EQ(r.out, PLAINTEXT + "\n") << channel;
            EXPECT_EQ(r.err, "") << channel;
        }
        p.box.write_file("in.otp.asc", v.block);
        std::filesystem::remove(p.box.work / "out.txt");
        const run_result file = p.box.run({"-d", "in.otp.asc", "-o", "out.txt"});
        EXPECT_EQ(file.exit_code, 0);
        EXPECT_EQ(file.out, "");
        EXPECT_EQ(file.err, FILE_REPORT);
        EXPECT_EQ(p.box.read_file("out.txt"), PLAINTEXT);
    }
    // Reading moved the state past the block's bytes, beyond its offset 100: never back again.
    EXPECT_EQ(otp_test::state_offset(p.box, p.checksum), 100u + PLAINTEXT.size());
}

// The rules take blanks and quoting away, never damage: a block changed in any other way is
// refused alike on every channel.
TEST(ArmorReading, WhatTheRulesDoNotTakeAwayIsRefusedOnEveryChannel) {
    SandboxPad p(8192);
    const std::string block = otp_test::armor_for(p.checksum, p.content, 100, PLAINTEXT);
    const std::string bad_message = "Error: Invalid message format - missing BEGIN header\n";
    const std::string bad_file = "Error: Invalid ASCII armored format in file\n";
    const std::string bad_body = "Error: Invalid base64 data\n";
    const struct {
        const char* name;
        std::string block, text_err, file_err;
    } rows[] = {
        {"quoted twice", each_line(block, "> > ", ""), bad_message, bad_file},
        {"quote mark without its blank", each_line(block, ">", ""), bad_message, bad_file},
        {"CR inside the body line", body_cut_by(block, "\r"), bad_body, bad_body},
        {"blank inside the body line", body_cut_by(block, " "), bad_body, bad_body},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const run_result piped = p.box.run({"-d"}, row.block);
        EXPECT_EQ(piped.exit_code, 1);
        EXPECT_EQ(piped.out, "");
        EXPECT_EQ(piped.err, row.text_err);
        const run_result argument = p.box.run({"-d", "x", row.block});
        EXPECT_EQ(argument.exit_code, 1);
        EXPECT_EQ(argument.err, row.text_err);
        p.box.write_file("in.otp.asc", row.block);
        const run_result file = p.box.run({"-d", "in.otp.asc", "-o", "out.txt"});
        EXPECT_EQ(file.exit_code, 1);
        EXPECT_EQ(file.out, "");
        EXPECT_EQ(file.err, row.file_err);
        EXPECT_FALSE(std::filesystem::exists(p.box.work / "out.txt"));
    }
}

// Guards the bound on the lines around the headers for files too: a file of headers and then
// megabytes of blank lines ends with the file's error, not a read to its end and beyond.
TEST(ArmorReading, FileOfBlankLinesAfterItsHeadersIsRefused) {
    SandboxPad p(8192);
    const std::string head =
        "-----BEGIN OTP MESSAGE-----\nPad-ChkSum: " + p.checksum + "\nPad-Offset: 32\n";
    p.box.write_file("blank.otp.asc", head + std::string(2 << 20, '\n') + "QUJD\n");
    const run_result r = p.box.run({"-d", "blank.otp.asc", "-o", "out.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Invalid ASCII armored format in file\n");
    EXPECT_FALSE(std::filesystem::exists(p.box.work / "out.txt"));
}

}  // namespace
