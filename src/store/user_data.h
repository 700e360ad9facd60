// Where this user's own records of otp live: the ~/.otp directories.
#pragma once

#include <string>
#include <vector>

#include "store/user_dirs.h"

// Each of the per-user data directories (user_dirs.h), created private to the user (mode 0700)
// when missing, with sub below it when sub is not empty; the first first. Empty when the first
// cannot be made; the others are left out when they cannot.
std::vector<std::string> ensure_user_data_directories(const char* sub);
