/*
 * Checks the session settings through their setters and getters; the values are process-wide, so
 * each test puts back "pads", 0 or 80 by 24 for whatever runs after it.
 */
#include "state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SessionState, PadsDirectoryStartsAsPadsAndCutsAt511Characters) {
    EXPECT_STREQ(get_current_pads_dir(), "pads");
    const std::string long_path(600, 'd');
    set_current_pads_dir(long_path.c_str());
    EXPECT_EQ(std::string(get_current_pads_dir()), long_path.substr(0, 511));
    // A null path must leave the previous one in place, here the 511 characters kept from 600.
    set_current_pads_dir(nullptr);
    EXPECT_EQ(std::string(get_current_pads_dir()), long_path.substr(0, 511));
    set_current_pads_dir("pads");
    EXPECT_STREQ(get_current_pads_dir(), "pads");
}

TEST(SessionState, InteractiveFlagAndTerminalSizeAreStored) {
    EXPECT_EQ(get_interactive_mode(), 0);
    set_interactive_mode(1);
    EXPECT_EQ(get_interactive_mode(), 1);
    set_interactive_mode(0);
    set_terminal_dimensions(132, 50);
    EXPECT_EQ(get_terminal_width(), 132);
    EXPECT_EQ(get_terminal_height(), 50);
    set_terminal_dimensions(80, 24);
}

}  // namespace
