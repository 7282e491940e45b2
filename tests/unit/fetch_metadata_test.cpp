/*
 * Checks which requests serves_fetch_site() lets through, judged by the Sec-Fetch-Site header that
 * browsers add. The first test hands it header lists directly; the second parses raw request heads
 * with read_request() first, so that the two are also checked together.
 */
#include "receiver/fetch_metadata.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

// A request without the header is served, since programs other than browsers do not send it. With
// the header, it must occur once and its value must be exactly none or same-origin, in lower case;
// the name matches in any case. Two headers are refused even when both values would be allowed, so
// the order of headers cannot change the outcome.
TEST(FetchMetadata, WhichBrowserRequestsAreServed) {
    const struct {
        const char* name;
        // Other fetch headers do not sway the result: a cross-site navigation that carries
        // Sec-Fetch-User is still refused.
        std::vector<Header> headers;
        bool served;
    } cases[] = {
        {"no header: a scanner app, curl, a web view", {{"Host", "x"}, {"User-Agent", "Mozilla/5.0"}}, true},
        {"no headers at all", {}, true},
        {"typed address or bookmark", {{"Sec-Fetch-Site", "none"}}, true},
        {"the page's own icon", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "image"}}, true},
        {"header name in any case", {{"sec-fetch-site", "same-origin"}}, true},
        {"header name in capitals", {{"SEC-FETCH-SITE", "none"}}, true},
        {"a page on another site", {{"Sec-Fetch-Site", "cross-site"}}, false},
        {"a page on the same site, another origin", {{"Sec-Fetch-Site", "same-site"}}, false},
        {"cross-site navigation by the user",
         {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-User", "?1"}, {"Sec-Fetch-Mode", "navigate"}},
         false},
        {"value in other letter case", {{"Sec-Fetch-Site", "None"}}, false},
        {"value in capitals", {{"Sec-Fetch-Site", "SAME-ORIGIN"}}, false},
        {"unknown value", {{"Sec-Fetch-Site", "same-party"}}, false},
        {"empty value", {{"Sec-Fetch-Site", ""}}, false},
        {"a list of values", {{"Sec-Fetch-Site", "none, cross-site"}}, false},
        {"quoted value", {{"Sec-Fetch-Site", "\"none\""}}, false},
        {"two headers, both allowed", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Site", "none"}}, false},
        {"two headers, allowed first",
         {{"Sec-Fetch-Site", "same-origin"}, {"sec-fetch-site", "cross-site"}},
         false},
        {"two headers, refused first", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Site", "none"}}, false},
        {"a similar name is no fetch metadata", {{"Sec-Fetch-Sites", "cross-site"}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serves_fetch_site(c.headers), c.served) << c.name;
    }
}

// As the reader hands the header over: its value without surrounding blanks.
TEST(FetchMetadata, ValueAsTheReaderKeepsIt) {
    // The blanks include a tab, and the second head has none after the colon. The refusals on POST
    // and PUT show that the rule does not depend on the method.
    const struct {
        const char* name;
        const char* head;
        bool served;
    } cases[] = {
        {"blanks around the value", "GET / HTTP/1.1\r\nSec-Fetch-Site: \t same-origin \r\n\r\n", true},
        {"cross-site on a POST", "POST / HTTP/1.1\r\nsec-fetch-site:cross-site\r\nContent-Length: 0\r\n\r\n",
         false},
        {"cross-site on another method", "PUT / HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        // A new Request for each case, so that no headers carry over from the one before.
        Request request;
        // Ends the test when the head is not read whole, since the headers would then say nothing
        // about the rule.
        ASSERT_EQ(read_request(c.head, request), ReadStatus::complete) << c.name;
        EXPECT_EQ(serves_fetch_site(request.headers), c.served) << c.name;
    }
}

}  // namespace
}  // namespace quorvin::receiver
