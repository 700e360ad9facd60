// Texts of the program that many tests expect, written once: a change of version or wording
// is then one edit here, not a hunt through the tests.
#pragma once

#include <string>

#include "otp_version.h"

namespace otp_test {

// The armor's version line and the main menu's title carry the program's version.
inline const std::string VERSION_LINE = "Version: v" OTP_VERSION;
inline const std::string MAIN_MENU_TITLE = "Main Menu - OTP v" OTP_VERSION;

}  // namespace otp_test
