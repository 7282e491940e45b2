#include "receiver/parameters.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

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

}  // namespace
}  // namespace quorvin::receiver
