#include "receiver/request.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

struct Case {
    const char* name;
    std::string bytes;
    ReadStatus status;
    std::string method = {};
    Text target = {};
    std::string version = {};
    std::string body = {};
};

const Case complete_cases[] = {
    {"simple get", "GET /?vuq=true&linhadig=1 HTTP/1.1\r\nHost: x\r\n\r\n", ReadStatus::complete, "GET",
     u"/?vuq=true&linhadig=1", "HTTP/1.1"},
    {"bare line feeds", "get /a HTTP/1.0\nHost: x\n\n", ReadStatus::complete, "get", u"/a", "HTTP/1.0"},
    {"no version", "GET /x\r\n\r\n", ReadStatus::complete, "GET", u"/x", ""},
    {"post body", "POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nab=cd", ReadStatus::complete, "POST", u"/",
     "HTTP/1.1", "ab=cd"},
    {"utf8 in target", "GET /\xC3\xA1 HTTP/1.1\r\n\r\n", ReadStatus::complete, "GET", u"/\u00E1", "HTTP/1.1"},
    {"raw byte in target", "GET /\xE1z HTTP/1.1\r\n\r\n", ReadStatus::complete, "GET", u"/\u00E1z", "HTTP/1.1"},
};

void expect_request(const Case& c, const Request& request) {
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;
    EXPECT_EQ(request.version, c.version) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
}

TEST(RequestReader, CompleteRequestsWhole) {
    for (const Case& c : complete_cases) {
        Request request;
        ASSERT_EQ(read_request(c.bytes, request), c.status) << c.name;
        expect_request(c, request);
    }
}

TEST(RequestReader, EveryTruncatedPrefixIsPartial) {
    for (const Case& c : complete_cases) {
        for (std::size_t length = 0; length < c.bytes.size(); ++length) {
            Request request;
            EXPECT_EQ(read_request(std::string_view(c.bytes).substr(0, length), request), ReadStatus::partial)
                << c.name << " at " << length;
        }
    }
}

TEST(RequestReader, ExtraBytesAfterTheBodyAreNotTaken) {
    Request request;
    ASSERT_EQ(read_request("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef", request), ReadStatus::complete);
    EXPECT_EQ(request.body, "ab");
}

TEST(RequestReader, Refusals) {
    const Limits limits;
    const std::string long_target(limits.request_line, 'a');
    std::string many_headers = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i <= limits.header_lines; ++i) many_headers += "X: y\r\n";
    const Case cases[] = {
        {"empty line", "\r\n", ReadStatus::no_request},
        {"no space", "GET\r\nHost: x\r\n\r\n", ReadStatus::no_request},
        {"line too long, complete", "GET /" + long_target + " HTTP/1.1\r\n\r\n", ReadStatus::uri_too_long},
        {"line too long, still arriving", "GET /" + long_target + long_target, ReadStatus::uri_too_long},
        {"too many header lines", many_headers + "\r\n", ReadStatus::headers_too_large},
        {"header block too large",
         "GET / HTTP/1.1\r\nX: " + std::string(limits.header_block, 'h') + "\r\n\r\n",
         ReadStatus::headers_too_large},
        {"header block too large, still arriving",
         "GET / HTTP/1.1\r\nX: " + std::string(limits.header_block, 'h'), ReadStatus::headers_too_large},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", ReadStatus::body_too_large},
        {"length out of range", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         ReadStatus::body_too_large},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", ReadStatus::bad_request},
    };
    for (const Case& c : cases) {
        Request request;
        EXPECT_EQ(read_request(c.bytes, request), c.status) << c.name;
    }
}

TEST(RequestReader, LimitsAreInclusive) {
    const Limits limits;
    Request request;
    const std::string target = "/" + std::string(limits.request_line - 14, 'a');
    const std::string line = "GET " + target + " HTTP/1.1";
    ASSERT_EQ(line.size(), limits.request_line);
    EXPECT_EQ(read_request(line + "\r\n\r\n", request), ReadStatus::complete);
    EXPECT_EQ(read_request("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, 'b'), request),
              ReadStatus::complete);
}

TEST(RequestReader, HeaderLookupIgnoresCase) {
    Request request;
    ASSERT_EQ(read_request("GET / HTTP/1.1\r\ncOnTeNt-TyPe:  text/plain \r\n\r\n", request), ReadStatus::complete);
    ASSERT_NE(request.header("Content-Type"), nullptr);
    EXPECT_EQ(*request.header("content-type"), "text/plain");
    EXPECT_EQ(request.header("Host"), nullptr);
}

}  // namespace
}  // namespace quorvin::receiver
