// Runs code in-process with standard input read from given bytes, for sources that read it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace otp_test {

// Runs body with standard input holding input; returns what body left unread.
std::string with_stdin(std::string_view input, const std::function<void()>& body);

}  // namespace otp_test
