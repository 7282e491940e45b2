#include "common/text.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    Text expected;
};

TEST(Text, FromUtf8KeepsEveryByte) {
    const Utf8Case cases[] = {
        {"ascii", "12345", u"12345"},
        {"two bytes", "\xC3\xA1", u"\u00E1"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"lone continuation", "a\x80z", u"a\u0080z"},
        {"overlong", "\xC0\x80", u"\u00C0\u0080"},
        {"truncated", "\xE2\x82", u"\u00E2\u0082"},
        {"surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
        {"latin1 letter", "S\xE3o", u"S\u00E3o"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_utf8(c.bytes), c.expected) << c.name;
}

TEST(Text, Utf8RoundTripAndLatin1) {
    const Text text = u"a\u00E1\u20AC\U0001F600";
    EXPECT_EQ(from_utf8(to_utf8(text)), text);
    EXPECT_EQ(to_utf8(Text(1, char16_t{0xD800})), "\xEF\xBF\xBD");
    EXPECT_EQ(to_latin1(u"\u00E1\u20AC"), "\xE1?");
    EXPECT_EQ(from_latin1("\xE1\xFF"), u"\u00E1\u00FF");
    EXPECT_EQ(ascii_lower("PoST\xC3"), "post\xC3");
}

}  // namespace
}  // namespace quorvin
