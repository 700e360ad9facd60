// The armor reader on any text: the same verdict from a text and from a descriptor, the same
// under CRLF line ends, blanks around lines and mail quoting, only plain offsets of 32 or more
// accepted; and armor built from any data read back to that data in each of those forms.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "format/armor.h"
#include "format/armor_reader.h"
#include "format/checksum_fold.h"
#include "fuzz_check.h"

namespace {

// Far below the line and framing bounds, so that the added characters cannot cross them.
constexpr std::size_t VARIANT_LIMIT = 64 * 1024;

struct parsed {
    int result = 0;
    std::string checksum, body;
    std::uint64_t offset = 0;
    bool operator==(const parsed&) const = default;
};

parsed parse_text(std::string_view text) {
    parsed p;
    p.result = parse_ascii_message(text, p.checksum, p.offset, p.body);
    return p;
}

// The same steps as parse_ascii_message, the block read from a descriptor in blocks.
parsed parse_descriptor(std::string_view text) {
    const int fd = memfd_create("armor", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    armor_reader reader;
    reader.input.fd = fd;
    parsed p;
    std::string_view piece;
    const armor_verdict verdict = read_armor_headers(reader, piece);
    p.checksum = reader.header.checksum;
    p.offset = reader.header.offset;
    if (verdict != armor_verdict::BLOCK) {
        p.result = verdict == armor_verdict::NOT_A_BLOCK ? 2 : 3;
    } else {
        body_read step = piece.empty() ? next_armor_body(reader, piece) : body_read::TEXT;
        for (; step == body_read::TEXT; step = next_armor_body(reader, piece)) p.body.append(piece);
        p.result = step == body_read::DAMAGED ? 4 : 0;
    }
    ::close(fd);
    return p;
}

// Every line of text between prefix and suffix.
std::string each_line(std::string_view text, std::string_view prefix, std::string_view suffix) {
    std::string out;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        out.append(prefix).append(text.substr(at, end - at)).append(suffix);
        if (end < text.size()) out.append("\n");
        at = end + 1;
    }
    return out;
}

// An accepted offset stands in the text as the writer spells it: digits alone, no sign,
// blank or leading zero, and never inside the reserved area.
bool spelled_plainly(std::string_view text, std::uint64_t offset) {
    const std::string line = std::string(ARMOR_OFFSET_HEADER) + std::to_string(offset);
    return offset >= ARMOR_RESERVED_BYTES && text.find(line) != std::string_view::npos;
}

void check_parse_of_any_text(std::string_view text) {
    const parsed p = parse_text(text);
    FUZZ_CHECK(p.result == 0 || p.result == 2 || p.result == 3 || p.result == 4);
    FUZZ_CHECK(p.checksum.size() <= CHECKSUM_HEX_LENGTH);
    FUZZ_CHECK(p.body.find('\n') == std::string::npos);
    FUZZ_CHECK(p.body.size() <= text.size());
    if (p.result == 0) {
        FUZZ_CHECK(spelled_plainly(text, p.offset));
        custom_base64_decode(p.body);
    }
    FUZZ_CHECK(parse_descriptor(text) == p);
    if (text.size() > VARIANT_LIMIT) return;
    FUZZ_CHECK(parse_text(each_line(text, "", "\r")) == p);
    FUZZ_CHECK(parse_text(each_line(text, " \t", "\t ")) == p);
    // A line quoted already would be quoted twice.
    if (text.find('>') == std::string_view::npos)
        FUZZ_CHECK(parse_text(each_line(text, "> ", "")) == p);
}

// A well-formed checksum and an offset drawn from the input's first bytes.
std::string checksum_from(const std::uint8_t* data, std::size_t size) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string checksum(CHECKSUM_HEX_LENGTH, '0');
    for (std::size_t i = 0; i < size && i < CHECKSUM_HEX_LENGTH / 2; ++i) {
        // The high half comes first, so byte 0xa7 gives "a7"; digits beyond a short input stay
        // '0'.
        checksum[2 * i] = HEX[data[i] >> 4];
        checksum[2 * i + 1] = HEX[data[i] & 15];
    }
    return checksum;
}

// Any offset a writer can give: outside the reserved area.
std::uint64_t offset_from(const std::uint8_t* data, std::size_t size) {
    std::uint64_t offset = 0;
    std::memcpy(&offset, data, size < sizeof offset ? size : sizeof offset);
    return offset < ARMOR_RESERVED_BYTES ? offset + ARMOR_RESERVED_BYTES : offset;
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
    const std::string checksum = checksum_from(data, size);
    const std::uint64_t offset = offset_from(data, size);
    std::string armor;
    FUZZ_CHECK(generate_ascii_armor(checksum, offset, {data, size}, armor) == 0);
    FUZZ_CHECK(armor.starts_with(ARMOR_BEGIN_LINE));
    for (const std::string& form : {armor, each_line(armor, "", "\r"), each_line(armor, "> ", ""),
                                    each_line(armor, "> ", " \r")}) {
        FUZZ_CHECK(begins_armor_block(form));
        const parsed p = parse_text(form);
        FUZZ_CHECK(p.result == 0);
        FUZZ_CHECK(p.checksum == checksum);
        FUZZ_CHECK(p.offset == offset);
        const auto decoded = custom_base64_decode(p.body);
        FUZZ_CHECK(decoded.has_value());
        FUZZ_CHECK(decoded->size() == size &&
                   (size == 0 || std::memcmp(decoded->data(), data, size) == 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_parse_of_any_text({reinterpret_cast<const char*>(data), size});
    check_round_trip(data, size);
    return 0;
}
