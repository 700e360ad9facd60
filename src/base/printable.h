// Text from outside made safe to print.
#pragma once

#include <string>
#include <string_view>

// Text from outside (header values, file, directory and device names, preferences) as it may
// be printed: control bytes, DEL and C1 controls become \xHH; well-formed UTF-8 stays.
std::string printable_text(std::string_view text);
