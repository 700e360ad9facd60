// Where the per-user data lives: the records of used pad bytes and of verified pads, the
// preferences and anything else kept for the user between runs.
#pragma once

#include <string>
#include <vector>

// The home directory of the password entry of the real user (getuid(), whatever HOME says);
// empty when there is no entry or its directory does not exist.
std::string real_user_home();
// The per-user data directories, the primary one first: "<real user's home>/.otp", then
// "$HOME/.otp" when HOME is set, not empty and names another directory. Records that keep a
// pad byte from being used twice are read from every one (the larger value counts) and written
// to every one that can be; when the real user's home is unknown, $HOME's is the only one.
// Empty when neither is known.
std::vector<std::string> user_data_directories();
