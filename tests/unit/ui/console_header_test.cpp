/*
 * Checks the centred title line by setting a terminal size, capturing what gets printed and
 * comparing it with the exact text. One helper does this for each test here and leaves the size at
 * 80 by 24 afterwards. The pause test also swaps the standard input descriptor for a temporary
 * file, then reads what remains to see how much the pause consumed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/session.h"
#include "program_texts.h"
#include "ui/console.h"

namespace {

struct header_case {
    int width;
    int height;
    const char* title;
    std::string expected;
};

std::string header(int width, int height, const char* title, int pause = 0) {
    set_terminal_dimensions(width, height);
    testing::internal::CaptureStdout();
    print_centered_header(title, pause);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    set_terminal_dimensions(80, 24);
    return out;
}

TEST(CenteredHeader, CentresTitleWithExtraSignOnTheRight) {
    const std::string title = otp_test::MAIN_MENU_TITLE;
    const int n = static_cast<int>(title.size());
    // Signs to share are width minus title minus two blanks, the odd one going right: width n + 5
    // leaves 3, so 1 and 2. Width n + 3 leaves 1, too few for both sides, and gives three on each.
    // The height sets the count of line feeds before the title.
    const header_case cases[] = {
        {80, 24, title.c_str(),
         std::string(24, '\n') + std::string(27, '=') + " " + title + " " + std::string(28, '=') +
             "\n"},
        {n + 4, 3, title.c_str(), "\n\n\n= " + title + " =\n"},
        {n + 5, 2, title.c_str(), "\n\n= " + title + " ==\n"},
        {n + 3, 1, title.c_str(), "\n=== " + title + " ===\n"},
        {10, 0, "", "====  ====\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(header(c.width, c.height, c.title), c.expected) << "width " << c.width;
    }
}

TEST(CenteredHeader, NullTitlePrintsNothing) { EXPECT_EQ(header(80, 24, nullptr, 1), ""); }

TEST(CenteredHeader, PauseWaitsForLineEndOrEndOfInput) {
    const struct {
        const char* input;
        const char* left_over;
    } cases[] = {{"typed words\nnext", "next"}, {"no line end", ""}, {"", ""}};
    for (const auto& c : cases) {
        FILE* in = std::tmpfile();
        std::fputs(c.input, in);
        std::rewind(in);
        const int saved = dup(STDIN_FILENO);
        dup2(fileno(in), STDIN_FILENO);
        // Clears the end-of-file mark left by the case before, which could make the next read fail
        // at once.
        std::clearerr(stdin);
        const std::string out = header(7, 1, "T", 1);
        std::string rest;
        for (int ch; (ch = std::getchar()) != EOF;) rest += static_cast<char>(ch);
        dup2(saved, STDIN_FILENO);
        close(saved);
        std::clearerr(stdin);
        std::fclose(in);
        EXPECT_EQ(out, "\nPress Enter to continue...\n== T ==\n") << c.input;
        EXPECT_EQ(rest, c.left_over) << c.input;
    }
}

}  // namespace
