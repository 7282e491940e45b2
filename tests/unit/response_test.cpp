/*
 * Compares whole answers byte for byte, status line and headers included. The three builders
 * return finished strings, and each answer announces that the connection closes. The bool drops
 * the body for a HEAD request but keeps the Content-Length it would have had.
 */
#include "receiver/response.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

TEST(Response, BytesOfEveryAnswer) {
    const struct {
        const char* name;
        std::string actual;
        // Without a text there is no Content-Length line at all, not one of 0. Lengths count
        // encoded bytes: the text with U+00E3 and the euro sign is 5 bytes in ISO-8859-1, which
        // lacks the euro and gets a question mark.
        std::string expected;
    } cases[] = {
        {"scan", ok_response(u"OK", false),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK"},
        {"scan, head", ok_response(u"OK", true),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n"},
        {"not a scan", ok_response(std::nullopt, false), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
        {"not a scan, head", ok_response(std::nullopt, true), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
        {"failure", failure_response(u"Cannot open clipboard: Acesso negado", false),
         "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 36\r\n\r\n"
         "Cannot open clipboard: Acesso negado"},
        {"failure in latin1", failure_response(u"n\u00E3o \u20AC", false),
         "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 5\r\n\r\nn\xE3o ?"},
        {"failure, head", failure_response(u"abc", true),
         "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 3\r\n\r\n"},
        {"limit", status_response("414 URI Too Long"),
         "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
}  // namespace quorvin::receiver
