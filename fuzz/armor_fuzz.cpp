// The armor parser on any text, and armor built from any data parsed back to that data.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "format/armor.h"
#include "format/checksum_fold.h"
#include "fuzz_check.h"

namespace {

void check_parse_of_any_text(std::string_view text) {
    std::string checksum;
    std::string body;
    std::uint64_t offset = 0;
    const int rc = parse_ascii_message(text, checksum, offset, body);
    FUZZ_CHECK(rc == 0 || rc == 2);
    FUZZ_CHECK(checksum.size() <= CHECKSUM_HEX_LENGTH);
    FUZZ_CHECK(body.find('\n') == std::string::npos);
    FUZZ_CHECK(body.size() <= text.size());
    if (rc == 0) custom_base64_decode(body);
}

// A well-formed checksum and an offset drawn from the input's first bytes.
std::string checksum_from(const std::uint8_t* data, std::size_t size) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string checksum(CHECKSUM_HEX_LENGTH, '0');
    for (std::size_t i = 0; i < size && i < CHECKSUM_HEX_LENGTH / 2; ++i) {
        checksum[2 * i] = HEX[data[i] >> 4];
        checksum[2 * i + 1] = HEX[data[i] & 15];
    }
    return checksum;
}

std::uint64_t offset_from(const std::uint8_t* data, std::size_t size) {
    std::uint64_t offset = 0;
    std::memcpy(&offset, data, size < sizeof offset ? size : sizeof offset);
    return offset;
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
    const std::string checksum = checksum_from(data, size);
    const std::uint64_t offset = offset_from(data, size);
    std::string armor;
    FUZZ_CHECK(generate_ascii_armor(checksum, offset, {data, size}, armor) == 0);
    FUZZ_CHECK(armor.starts_with(ARMOR_BEGIN_LINE));
    std::string parsed_checksum;
    std::string body;
    std::uint64_t parsed_offset = 0;
    FUZZ_CHECK(parse_ascii_message(armor, parsed_checksum, parsed_offset, body) == 0);
    FUZZ_CHECK(parsed_checksum == checksum);
    FUZZ_CHECK(parsed_offset == offset);
    const auto decoded = custom_base64_decode(body);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(decoded->size() == size &&
               (size == 0 || std::memcmp(decoded->data(), data, size) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_parse_of_any_text({reinterpret_cast<const char*>(data), size});
    check_round_trip(data, size);
    return 0;
}
