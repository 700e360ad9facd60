// Size texts: any text parses without fault, and a whole number with a unit gives its bytes.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "base/size.h"

namespace {

struct unit {
    const char* name;
    unsigned shift;
};
constexpr unit UNITS[] = {{"", 0},   {"k", 10},  {"kb", 10}, {"m", 20}, {"mb", 20},
                          {"g", 30}, {"gb", 30}, {"t", 40},  {"tb", 40}};

void check_any_text(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL
    parse_size_string(text.c_str());
}

// A number below 2^40, a unit in any case and blanks between them, drawn from the input.
void check_whole_number_with_unit(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return;
    std::uint64_t number = 0;
    std::memcpy(&number, data, 5);
    const unit& u = UNITS[data[5] % (sizeof UNITS / sizeof UNITS[0])];
    std::string text = std::to_string(number) + std::string(data[6] % 3, ' ');
    for (std::size_t i = 0; u.name[i] != '\0'; ++i)
        text += static_cast<char>((data[7] >> i) & 1 ? std::toupper(u.name[i]) : u.name[i]);
    const unsigned __int128 bytes = static_cast<unsigned __int128>(number) << u.shift;
    const std::uint64_t expected = bytes >> 64 ? 0 : static_cast<std::uint64_t>(bytes);
    if (parse_size_string(text.c_str()) != expected) {
        std::fprintf(stderr, "size text \"%s\"\n", text.c_str());
        FUZZ_CHECK(parse_size_string(text.c_str()) == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_any_text(data, size);
    check_whole_number_with_unit(data, size);
    return 0;
}
