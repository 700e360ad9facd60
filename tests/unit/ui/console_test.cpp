#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ui/console.h"

namespace {

// Every reply a console gives for the input, read with capacity until the input ends.
std::vector<std::optional<std::string>> replies(const std::string& input, std::size_t capacity) {
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    console io{in, stdout};
    std::vector<std::optional<std::string>> out;
    do {
        out.push_back(read_reply(io, capacity));
    } while (out.back().has_value());
    std::fclose(in);
    return out;
}

// Guards the reply semantics the prompts rely on: a line longer than the capacity is read to its
// end and only its start is kept (a reader that stopped at the capacity would hand the rest to
// the next prompt); an empty line is an empty reply; a last line without a line feed still
// counts; the end of input gives nullopt.
TEST(ReadReply, KeepsTheStartOfEachLineAndNeverLetsTheRestAnswerTheNextPrompt) {
    using replies_t = std::vector<std::optional<std::string>>;
    const struct {
        const char* input;
        std::size_t capacity;
        replies_t expected;
    } cases[] = {
        {"yes\n", 3, {"yes", std::nullopt}},
        {"yesterday\nn\n", 3, {"yes", "n", std::nullopt}},
        {"\n\nx", 4, {"", "", "x", std::nullopt}},
        {"", 8, {std::nullopt}},
        {"abc\n", 0, {"", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(replies(c.input, c.capacity), c.expected) << c.input;
}

}  // namespace
