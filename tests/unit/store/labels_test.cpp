// The labels file's text form and the label rules, without the program around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/labels.h"

namespace {

const std::string A(64, 'a');
const std::string B = "b" + std::string(63, '0');

// Guards the text form: written and read back as the same table, in the same order.
TEST(LabelsFile, TextFormRoundTrips) {
    const label_table labels{{B, "bob"}, {A, "Alice-2_x"}};
    const std::string text = "otp labels 1\n" + B + " bob\n" + A + " Alice-2_x\n";
    EXPECT_EQ(format_label_table(labels), text);
    std::string reason;
    const auto parsed = parse_label_table(text, reason);
    ASSERT_TRUE(parsed) << reason;
    EXPECT_EQ(*parsed, labels);
    EXPECT_EQ(parse_label_table("otp labels 1\n", reason), label_table{});
}

// Guards against a damaged labels file taken for fewer labels: each damage is refused.
TEST(LabelsFile, DamagedTextsAreRefused) {
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "not a labels file of this version"},
        {"otp labels 2\n", "not a labels file of this version"},
        {"otp labels 1", "not a labels file of this version"},
        {"otp labels 1\n" + A + " bob", "line 2 is damaged"},
        {"otp labels 1\n" + A + "  bob\n", "line 2 is damaged"},
        {"otp labels 1\n" + A + " \n", "line 2 is damaged"},
        {"otp labels 1\n" + A.substr(1) + " bob\n", "line 2 is damaged"},
        {"otp labels 1\n" + std::string(64, 'A') + " bob\n", "line 2 is damaged"},
        {"otp labels 1\n" + A + " bob\n" + B + " bob\n", "line 3 is damaged"},
        {"otp labels 1\n" + A + " bob\n" + A + " carol\n", "line 3 is damaged"},
        {"otp labels 1\n" + A + " " + std::string(33, 'x') + "\n", "line 2 is damaged"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(parse_label_table(c.text, reason)) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
    }
}

// Guards the rules a label must keep: its characters, its length, one pad per label, and no
// hexadecimal that begins a checksum the user could mean.
TEST(LabelsFile, RefusalsNameTheirReason) {
    const label_table labels{{A, "alice"}};
    const std::vector<std::string> pads{A, B, "c0ffee" + std::string(58, '1')};
    const struct {
        std::string checksum, label, refusal;
    } cases[] = {
        {B, "bob", ""},
        {A, "alice", ""},
        {A, "alicia", ""},
        {B, "alice", "Error: Label 'alice' already names pad aaaaaaaaaaaaaaaa..."},
        {B, "c0f", "Error: Label 'c0f' is the beginning of the checksum of pad c0ffee1111111111..."},
        {B, "aaaa", "Error: Label 'aaaa' is the beginning of the checksum of pad aaaaaaaaaaaaaaaa..."},
        {B, "b", "Error: Label 'b' is the beginning of the checksum of pad b000000000000000..."},
        {B, "C0F", ""},
        {B, "c0g", ""},
        {B, std::string(32, 'z'), ""},
        {B, std::string(33, 'z'),
         "Error: Invalid label '" + std::string(33, 'z') +
             "': use 1 to 32 letters, digits, '-' or '_'"},
        {B, "a/b", "Error: Invalid label 'a/b': use 1 to 32 letters, digits, '-' or '_'"},
        {B, "a\tb", "Error: Invalid label 'a\\x09b': use 1 to 32 letters, digits, '-' or '_'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_refusal(labels, c.checksum, c.label, pads), c.refusal) << c.label;
    // A checksum only the labels file knows still counts.
    const label_table elsewhere{{"d00d" + std::string(60, '2'), "dan"}};
    EXPECT_EQ(label_refusal(elsewhere, B, "d00", {}),
              "Error: Label 'd00' is the beginning of the checksum of pad d00d222222222222...");
}

}  // namespace
