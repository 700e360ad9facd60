/*
 * Sets the process-wide session values and reads them back, through the getters or, for the
 * terminal size, through the header that print_screen_header draws. The values outlive a test, so
 * each test or its fixture puts the starting value back for whatever runs next in the same
 * process.
 */
#include "base/session.h"
#include "base/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SessionState, PadsDirectoryStartsAsPadsAndCutsAt511Characters) {
    EXPECT_STREQ(get_current_pads_dir(), "pads");
    const std::string long_path(600, 'd');
    set_current_pads_dir(long_path.c_str());
    EXPECT_EQ(std::string(get_current_pads_dir()), long_path.substr(0, 511));
    // A null path is ignored and the earlier value stays.
    set_current_pads_dir(nullptr);
    EXPECT_EQ(std::string(get_current_pads_dir()), long_path.substr(0, 511));
    set_current_pads_dir("pads");
    EXPECT_STREQ(get_current_pads_dir(), "pads");
}

// The stored size is the one the screen header draws in: width first, then height.
class SessionStateSize : public ::testing::Test {
   protected:
    void TearDown() override { set_terminal_dimensions(80, 24); }
};

TEST_F(SessionStateSize, TheScreenHeaderUsesTheStoredWidthAndHeight) {
    // " Ab " takes 4 of the 30 columns, which leaves 13 equals signs on each side; the height of 3
    // gives the three line feeds.
    set_terminal_dimensions(30, 3);
    testing::internal::CaptureStdout();
    print_screen_header("Ab");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\n\n" + std::string(13, '=') + " Ab " + std::string(13, '=') + "\n");
}

TEST(SessionState, InteractiveFlagStartsOffAndIsStored) {
    EXPECT_EQ(get_interactive_mode(), 0);
    set_interactive_mode(1);
    EXPECT_EQ(get_interactive_mode(), 1);
    set_interactive_mode(0);
}

}  // namespace
