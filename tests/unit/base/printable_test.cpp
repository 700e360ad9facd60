#include <gtest/gtest.h>

#include <string>

#include "base/printable.h"

namespace {

// Each control byte must come out as \xHH and all else byte for byte; a mutation that lets
// one range through, or breaks a well-formed UTF-8 character, fails a row.
TEST(PrintableText, ControlBytesEscapedAndUtf8Kept) {
    const struct {
        std::string in, out;
    } rows[] = {
        {"plain name.txt", "plain name.txt"},
        {"", ""},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J\x07\t\n\r\x1f", "\\x1b[2J\\x07\\x09\\x0a\\x0d\\x1f"},
        {"del\x7f", "del\\x7f"},
        {" ~", " ~"},
        {"\x9b"
         "31m",
         "\\x9b31m"},                                // a lone C1 byte
        {"\x80\x9f\xa0\xff", "\\x80\\x9f\xa0\xff"},  // stray bytes above C1 stay
        {"\xc2\x9b"
         "1m",
         "\\xc2\\x9b1m"},                          // C1 control spelled in UTF-8
        {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},  // no-break space, e acute
        {"\xe2\x9c\x93 \xf0\x9f\x94\x91", "\xe2\x9c\x93 \xf0\x9f\x94\x91"},
        {"\xe2\x9c", "\xe2\\x9c"},           // cut short: the continuation is escaped
        {"\xed\xa0\x80", "\xed\xa0\\x80"},   // a surrogate is not UTF-8
        {"\xe0\x80\x9b", "\xe0\\x80\\x9b"},  // nor an overlong form
    };
    for (const auto& r : rows) EXPECT_EQ(printable_text(r.in), r.out) << r.in;
}

}  // namespace
