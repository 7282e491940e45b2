#include "receiver/parameters.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

// Each escape gives one UTF-16 unit, so %C3%A1 stays two characters and isn't joined as UTF-8. A
// bad escape is dropped at its full length: %zz takes three characters with it, %u12G4 takes six,
// and one cut short takes the rest of the text.
TEST(Parameters, DecodeComponent) {
    const struct {
        const char* name;
        Text piece;
        Text expected;
    } cases[] = {
        {"plain", u"linhadig=123", u"linhadig=123"},
        {"plus is a space", u"a+b", u"a b"},
        {"escaped space", u"a%20b", u"a b"},
        {"escaped plus stays plus", u"a%2Bb", u"a+b"},
        {"escaped ampersand", u"a%26b", u"a&b"},
        {"lower-case hex", u"%c3%a1", u"\u00C3\u00A1"},
        {"one character per escaped byte", u"%C3%A1", u"\u00C3\u00A1"},
        {"u escape", u"%u00E1%u20ac", u"\u00E1\u20AC"},
        {"bad escape dropped with what it spans", u"a%zzb", u"ab"},
        {"bad u escape dropped", u"a%u12G4b", u"ab"},
        {"escape cut short at the end", u"ab%4", u"ab"},
        {"lone percent at the end", u"ab%", u"ab"},
        {"u escape cut short", u"ab%u12", u"ab"},
        {"nul", u"%00", Text(1, u'\0')},
        {"hash is ordinary", u"a#b", u"a#b"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_component(c.piece), c.expected) << c.name;
}

// Each ampersand ends an entry, even an empty one, while text after the last ampersand counts only
// if there is some. So "a&" gives one entry and "&&&" three empty ones. Cutting comes before
// decoding; otherwise the %26 in a%26b would split its own value.
TEST(Parameters, Split) {
    const struct {
        const char* name;
        Text source;
        std::vector<Text> expected;
    } cases[] = {
        {"empty", u"", {}},
        {"scan", u"vuq=true&linhadig=12", {u"vuq=true", u"linhadig=12"}},
        {"no split at equals", u"a=b=c", {u"a=b=c"}},
        {"empty middle entry", u"a&&b", {u"a", u"", u"b"}},
        {"leading ampersand", u"&a", {u"", u"a"}},
        {"trailing ampersand adds nothing", u"a&", {u"a"}},
        {"only ampersand", u"&", {u""}},
        {"only ampersands", u"&&&", {u"", u"", u""}},
        {"cut before decoding", u"a%26b&c", {u"a&b", u"c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_parameters(c.source).texts(), c.expected) << c.name;
}

// Fills the Request directly, without the reader, so that a text/plain body is still there when
// request_parameters has to pass it over. An empty content_type adds no header at all.
Request make_request(Text target, std::string content_type = {}, std::string body = {}) {
    Request request;
    request.method = "POST";
    request.target = std::move(target);
    if (!content_type.empty()) request.headers.push_back({"Content-Type", std::move(content_type)});
    request.body = std::move(body);
    return request;
}

TEST(Parameters, RequestParametersBodyComesFirst) {
    const struct {
        const char* name;
        Request request;
        std::vector<Text> expected;
    } cases[] = {
        {"query only", make_request(u"/p/q?vuq=true&linhadig=1"), {u"vuq=true", u"linhadig=1"}},
        {"no query", make_request(u"/favicon.ico"), {}},
        {"only the first question mark", make_request(u"/?a?b"), {u"a?b"}},
        {"body then query",
         make_request(u"/?linhadig=9", "application/x-www-form-urlencoded", "vuq=true"),
         {u"vuq=true", u"linhadig=9"}},
        {"body alone",
         make_request(u"/", "Application/X-WWW-Form-Urlencoded; charset=ISO-8859-1", "vuq=true&linhadig=2"),
         {u"vuq=true", u"linhadig=2"}},
        {"body ending in an ampersand, then the query",
         make_request(u"/?q=1", "application/x-www-form-urlencoded", "a=1&"),
         {u"a=1", u"", u"q=1"}},
        {"body ending in an ampersand, no query",
         make_request(u"/", "application/x-www-form-urlencoded", "a=1&"),
         {u"a=1"}},
        {"body of one ampersand, then the query",
         make_request(u"/?q", "application/x-www-form-urlencoded", "&"),
         {u"", u"", u"q"}},
        {"body and query, each cut before decoding",
         make_request(u"/?c%26d&e", "application/x-www-form-urlencoded", "a%26b&%zz"),
         {u"a&b", u"", u"c&d", u"e"}},
        {"body not form encoded", make_request(u"/?x=1", "text/plain", "vuq=true"), {u"x=1"}},
        {"empty form body", make_request(u"/?x=1", "application/x-www-form-urlencoded", ""), {u"x=1"}},
        {"body in latin1 by default",
         make_request(u"/", "application/x-www-form-urlencoded", "a=\xE1"),
         {u"a=\u00E1"}},
        {"body in its utf-8 charset",
         make_request(u"/", "application/x-www-form-urlencoded; charset=\"UTF-8\"", "a=\xC3\xA1"),
         {u"a=\u00E1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(request_parameters(c.request).texts(), c.expected) << c.name;
}

// Where runs of plain characters meet escapes and "+", each piece decoded as
// text (a query) and from its bytes as a form body, in each charset.
TEST(Parameters, RunsMeetEscapesAndPluses) {
    const struct {
        const char* name;
        std::string piece;
        Text expected;
    } cases[] = {
        {"escape at the start", "%41bc", u"Abc"},
        {"escape at the end", "ab%41", u"abA"},
        {"escape alone", "%41", u"A"},
        {"escapes in a row", "%41%42%u0043", u"ABC"},
        {"plus at both ends", "+a+", u" a "},
        {"pluses alone", "++", u"  "},
        {"escape then plus then run", "%41+b", u"A b"},
        {"escaped plus and space at the ends", "%2Bx%20", u"+x "},
        {"mixed u and two-digit escapes", "%u0041%41%u00e9%e9%UFFFF", u"AA\u00E9\u00E9FFF"},
        {"u escape of each surrogate", "%uD83D%uDE00", u"\U0001F600"},
        {"run past a block, escape at its end", "abcdefghijklmno%41pqrstuvwxyz0123456789",
         u"abcdefghijklmnoApqrstuvwxyz0123456789"},
        {"pluses among eight, each before the byte one above it", "a+*b+,c+*d+*", u"a *b ,c *d *"},
        {"run past a block, plus at its start", "abcdefghijklmnop+qrstuvwxyz",
         u"abcdefghijklmnop qrstuvwxyz"},
        {"pluses inside blocks", "a+bcdefghijklmnopqrstuvwxyz+0123456789abcdef",
         u"a bcdefghijklmnopqrstuvwxyz 0123456789abcdef"},
        {"cut short after the percent", "abc%", u"abc"},
        {"cut short after one digit", "abc%4", u"abc"},
        {"cut short after u", "abc%u", u"abc"},
        {"u escape cut short after three digits", "abc%u004", u"abc"},
        {"bad escape alone", "%zz", u""},
        {"bad escape spans a plus", "a%+41b", u"a1b"},
        {"bad escape spans a percent", "a%%41", u"a1"},
        {"bad u escape spans a good escape", "%u%41%42x", u"42x"},
        {"bad u escape at the start of a run", "%u00G0abc", u"abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_component(from_latin1(c.piece)), c.expected) << c.name;
        for (const char* charset : {"", "; charset=utf-8", "; charset=windows-1252"}) {
            const std::string content_type = std::string("application/x-www-form-urlencoded") + charset;
            EXPECT_EQ(request_parameters(make_request(u"/", content_type, c.piece)).texts(),
                      std::vector<Text>{c.expected})
                << c.name << charset;
        }
    }
}

// A bad escape is dropped with the characters it spans, after the body's
// bytes are read in its charset: a character of several bytes counts as
// one, and a character beyond U+FFFF as two (its surrogates).
TEST(Parameters, BadEscapeInABodySpansCharactersNotBytes) {
    const struct {
        const char* name;
        const char* charset;
        std::string body;
        Text expected;
    } cases[] = {
        {"two-byte character", "utf-8", "a%\xC3\xA9zb", u"ab"},
        {"character beyond U+FFFF", "utf-8",
         "a%\xF0\x9F\x98\x80"
         "b",
         u"ab"},
        {"half of a character beyond U+FFFF", "utf-8",
         "a%4\xF0\x9F\x98\x80"
         "b",
         u"a\xDE00"
         u"b"},
        {"u escape over several", "utf-8", "%u\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"z"},
        {"ill-formed sequence", "utf-8", "a%\xE2\x82zb", u"ab"},
        {"after a good escape", "utf-8", "%41\xC3\xA9%\xC3\xA9zb%42", u"A\u00E9bB"},
        {"windows-1252 byte", "windows-1252", "a%\x80zb\x80", u"ab\u20AC"},
        {"latin1 bytes", "iso-8859-1", "a%\xC3\xA9zb", u"azb"},
        {"escaped byte is its own code, a raw one the charset's", "windows-1252", "%80\x80", u"\u0080\u20AC"},
    };
    for (const auto& c : cases) {
        const Request request = make_request(
            u"/", std::string("application/x-www-form-urlencoded; charset=") + c.charset, c.body);
        EXPECT_EQ(request_parameters(request).texts(), std::vector<Text>{c.expected}) << c.name;
        EXPECT_EQ(split_parameters(decode_form_body(c.body, c.charset)).texts(),
                  std::vector<Text>{c.expected})
            << c.name;
    }
}

// The body's bytes 0x80, 0x81, 0xE1, 0xC3 0xA1 and 0x9F, read in each charset
// as a Content-Type names it; they come in the middle of a long run, and so
// of a block the decoder reads at once.
TEST(Parameters, FormBodyInTheCharsetItNames) {
    const std::string body = "a=bcdefghijklmnopq\x80\x81\xE1\xC3\xA1\x9Frstuvwxyz0123456789";
    const Text as_latin1 = u"a=bcdefghijklmnopq\u0080\u0081\u00E1\u00C3\u00A1\u009Frstuvwxyz0123456789";
    const Text as_windows_1252 = u"a=bcdefghijklmnopq\u20AC\u0081\u00E1\u00C3\u00A1\u0178rstuvwxyz0123456789";
    const Text as_utf8 = u"a=bcdefghijklmnopq\uFFFD\uFFFD\uFFFD\u00E1\uFFFDrstuvwxyz0123456789";
    const struct {
        const char* content_type;
        Text expected;
    } cases[] = {
        {"application/x-www-form-urlencoded", as_latin1},
        {"application/x-www-form-urlencoded; charset=utf-8", as_utf8},
        {"application/x-www-form-urlencoded; charset=UTF-8", as_utf8},
        {"application/x-www-form-urlencoded;charset=\"utf8\"", as_utf8},
        {"application/x-www-form-urlencoded; charset=Unicode-1-1-UTF-8", as_utf8},
        {"application/x-www-form-urlencoded; charset=csUTF8", as_utf8},
        {"application/x-www-form-urlencoded; charset=windows-1252", as_windows_1252},
        {"application/x-www-form-urlencoded; charset=\"Windows-1252\"", as_windows_1252},
        {"application/x-www-form-urlencoded; charset=CP1252", as_windows_1252},
        {"application/x-www-form-urlencoded; charset=x-cp1252", as_windows_1252},
        {"application/x-www-form-urlencoded; charset=cswindows1252", as_windows_1252},
        {"application/x-www-form-urlencoded; charset=ISO-8859-1", as_latin1},
        {"application/x-www-form-urlencoded; charset=iso_8859-1", as_latin1},
        {"application/x-www-form-urlencoded; charset=ISO_8859-1:1987", as_latin1},
        {"application/x-www-form-urlencoded; charset=Latin1", as_latin1},
        {"application/x-www-form-urlencoded; charset=l1", as_latin1},
        {"application/x-www-form-urlencoded; charset=iso-ir-100", as_latin1},
        {"application/x-www-form-urlencoded; charset=CP819", as_latin1},
        {"application/x-www-form-urlencoded; charset=IBM819", as_latin1},
        {"application/x-www-form-urlencoded; charset=csISOLatin1", as_latin1},
        {"application/x-www-form-urlencoded; charset=US-ASCII", as_latin1},
        {"application/x-www-form-urlencoded; charset=ascii", as_latin1},
        {"application/x-www-form-urlencoded; charset=ANSI_X3.4-1968", as_latin1},
        {"application/x-www-form-urlencoded; charset=csASCII", as_latin1},
        {"application/x-www-form-urlencoded; charset=utf-16", as_latin1},
        {"application/x-www-form-urlencoded; charset=koi8-r", as_latin1},
        {"application/x-www-form-urlencoded; charset=", as_latin1},
        {"application/x-www-form-urlencoded; charset=\"\"", as_latin1},
        {"application/x-www-form-urlencoded; charset=utf-8x", as_latin1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_parameters(make_request(u"/", c.content_type, body)).texts(),
                  std::vector<Text>{c.expected})
            << c.content_type;
    }
    // windows-1252's whole upper range, its five undefined bytes as ISO-8859-1.
    std::string high;
    for (int byte = 0x80; byte <= 0x9F; ++byte) high.push_back(static_cast<char>(byte));
    EXPECT_EQ(
        decode_form_body(high, "windows-1252"),
        u"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"
        u"\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178");
}

}  // namespace
}  // namespace quorvin::receiver
