#include "receiver/request.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

// One input with its expected outcome. The members after status default to empty, so a refusal row
// gives only name, bytes and status.
struct Case {
    const char* name;
    std::string bytes;
    ReadStatus status;
    std::string method = {};
    Text target = {};
    std::string version = {};
    // What the Request keeps, which is empty for a body that is read but isn't form encoded.
    std::string body = {};
};

const Case complete_cases[] = {
    {"simple get", "GET /?vuq=true&linhadig=1 HTTP/1.1\r\nHost: x\r\n\r\n", ReadStatus::complete, "GET",
     u"/?vuq=true&linhadig=1", "HTTP/1.1"},
    {"bare line feeds", "get /a HTTP/1.0\nHost: x\n\n", ReadStatus::complete, "get", u"/a", "HTTP/1.0"},
    // Lenient where nothing can be read two ways: small devices send these.
    {"no Host", "GET /x HTTP/1.1\r\n\r\n", ReadStatus::complete, "GET", u"/x", "HTTP/1.1"},
    {"odd version", "GET /x HTTP/9.x\r\n\r\n", ReadStatus::complete, "GET", u"/x", "HTTP/9.x"},
    {"version that names no protocol", "GET /x 1\r\n\r\n", ReadStatus::complete, "GET", u"/x", "1"},
    {"header line without a colon", "GET /x HTTP/1.1\r\nnot a header\r\nHost: x\r\n\r\n",
     ReadStatus::complete, "GET", u"/x", "HTTP/1.1"},
    {"escaped spaces in the target", "GET /?linhadig=1%202+3 HTTP/1.1\r\n\r\n", ReadStatus::complete, "GET",
     u"/?linhadig=1%202+3", "HTTP/1.1"},
    {"form body",
     "POST / HTTP/1.1\r\ncontent-length: 5\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nab=cd",
     ReadStatus::complete, "POST", u"/", "HTTP/1.1", "ab=cd"},
    {"other body read, not kept",
     "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nab=cd", ReadStatus::complete,
     "POST", u"/", "HTTP/1.1"},
    {"lengths that agree",
     "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n"
     "Content-Type: application/x-www-form-urlencoded\r\n\r\na=b",
     ReadStatus::complete, "POST", u"/", "HTTP/1.1", "a=b"},
    {"chunked form body",
     "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n"
     "Content-Type: application/x-www-form-urlencoded\r\n\r\n4\r\nvuq=\r\n00a\r\ntrue&linha\r\n0\r\n\r\n",
     ReadStatus::complete, "POST", u"/", "HTTP/1.1", "vuq=true&linha"},
    {"chunks with extensions, bare line feeds and a trailer",
     "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n"
     "Content-Length: 99\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
     "3 ;name=value\na=b\n0;last\r\nX-Trailer: 1\r\n\n",
     ReadStatus::complete, "POST", u"/", "HTTP/1.1", "a=b"},
    {"empty chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     ReadStatus::complete, "POST", u"/", "HTTP/1.1"},
    {"utf8 in target", "GET /\xC3\xA1 HTTP/1.1\r\n\r\n", ReadStatus::complete, "GET", u"/\u00E1", "HTTP/1.1"},
    {"raw byte in target", "GET /\xE1z HTTP/1.1\r\n\r\n", ReadStatus::complete, "GET", u"/\u00E1z",
     "HTTP/1.1"},
    {"escapes of control characters left as they are", "GET /?a=%00%0D%0A%7F HTTP/1.1\r\n\r\n",
     ReadStatus::complete, "GET", u"/?a=%00%0D%0A%7F", "HTTP/1.1"},
    {"tab and bytes above 127 in a field value", "GET / HTTP/1.1\r\nX-Note: a\tb \xE9\r\n\r\n",
     ReadStatus::complete, "GET", u"/", "HTTP/1.1"},
    {"blanks after the colon", "GET / HTTP/1.1\r\nHost:\t \tx\r\n\r\n", ReadStatus::complete, "GET", u"/",
     "HTTP/1.1"},
};

// Compares the parsed parts but not the headers. These are EXPECTs, so one bad row reports all its
// wrong fields together.
void expect_request(const Case& c, const Request& request) {
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;
    EXPECT_EQ(request.version, c.version) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
}

TEST(RequestReader, CompleteRequestsWhole) {
    for (const Case& c : complete_cases) {
        Request request;
        // ASSERT ends the test here, since the fields mean little once the status is wrong.
        ASSERT_EQ(read_request(c.bytes, request), c.status) << c.name;
        expect_request(c, request);
    }
}

TEST(RequestReader, EveryTruncatedPrefixIsPartial) {
    for (const Case& c : complete_cases) {
        // Starts at zero, so no input at all is also partial, and stops one byte short of the
        // complete request.
        for (std::size_t length = 0; length < c.bytes.size(); ++length) {
            Request request;
            EXPECT_EQ(read_request(std::string_view(c.bytes).substr(0, length), request), ReadStatus::partial)
                << c.name << " at " << length;
        }
    }
}

// The reader as the server drives it: the head from all bytes so far, then
// the body fed piece by piece, one byte at a time here; it stops where the
// body ends.
TEST(RequestReader, BodyReadByteByByteStopsWhereItEnds) {
    for (const Case& c : complete_cases) {
        const std::string bytes = c.bytes + "GET / HTTP/1.1\r\n\r\n";  // what follows is not the body's
        Request request;
        std::size_t head_size = 0;
        // read_head is given more than the head and must report where the head ends, because the
        // body is read from that offset.
        ASSERT_EQ(read_head(bytes, request, head_size), ReadStatus::complete) << c.name;
        BodyReader body(request, Limits{});
        std::string content;
        std::size_t consumed = 0;
        ReadStatus status = ReadStatus::partial;
        // A request without a body also passes here once: the reader is offered the first byte of
        // the next request, answers complete and uses none of it.
        for (std::size_t at = head_size; status == ReadStatus::partial && at < bytes.size(); ++at) {
            std::size_t used = 0;
            status = body.read(std::string_view(bytes).substr(at, 1), used, &content);
            // Adds up what the reader says it used, not what it was offered; the difference is how
            // a byte of the next request is left alone.
            consumed += used;
        }
        EXPECT_EQ(status, ReadStatus::complete) << c.name;
        // Only an exact count leaves the second request whole. One byte too many would cut its G,
        // and one too few would leave part of the body in front.
        EXPECT_EQ(bytes.substr(head_size + consumed), "GET / HTTP/1.1\r\n\r\n") << c.name;
        // Only Content-Length framing announces a total to compare with; for the others, content
        // is compared with itself. The reader hands over a text/plain body too, so this also holds
        // for rows whose kept body is empty.
        EXPECT_EQ(content.size(),
                  request.framing == BodyFraming::content_length ? request.content_length : content.size())
            << c.name;
        // For a body of another type c.body is empty although content isn't, so the two can be
        // compared only for forms.
        if (request.has_form_body()) {
            EXPECT_EQ(content, c.body) << c.name;
        }
    }
}

// The head as the server reads it: piece by piece, one byte at a time here,
// then the body, byte by byte too. Returns the status and sets `fed` to how
// many bytes it took to reach it.
ReadStatus read_byte_by_byte(std::string_view bytes, std::size_t& fed) {
    HeadReader head;
    Request request;
    std::size_t head_size = 0;
    ReadStatus status = ReadStatus::partial;
    for (fed = 0; status == ReadStatus::partial && fed < bytes.size(); ++fed) {
        status = head.take(bytes.substr(fed, 1), request, head_size);
    }
    if (status != ReadStatus::complete) return status;
    BodyReader body(request, Limits{});
    std::string content;
    std::size_t none = 0;
    status = body.read({}, none, &content);  // a request without a body ends here
    for (std::size_t at = head_size; status == ReadStatus::partial && at < bytes.size(); ++at, fed = at) {
        std::size_t used = 0;
        status = body.read(bytes.substr(at, 1), used, &content);
    }
    return status;
}

// A function and not a table, because many rows are built from the values in Limits. Rows may stop
// in mid-request: a refusal has to come from what has arrived, without waiting for the rest.
std::vector<Case> refusal_cases() {
    using namespace std::string_literals;
    const Limits limits;
    // As long as the whole line may be, so the method and version around it push the line past the
    // limit.
    const std::string long_target(limits.request_line, 'a');
    std::string many_headers = "GET / HTTP/1.1\r\n";
    // The <= makes one line more than allowed.
    for (std::size_t i = 0; i <= limits.header_lines; ++i) many_headers += "X: y\r\n";
    std::string many_trailers;
    for (std::size_t i = 0; i <= limits.header_lines; ++i) many_trailers += "T: y\r\n";
    // Ends with the blank line, so rows append chunks to it. The form head below lacks that line,
    // so rows can add more headers first.
    const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string form = "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    // The s suffix keeps the bytes after a raw NUL, where a plain literal would end the string. In
    // \0002 the escape takes three octal digits, giving a NUL and then the character 2. The chunks
    // past the body limit add up to 0x8000 + 0x8001 = 65537 bytes, one over, and the second size
    // line alone is enough to refuse them.
    return {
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
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", ReadStatus::body_too_large},
        {"length out of range", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         ReadStatus::body_too_large},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", ReadStatus::bad_request},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", ReadStatus::bad_request},
        {"two lengths that disagree", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         ReadStatus::bad_request},
        {"a list of lengths that disagree", "POST / HTTP/1.1\r\nContent-Length: 2, 1\r\n\r\nab",
         ReadStatus::bad_request},
        {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", ReadStatus::not_implemented},
        {"another coding before chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         ReadStatus::not_implemented},
        {"chunked twice",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         ReadStatus::not_implemented},
        {"empty coding", "POST / HTTP/1.1\r\nTransfer-Encoding: \r\n\r\n", ReadStatus::not_implemented},
        {"chunk size not hexadecimal", chunked + "x\r\n", ReadStatus::bad_request},
        {"chunk size missing", chunked + ";a\r\n", ReadStatus::bad_request},
        {"chunk data without its line end", chunked + "2\r\nabc\r\n0\r\n\r\n", ReadStatus::bad_request},
        {"chunk line with a lone CR", chunked + "2\rab\r\n", ReadStatus::bad_request},
        {"chunk line too long", chunked + "1;" + std::string(limits.chunk_line, 'e') + "\r\n",
         ReadStatus::bad_request},
        {"chunks past the body limit", chunked + "8000\r\n" + std::string(0x8000, 'a') + "\r\n8001\r\n",
         ReadStatus::body_too_large},
        {"chunk size far past the limit", chunked + "ffffffffffffffffffffffff\r\n",
         ReadStatus::body_too_large},
        {"trailer too large", chunked + "0\r\nX: " + std::string(limits.header_block, 't'),
         ReadStatus::headers_too_large},
        {"too many trailer lines", chunked + "0\r\n" + many_trailers, ReadStatus::headers_too_large},
        // Strict framing (RFC 9112).
        {"folded header line", form + "X: a\r\n Content-Length: 5\r\n\r\nab=cd", ReadStatus::bad_request},
        {"folded with a tab", form + "Content-Length: 5\r\nX: a\r\n\tb\r\n\r\nab=cd",
         ReadStatus::bad_request},
        {"blank before the first header", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", ReadStatus::bad_request},
        {"blank between name and colon", "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
         ReadStatus::bad_request},
        {"tab between name and colon", form + "Content-Length\t: 5\r\n\r\nab=cd", ReadStatus::bad_request},
        {"raw NUL in the target", "GET /?vuq=true&linhadig=1\0002 HTTP/1.1\r\n\r\n"s,
         ReadStatus::bad_request},
        {"raw DEL in the target", "GET /?linhadig=\x7F HTTP/1.1\r\n\r\n", ReadStatus::bad_request},
        {"raw control character in the method", "G\x01T / HTTP/1.1\r\n\r\n", ReadStatus::bad_request},
        {"tab-free control character in the version", "GET / HTTP/1.1\x1F\r\n\r\n", ReadStatus::bad_request},
        {"bare CR in the request line", "GET /a\rb HTTP/1.1\r\n\r\n", ReadStatus::bad_request},
        {"CR CR LF ending the request line", "GET / HTTP/1.1\r\r\n\r\n", ReadStatus::bad_request},
        {"raw NUL in a field value", "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, ReadStatus::bad_request},
        {"escape character in a field value", "GET / HTTP/1.1\r\nX: \x1B[2J\r\n\r\n",
         ReadStatus::bad_request},
        {"raw DEL in a field name", "GET / HTTP/1.1\r\nX\x7F: a\r\n\r\n", ReadStatus::bad_request},
        {"bare CR in a field", "GET / HTTP/1.1\r\nX: a\rContent-Length: 5\r\n\r\n", ReadStatus::bad_request},
        {"control character in a line without colon", "GET / HTTP/1.1\r\nnot a header\x02\r\n\r\n",
         ReadStatus::bad_request},
    };
}

// A request line that does not split into method, target and version at
// two single spaces is refused as soon as it has arrived, before its header
// block has come: each of these would be read one way here and another way
// by some other reader, and the first, the raw spaces of a slip's line, would
// give the code cut at its first blank.
TEST(RequestReader, RequestLineNotInThreePartsIsRefusedOnArrival) {
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"raw spaces in the target",
         "GET /?vuq=true&linhadig=23793.38128 60000.000003 00000.000408 1 84340000012345 HTTP/1.1"},
        {"one raw space in the target", "GET /?linhadig=1 2 HTTP/1.1"},
        {"two spaces after the method", "GET  /?linhadig=1 HTTP/1.1"},
        {"two spaces before the version", "GET /?linhadig=1  HTTP/1.1"},
        {"leading space", " GET /?linhadig=1 HTTP/1.1"},
        {"trailing space", "GET /?linhadig=1 HTTP/1.1 "},
        {"tab between target and version", "GET /?linhadig=1\tHTTP/1.1"},
        {"tab inside the target", "GET /?linhadig=1\t2 HTTP/1.1"},
        {"tab after a space", "GET \t/?linhadig=1 HTTP/1.1"},
        {"missing version", "GET /?linhadig=1"},
        {"missing version, trailing space", "GET /?linhadig=1 "},
        {"missing target", "GET  HTTP/1.1"},
        {"extra token", "GET /?linhadig=1 HTTP/1.1 extra"},
        {"space alone", " "},
    };
    for (const auto& c : cases) {
        for (const char* line_end : {"\r\n", "\n"}) {
            const std::string head = c.line + line_end;
            Request request;
            EXPECT_EQ(read_request(head + "Host: x\r\n\r\n", request), ReadStatus::bad_request) << c.name;
            // Refused with the request line alone, the header block still to come.
            std::size_t fed = 0;
            EXPECT_EQ(read_byte_by_byte(head + "Host: x", fed), ReadStatus::bad_request) << c.name;
            EXPECT_EQ(fed, head.size()) << c.name;
        }
    }
}

TEST(RequestReader, RefusalsWhole) {
    for (const Case& c : refusal_cases()) {
        Request request;
        // Only the status is compared; what a refused request leaves in the Request is not relied
        // on.
        EXPECT_EQ(read_request(c.bytes, request), c.status) << c.name;
    }
}

TEST(RequestReader, RefusalsByteByByte) {
    for (const Case& c : refusal_cases()) {
        std::size_t fed = 0;
        // fed is not checked here, as a refusal may come before the last byte.
        EXPECT_EQ(read_byte_by_byte(c.bytes, fed), c.status) << c.name;
    }
    for (const Case& c : complete_cases) {
        std::size_t fed = 0;
        EXPECT_EQ(read_byte_by_byte(c.bytes, fed), ReadStatus::complete) << c.name;
        // Complete must come with the last byte: sooner would leave part of the request unread,
        // and later would keep a client waiting for its answer.
        EXPECT_EQ(fed, c.bytes.size()) << c.name;
    }
}

// A line past its limit is refused at the byte that passes it, whether or
// not its line break has come, and not at a later re-read of the head.
TEST(RequestReader, LongLinesRefusedAsTheyArrive) {
    const Limits limits;
    const struct {
        const char* name;
        std::string bytes;
        ReadStatus status;
        // Counted from the start of the input. A request line is refused at the second byte over
        // its limit, a header block at the first; the 16 is the length of the request line "GET /
        // HTTP/1.1" with its CR LF, which isn't part of the block. Both inputs run far past these
        // points, so a late refusal shows as a larger count.
        std::size_t refused_after;  // bytes
    } cases[] = {
        {"request line of 8 KiB and two bytes, no line break",
         "GET /" + std::string(3 * limits.request_line, 'a'), ReadStatus::uri_too_long,
         limits.request_line + 2},
        {"a header block past its limit, no line break",
         "GET / HTTP/1.1\r\nX: " + std::string(2 * limits.header_block, 'h'), ReadStatus::headers_too_large,
         16 + limits.header_block + 1},
    };
    for (const auto& c : cases) {
        std::size_t fed = 0;
        EXPECT_EQ(read_byte_by_byte(c.bytes, fed), c.status) << c.name;
        EXPECT_EQ(fed, c.refused_after) << c.name;
    }
}

TEST(RequestReader, LimitsAreInclusive) {
    const Limits limits;
    // Reused for each read below, so a new body has to replace the one before and not be added to
    // it.
    Request request;
    // The 14 are "GET " with 4 characters, the slash with 1 and " HTTP/1.1" with 9. The line break
    // isn't counted in the limit.
    const std::string target = "/" + std::string(limits.request_line - 14, 'a');
    const std::string line = "GET " + target + " HTTP/1.1";
    ASSERT_EQ(line.size(), limits.request_line);
    EXPECT_EQ(read_request(line + "\r\n\r\n", request), ReadStatus::complete);
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    EXPECT_EQ(
        read_request("POST / HTTP/1.1\r\n" + form + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'b'),
                     request),
        ReadStatus::complete);
    EXPECT_EQ(request.body.size(), 65536u);
    // Two chunks of 0x8000 = 32768 bytes make exactly 65536. The limit applies to their sum,
    // without the size lines and line breaks.
    EXPECT_EQ(read_request("POST / HTTP/1.1\r\n" + form + "Transfer-Encoding: chunked\r\n\r\n8000\r\n" +
                               std::string(0x8000, 'c') + "\r\n8000\r\n" + std::string(0x8000, 'd') +
                               "\r\n0\r\n\r\n",
                           request),
              ReadStatus::complete);
    EXPECT_EQ(request.body.size(), 65536u);
}

// The flag needs three things together: HTTP/1.1, the value 100-continue in any case, and a body
// still to come. A length of 0 therefore clears it, as there is nothing for the client to hold
// back.
TEST(RequestReader, ExpectContinue) {
    const struct {
        const char* name;
        std::string head;
        bool expects_continue;
    } cases[] = {
        {"with a length", "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n", true},
        {"chunked", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"no body to come", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 ignores it", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
         false},
        {"other expectation", "POST / HTTP/1.1\r\nExpect: something\r\nContent-Length: 3\r\n\r\n", false},
        {"none", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        Request request;
        std::size_t head_size = 0;
        ASSERT_EQ(read_head(c.head, request, head_size), ReadStatus::complete) << c.name;
        // The input ends with the head, so the head size must be all of it, even though a body is
        // announced.
        EXPECT_EQ(head_size, c.head.size()) << c.name;
        EXPECT_EQ(request.expects_continue, c.expects_continue) << c.name;
    }
}

TEST(RequestReader, HeaderLookupIgnoresCase) {
    Request request;
    ASSERT_EQ(read_request("GET / HTTP/1.1\r\ncOnTeNt-TyPe:  text/plain \r\n\r\n", request),
              ReadStatus::complete);
    // ASSERT, because the next line dereferences the pointer. Blanks on both sides of the value
    // are gone by then, and a header that is absent gives a null pointer.
    ASSERT_NE(request.header("Content-Type"), nullptr);
    EXPECT_EQ(*request.header("content-type"), "text/plain");
    EXPECT_EQ(request.header("Host"), nullptr);
}

}  // namespace
}  // namespace quorvin::receiver
