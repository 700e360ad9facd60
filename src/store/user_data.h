// Where this user's own records of otp live: the ~/.otp directories.
#pragma once

#include <string>
#include <vector>

// The ~/.otp directories to consult for this user's records, the one that is written first;
// empty when no home directory is known.
std::vector<std::string> user_record_directories();
// Each of them, created private to the user (mode 0700) when missing, with sub below it when
// sub is not empty; the first first. Empty when the first cannot be made; the others are left
// out when they cannot.
std::vector<std::string> ensure_user_data_directories(const char* sub);
