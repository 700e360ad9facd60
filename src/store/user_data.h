// Where this user's own records of otp live: the ~/.otp directories.
#pragma once

#include <string>
#include <vector>

// The ~/.otp directories to consult, the one that is written first; empty when no home
// directory is known.
std::vector<std::string> user_data_directories();
// The first of them, created private to the user (mode 0700) when missing, with sub below it
// when sub is not empty; empty when it cannot be made.
std::string ensure_user_data_directory(const char* sub);
