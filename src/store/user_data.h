// Where this user's own records of otp live: the ~/.otp directories.
#pragma once

#include <string>
#include <vector>

#include "store/user_dirs.h"

// The first of the per-user data directories (user_dirs.h), created private to the user
// (mode 0700) when missing, with sub below it when sub is not empty; empty when it cannot be
// made.
std::string ensure_user_data_directory(const char* sub);
