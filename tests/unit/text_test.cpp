/*
 * Checks the conversions between byte strings and UTF-16 `Text`: UTF-8 decoding that keeps
 * ill-formed bytes, UTF-8 decoding that replaces them, Latin-1 and Windows-1252 decoding, and the
 * way back. Tables of small cases fix the meaning of each decoder first; a sweep then slides
 * similar sequences through long ASCII runs, where block-wise code could go wrong. The variants
 * that write into a caller's buffer run through `written_by`, so they are held to the same
 * expected text as those returning a `Text`.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvin {
namespace {

struct Utf8Case {
    const char* name;
    // Built from a plain literal, so a case can't contain a zero byte: the string would end there.
    std::string bytes;
    Text expected;
};

TEST(Text, FromUtf8KeepsEveryByte) {
    // Well-formed sequences decode as usual; each byte of an ill-formed one becomes the unit of
    // the same value. So E2 82, cut short, gives U+00E2 U+0082, and no input byte is lost.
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
    // In the last case F1 80 80, E1 80 and C2 are each a cut-off prefix of a valid sequence, hence
    // three U+FFFD before the b. E0 80 AF gives three because 80 can't follow E0. The literal is
    // split since b, c and d would otherwise be read as more hex digits of the escape.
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

// What `into` writes into room for one unit per byte, past which it must
// write nothing.
Text written_by(std::size_t (*into)(std::string_view, char16_t*), const std::string& bytes) {
    // The extra last unit is a sentinel: it stays '#' unless the conversion writes one past its
    // room.
    Text room(bytes.size() + 1, u'#');
    const std::size_t count = into(bytes, room.data());
    EXPECT_EQ(room.back(), u'#');
    EXPECT_LE(count, bytes.size());
    // Clamped so that a count that is too large fails the check above without growing the text.
    room.resize(std::min(count, bytes.size()));
    return room;
}

// The conversions take ASCII 16 bytes at a time: every sequence, whole or
// ill-formed, at every offset of a block and across its end, between ASCII
// runs.
TEST(Text, SequencesAtEveryOffsetOfABlock) {
    const struct {
        const char* name;
        std::string bytes;
        Text replacing;  // from_utf8_replacing
        Text keeping;    // from_utf8
    } cases[] = {
        {"two bytes", "\xC3\xA1", u"\u00E1", u"\u00E1"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"truncated", "\xE2\x82", u"\uFFFD", u"\u00E2\u0082"},
        {"lone continuation", "\x80", u"\uFFFD", u"\u0080"},
        {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", u"\u00ED\u00A0\u0080"},
    };
    for (const auto& c : cases) {
        // Reaches past two whole blocks. With 14 or 15 bytes before it, a three-byte sequence
        // straddles the first block's end.
        for (std::size_t before = 0; before <= 34; ++before) {
            for (const std::size_t after : {0, 1, 15, 16, 17}) {
                const std::string bytes = std::string(before, 'a') + c.bytes + std::string(after, 'z');
                const Text around_before(before, u'a'), around_after(after, u'z');
                EXPECT_EQ(from_utf8_replacing(bytes), around_before + c.replacing + around_after)
                    << c.name << " after " << before;
                EXPECT_EQ(from_utf8(bytes), around_before + c.keeping + around_after)
                    << c.name << " after " << before;
                EXPECT_EQ(written_by(utf8_replacing_into, bytes), around_before + c.replacing + around_after)
                    << c.name << " after " << before;
            }
        }
    }
    // 0x80 tells the two single-byte decoders apart, while 0xE1 means the same in both.
    for (std::size_t before = 0; before <= 34; ++before) {
        const std::string bytes = std::string(before, 'a') + "\x80\xE1" + std::string(17, 'z');
        const Text around_before(before, u'a'), around_after(17, u'z');
        EXPECT_EQ(from_latin1(bytes), around_before + u"\u0080\u00E1" + around_after) << before;
        EXPECT_EQ(from_windows_1252(bytes), around_before + u"\u20AC\u00E1" + around_after) << before;
        EXPECT_EQ(written_by(latin1_into, bytes), around_before + u"\u0080\u00E1" + around_after) << before;
        EXPECT_EQ(written_by(windows_1252_into, bytes), around_before + u"\u20AC\u00E1" + around_after)
            << before;
    }
}

// Its upper range in full is in the form body's tests.
TEST(Text, Windows1252OutsideItsUpperRange) {
    // 0x7F and 0xA0 lie just outside the range 0x80 to 0x9F, whose two ends are checked too.
    EXPECT_EQ(from_windows_1252("a\x7F\x80\x9F\xA0\xFF"), u"a\u007F\u20AC\u0178\u00A0\u00FF");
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
