// The shared-pad record: its text form read back exactly, damaged texts refused, its bounds
// kept, and the collision rule that tells one's own or an already read message from another.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/shared_pad.h"

namespace {

message_fingerprint print_of(std::uint8_t fill) {
    message_fingerprint f{};
    f.fill(fill);
    return f;
}

const std::string HEADER = "otp shared pad 1\n";
const std::string FP_AB(32, 'a');

// Guards the text form: what is written is read back as the same record, byte for byte.
TEST(SharedPadRecord, TextFormRoundTripsExactly) {
    shared_pad_record record;
    record.sending_range = byte_range{32, 2064};
    record.handed_over = true;
    record.sent = {{32, 55}, {73, 89}};
    record.received = {{55, 73}};
    record.messages = {{message_direction::SENT, {32, 55}, print_of(0xab)},
                       {message_direction::RECEIVED, {55, 73}, print_of(0x01)}};
    const std::string text = HEADER +
                             "range 32 2064\n"
                             "handed-over\n"
                             "sent 32 55\n"
                             "sent 73 89\n"
                             "received 55 73\n"
                             "message sent 32 55 abababababababababababababababab\n"
                             "message received 55 73 01010101010101010101010101010101\n";
    EXPECT_EQ(format_shared_pad_record(record), text);
    std::string reason;
    const auto parsed = parse_shared_pad_record(text, reason);
    ASSERT_TRUE(parsed) << reason;
    EXPECT_EQ(*parsed, record);
    EXPECT_EQ(format_shared_pad_record(shared_pad_record{}), HEADER);
}

// Guards against a damaged record read as something it is not: each damage is refused with
// the line it is on, never taken for an empty record or a whole-pad range.
TEST(SharedPadRecord, DamagedTextsAreRefusedWithTheirReason) {
    const struct {
        const char* name;
        std::string text;
        std::string reason;
    } cases[] = {
        {"empty file", "", "not a shared-pad record"},
        {"other file", "hello\n", "not a shared-pad record"},
        {"later version", "otp shared pad 2\nrange 32 64\n", "version 2 is not known"},
        {"header without line end", "otp shared pad 1", "line 1 is damaged"},
        {"last line cut", HEADER + "range 32 64", "line 2 is damaged"},
        {"unknown line", HEADER + "ranges 32 64\n", "line 2 is damaged"},
        {"empty range", HEADER + "range 64 64\n", "line 2 is damaged"},
        {"backwards range", HEADER + "sent 65 64\n", "line 2 is damaged"},
        {"sign", HEADER + "sent +32 64\n", "line 2 is damaged"},
        {"leading zero", HEADER + "sent 032 64\n", "line 2 is damaged"},
        {"past 64 bits", HEADER + "sent 32 18446744073709551616\n", "line 2 is damaged"},
        {"two blanks", HEADER + "sent 32  64\n", "line 2 is damaged"},
        {"trailing blank", HEADER + "handed-over \n", "line 2 is damaged"},
        {"carriage return", HEADER + "sent 32 64\r\n", "line 2 is damaged"},
        {"range after sent", HEADER + "sent 32 64\nrange 32 64\n", "line 3 is damaged"},
        {"second range", HEADER + "range 32 64\nrange 32 64\n", "line 3 is damaged"},
        {"ranges out of order", HEADER + "sent 70 80\nsent 32 64\n", "line 3 is damaged"},
        {"ranges that meet", HEADER + "sent 32 64\nsent 64 80\n", "line 3 is damaged"},
        {"sent after received", HEADER + "received 32 64\nsent 70 80\n", "line 3 is damaged"},
        {"short fingerprint", HEADER + "message sent 32 64 " + std::string(31, 'a') + "\n",
         "line 2 is damaged"},
        {"upper-case fingerprint", HEADER + "message sent 32 64 " + std::string(32, 'A') + "\n",
         "line 2 is damaged"},
        {"unknown direction", HEADER + "message lost 32 64 " + FP_AB + "\n", "line 2 is damaged"},
        {"too large", HEADER + std::string(SHARED_RECORD_SIZE_LIMIT, '#'),
         "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(parse_shared_pad_record(c.text, reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

// Guards the bound: ranges that meet are one, and past the limit the closest two are joined
// (their gap counted as used), so a long conversation never grows the record without end.
TEST(SharedPadRecord, RangesMergeAndStayBounded) {
    const struct {
        std::vector<byte_range> added;
        std::vector<byte_range> result;
    } cases[] = {
        {{{32, 40}, {40, 50}}, {{32, 50}}},
        {{{40, 50}, {32, 40}}, {{32, 50}}},
        {{{32, 40}, {35, 60}}, {{32, 60}}},
        {{{32, 40}, {41, 50}}, {{32, 40}, {41, 50}}},
        {{{32, 40}, {32, 40}}, {{32, 40}}},
        {{{60, 70}, {32, 40}, {39, 61}}, {{32, 70}}},
        {{{32, 32}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<byte_range> ranges;
        for (const byte_range& r : c.added) add_byte_range(ranges, r);
        EXPECT_EQ(ranges, c.result);
    }
    std::vector<byte_range> ranges;
    for (std::uint64_t i = 0; i < SHARED_RANGE_LIMIT; ++i)
        add_byte_range(ranges, byte_range{100 * i, 100 * i + 10});
    // 5 bytes after the last range: the smallest gap of all, joined.
    const std::uint64_t last = 100 * (SHARED_RANGE_LIMIT - 1);
    add_byte_range(ranges, byte_range{last + 15, last + 16});
    ASSERT_EQ(ranges.size(), SHARED_RANGE_LIMIT);
    EXPECT_EQ(ranges.back(), (byte_range{last, last + 16}));
    EXPECT_EQ(ranges.front(), (byte_range{0, 10}));
}

// Guards the bound on remembered messages: the oldest is forgotten, a message already there is
// not added twice.
TEST(SharedPadRecord, MessagesAreRememberedOnceAndTheOldestForgotten) {
    shared_pad_record record;
    const recorded_message first{message_direction::SENT, {32, 40}, print_of(1)};
    remember_message(record, first);
    remember_message(record, first);
    EXPECT_EQ(record.messages.size(), 1u);
    for (std::uint64_t i = 1; i <= SHARED_MESSAGE_LIMIT; ++i)
        remember_message(record, recorded_message{message_direction::RECEIVED,
                                                  {40 + i, 41 + i}, print_of(2)});
    ASSERT_EQ(record.messages.size(), SHARED_MESSAGE_LIMIT);
    EXPECT_NE(record.messages.front(), first);
    EXPECT_EQ(record.messages.back().bytes, (byte_range{40 + SHARED_MESSAGE_LIMIT, 41 + SHARED_MESSAGE_LIMIT}));
}

// Guards the collision rule: bytes another message used are reported, exactly those, while
// reading one's own message or one already read is no collision.
TEST(SharedPadRecord, CollisionsAreTheBytesOfOtherMessages) {
    shared_pad_record record;
    record.sent = {{32, 55}, {73, 89}};
    record.received = {{55, 73}};
    record.messages = {{message_direction::SENT, {32, 55}, print_of(1)},
                       {message_direction::RECEIVED, {55, 73}, print_of(2)},
                       {message_direction::SENT, {73, 89}, print_of(3)}};
    const struct {
        const char* name;
        byte_range bytes;
        std::uint8_t fingerprint;
        std::vector<byte_range> colliding;
    } cases[] = {
        {"own message read again", {32, 55}, 1, {}},
        {"message read again", {55, 73}, 2, {}},
        {"other message on own bytes", {32, 50}, 9, {{32, 50}}},
        {"other message over both directions", {50, 80}, 9, {{50, 80}}},
        {"other message past everything", {89, 100}, 9, {}},
        {"other message reaching in", {80, 100}, 9, {{80, 89}}},
        {"own bytes, other fingerprint", {73, 89}, 9, {{73, 89}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colliding_bytes(record, c.bytes, print_of(c.fingerprint)), c.colliding) << c.name;
    // A message read here that collides with one sent here shows it again when the sent one is
    // read again.
    record.received = {{32, 50}};
    record.messages.push_back({message_direction::RECEIVED, {32, 50}, print_of(9)});
    EXPECT_EQ(colliding_bytes(record, {32, 55}, print_of(1)), (std::vector<byte_range>{{32, 50}}));
}

// Guards the halves: the lower half ends where the upper begins, and the names the table shows.
TEST(SharedPadRecord, HalvesAndTheirNames) {
    EXPECT_EQ(pad_middle(4096), 2064u);
    EXPECT_EQ(pad_middle(4097), 2064u);
    EXPECT_EQ(pad_middle(33), 32u);
    EXPECT_EQ(pad_middle(20), 20u);
    const struct {
        std::optional<byte_range> stored;
        byte_range sending;
        const char* name;
        byte_range counted;
    } cases[] = {
        {std::nullopt, {32, 4096}, "whole", {0, 4096}},
        {byte_range{32, 2064}, {32, 2064}, "lower half", {0, 2064}},
        {byte_range{2064, 4096}, {2064, 4096}, "upper half", {2064, 4096}},
        {byte_range{32, 4096}, {32, 4096}, "whole", {0, 4096}},
        {byte_range{100, 200}, {100, 200}, "part", {100, 200}},
        {byte_range{0, 9000}, {32, 4096}, "part", {0, 4096}},
    };
    for (const auto& c : cases) {
        shared_pad_record record;
        record.sending_range = c.stored;
        EXPECT_EQ(sending_range(record, 4096), c.sending);
        EXPECT_STREQ(sending_range_name(record, 4096), c.name);
        EXPECT_EQ(counted_range(record, 4096), c.counted);
    }
}

}  // namespace
