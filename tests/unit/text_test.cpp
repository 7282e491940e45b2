/*
 * Pins down how conversions between UTF-8, Latin-1 and UTF-16 treat malformed input. Two tests run
 * tables of byte strings through the decoders: from_utf8 turns each undecodable byte into the code
 * unit of equal value, while from_utf8_replacing substitutes U+FFFD. The last test covers
 * encoding, Latin-1 and lowercasing.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

struct Utf8Case {
    const char* name;
    // Filled from a plain literal, so a row's bytes would end at an embedded NUL.
    std::string bytes;
    Text expected;
};

TEST(Text, FromUtf8KeepsEveryByte) {
    // ED A0 80 would decode to surrogate D800, so its three bytes come out separately as 00ED 00A0
    // 0080.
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

// U+FFFD for each maximal subpart (the Unicode Standard, section 3.9, table
// 3-8, and the WHATWG Encoding Standard's decoder).
TEST(Text, FromUtf8ReplacingMaximalSubparts) {
    // E2 82 is a valid prefix and yields one U+FFFD; 80 cannot follow E0, so E0 80 AF yields
    // three. Literals are split before b, c and d because a hex escape would swallow those
    // letters.
    const Utf8Case cases[] = {
        {"well formed", "a\xC3\xA1\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E1\u20AC\U0001F600"},
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"two continuations", "\x80\xBF", u"\uFFFD\uFFFD"},
        {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"truncated three bytes", "\xE2\x82z", u"\uFFFDz"},
        {"truncated four bytes at the end", "\xF0\x9F\x98", u"\uFFFD"},
        {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"bytes that start nothing", "\xF5\xFF\xC1", u"\uFFFD\uFFFD\uFFFD"},
        // Table 3-8's example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
        {"the standard's example",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_utf8_replacing(c.bytes), c.expected) << c.name;
}

TEST(Text, Utf8RoundTripAndLatin1) {
    const Text text = u"a\u00E1\u20AC\U0001F600";
    EXPECT_EQ(from_utf8(to_utf8(text)), text);
    // A lone surrogate has no UTF-8 form, so it encodes as U+FFFD.
    EXPECT_EQ(to_utf8(Text(1, char16_t{0xD800})), "\xEF\xBF\xBD");
    EXPECT_EQ(to_latin1(u"\u00E1\u20AC"), "\xE1?");
    EXPECT_EQ(from_latin1("\xE1\xFF"), u"\u00E1\u00FF");
    EXPECT_EQ(ascii_lower("PoST\xC3"), "post\xC3");
}

}  // namespace
}  // namespace quorvin
