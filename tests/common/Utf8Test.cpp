#include <gtest/gtest.h>

#include <string>

#include "shared/Utf8.h"

namespace qb {
namespace {

TEST(Utf8, EdgesOfEachSequenceLength) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {std::string("a\0b", 3), true},  // NUL is a character like any other
        {"\x7f", true},
        {"\xc2\x80", true},           // U+0080, the first two-byte character
        {"\xc1\xbf", false},          // U+007F written in two bytes
        {"\xef\xbf\xbf", true},       // U+FFFF
        {"\xe0\x9f\xbf", false},      // U+07FF written in three bytes
        {"\xed\x9f\xbf", true},       // U+D7FF, just below the surrogates
        {"\xee\x80\x80", true},       // U+E000, just above them
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF, the last character
        {"\xf0\x8f\xbf\xbf", false},  // U+FFFF written in four bytes
        {"\xf5\x80\x80\x80", false},  // a lead byte no character starts with
        {"\x80", false},              // a continuation byte with no lead
        {"\xc3\xa9\xa9", false},      // one continuation byte too many
        {"ok\xe2\x82", false},        // cut short at the end
        {"\xe2\x82"
         "a",
         false},  // cut short by the next character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace qb
