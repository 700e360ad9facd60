// Choosing one of the detected devices at a prompt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "entropy/rng_serial.h"
#include "ui/device_picker.h"

namespace {

// The order matters: the menu numbers these records from 1, so answer 2 means THREE[1]. THREE_MENU
// below spells out the same names and paths and has to change together with this table.
const std::vector<hardware_rng_device> THREE = {
    {"/dev/ttyACM0", TRUERNG_ORIGINAL, "TrueRNG", 1},
    {"/dev/ttyACM1", TRUERNG_PRO, "TrueRNG Pro", 1},
    {"/dev/ttyUSB0", TRUERNG_PRO_V2, "TrueRNG Pro V2", 1},
};

const std::string THREE_MENU =
    "\nAvailable Hardware RNG Devices:\n"
    "1. TrueRNG (/dev/ttyACM0)\n"
    "2. TrueRNG Pro (/dev/ttyACM1)\n"
    "3. TrueRNG Pro V2 (/dev/ttyUSB0)\n"
    "\nSelect device (1-3): ";

struct selection {
    int result;
    std::string out;
    hardware_rng_device chosen;
    std::string left_unread;
};

// Runs one selection with input as the typed text and gathers the return value, the printed text,
// the record and the next unread line. The text is copied to storage because fmemopen takes a
// writable buffer, which has to outlive the stream.
selection select_with_input(const std::vector<hardware_rng_device>& devices, int count,
                            const std::string& input) {
    std::string storage = input;
    std::FILE* in = fmemopen(storage.data(), storage.size(), "r");
    // Empty input stands for end of file, which /dev/null reports at the first read.
    if (input.empty()) {
        std::fclose(in);
        in = std::fopen("/dev/null", "r");
    }
    selection s{};
    // This marker shows whether a refused selection wrote to the caller's record.
    s.chosen.device_path = "untouched";
    testing::internal::CaptureStdout();
    s.result = select_hardware_rng_device_interactive(devices, count, s.chosen, in);
    s.out = testing::internal::GetCapturedStdout();
    char rest[64] = {};
    if (std::fgets(rest, sizeof rest, in)) s.left_unread = rest;
    std::fclose(in);
    return s;
}

TEST(HardwareRngSelection, OneDeviceIsTakenWithoutAPrompt) {
    const std::vector<hardware_rng_device> one = {THREE[0]};
    // A 3 would be out of range for a single device, so result 0 and the line still waiting in the
    // stream both show that the input was not consulted.
    const selection s = select_with_input(one, 1, "3\n");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.out, "Using TrueRNG (/dev/ttyACM0)\n\n");
    EXPECT_EQ(s.chosen.device_path, "/dev/ttyACM0");
    EXPECT_EQ(s.chosen.device_type, TRUERNG_ORIGINAL);
    EXPECT_EQ(s.chosen.friendly_name, "TrueRNG");
    EXPECT_EQ(s.chosen.is_detected, 1);
    EXPECT_EQ(s.left_unread, "3\n");
}

TEST(HardwareRngSelection, NoDeviceIsRefusedWithoutReading) {
    const selection s = select_with_input({}, 0, "1\n");
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.out, "No hardware RNG devices found.\n");
    EXPECT_EQ(s.chosen.device_path, "untouched");
}

TEST(HardwareRngSelection, AnswersOutsideTheListAreRefused) {
    // 0 and 4 sit just outside the valid range 1 to 3. The others cover text without digits, a
    // bare Enter, a negative number and one far too large.
    for (const char* answer : {"0\n", "4\n", "abc\n", "\n", "-2\n", "99999999\n"}) {
        const selection s = select_with_input(THREE, 3, answer);
        EXPECT_EQ(s.result, 1) << answer;
        EXPECT_EQ(s.out, THREE_MENU + "Invalid selection.\n") << answer;
        EXPECT_EQ(s.chosen.device_path, "untouched") << answer;
    }
}

TEST(HardwareRngSelection, LeadingDigitsChooseTheRecord) {
    struct answer_case {
        const char* answer;
        std::size_t index;
    };
    // Leading blanks are skipped and reading stops at the first non-digit, so 2x gives 2 and index
    // 1. The last answer has no newline and still counts when input ends right after it.
    for (const answer_case& c : {answer_case{"2\n", 1}, answer_case{"2x\n", 1},
                                 answer_case{" 3\n", 2}, answer_case{"1", 0}}) {
        const selection s = select_with_input(THREE, 3, c.answer);
        const hardware_rng_device& want = THREE[c.index];
        EXPECT_EQ(s.result, 0) << c.answer;
        EXPECT_EQ(s.out,
                  THREE_MENU + "Selected: " + want.friendly_name + " (" + want.device_path + ")\n")
            << c.answer;
        EXPECT_EQ(s.chosen.device_path, want.device_path) << c.answer;
        EXPECT_EQ(s.chosen.device_type, want.device_type) << c.answer;
    }
}

// Only nine characters are judged; the rest of the line is dropped, not left for what is
// read next.
TEST(HardwareRngSelection, OnlyNineCharactersOfTheAnswerAreJudged) {
    // The first nine characters, 000000002, read as 2 and pick THREE[1].
    const selection s = select_with_input(THREE, 3, "000000002extra\nnext\n");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.chosen.device_path, "/dev/ttyACM1");
    EXPECT_EQ(s.left_unread, "next\n");
}

TEST(HardwareRngSelection, EndOfInputGivesUpSilentlyAfterThePrompt) {
    const selection s = select_with_input(THREE, 3, "");
    EXPECT_EQ(s.result, 1);
    // Unlike a bad answer, end of input adds no line about an invalid selection, so the output
    // stops at the prompt.
    EXPECT_EQ(s.out, THREE_MENU);
    EXPECT_EQ(s.chosen.device_path, "untouched");
}

}  // namespace
