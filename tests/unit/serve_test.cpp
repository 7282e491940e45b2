// The serve path over a connection in memory, on its clock: the limits of
// seconds, the interim answer, the refusal of foreign senders and of what
// only browsers send, the drain and the reading of the head in pieces, each
// in no real time.
#include "receiver/serve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "receiver/scan.h"
#include "tests/support/memory_stream.h"

namespace quorvin::receiver {
namespace {

using test_support::MemoryStream;
using Piece = MemoryStream::Piece;
using std::chrono::milliseconds;

const std::string scan = "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n";
const std::string scan_ok = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK";
const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string form_head =
    "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 19\r\n";
const std::string form_body = "vuq=true&linhadig=3";

std::string refused(std::string_view status) {
    return "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\n\r\n";
}

// A sender's pieces and its close, and when the server is done with it.
struct TimedCase {
    const char* name;
    std::vector<Piece> pieces;
    std::optional<milliseconds> closes_at;
    milliseconds ends_at;
};

// Serves `stream` with the program's own limits, or those given, and a
// handler that answers a scan as the window does and counts its calls.
struct Served {
    int calls = 0;
    ConnectionLimits limits;

    void serve(MemoryStream& stream) {
        serve_connection(stream, limits, [this](const RequestInfo& request, ResponseInfo& response) {
            ++calls;
            if (scanned_code(request.params)) response.content_text = u"OK";
        });
    }
};

// A connection that never sends a whole request is closed without an answer
// when it has been silent for the idle limit (10 s), or when the request
// limit (15 s) is up, whichever comes first.
TEST(ServeLimits, UnfinishedRequestsAreClosedUnansweredAtTheLimit) {
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        milliseconds ends_at;
    } cases[] = {
        {"silent from the start", {}, milliseconds(10'000)},
        {"silent after part of the line", {{milliseconds(3'000), "GET /?vuq"}}, milliseconds(13'000)},
        {"silent after the head of a body", {{milliseconds(0), form_head + "\r\nvuq"}}, milliseconds(10'000)},
        {"a byte every 9 s",
         {{milliseconds(9'000), "G"}, {milliseconds(18'000), "E"}, {milliseconds(27'000), "T"}},
         milliseconds(15'000)},
        {"the body trickling past 15 s",
         {{milliseconds(0), form_head + "\r\n"},
          {milliseconds(8'000), "vuq"},
          {milliseconds(16'000), "=true"}},
         milliseconds(15'000)},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.pieces);
        Served served;
        served.serve(stream);
        EXPECT_EQ(stream.written(), "") << c.name;
        EXPECT_EQ(stream.half_closed_at(), std::nullopt) << c.name;
        EXPECT_EQ(stream.elapsed(), c.ends_at) << c.name;
        EXPECT_EQ(served.calls, 0) << c.name;
    }
}

// Just within either limit, the request is served.
TEST(ServeLimits, RequestsJustWithinTheLimitsAreServed) {
    const struct {
        const char* name;
        std::vector<Piece> pieces;
    } cases[] = {
        {"first byte at 10 s", {{milliseconds(10'000), scan}}},
        {"pieces 9.9 s apart, whole at 15 s",
         {{milliseconds(5'100), "GET /?vuq=true&linhadig=1"}, {milliseconds(15'000), " HTTP/1.1\r\n\r\n"}}},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.pieces, milliseconds(20'000));
        Served served;
        served.serve(stream);
        EXPECT_EQ(stream.written(), scan_ok) << c.name;
        EXPECT_EQ(served.calls, 1) << c.name;
    }
}

// "Expect: 100-continue" (RFC 9110 section 10.1.1): the interim answer goes
// out only when the body has not come with the head, before the body is
// read; a body that could never be taken is refused at once instead, and a
// foreign sender gets only its 403.
TEST(ServeContinue, InterimAnswerComesBeforeTheBodyOnlyWhenItIsAwaited) {
    const std::string expect = form_head + "Expect: 100-continue\r\n\r\n";
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        std::optional<std::uint32_t> peer;
        std::string written;
    } cases[] = {
        {"head alone",
         {{milliseconds(0), expect}, {milliseconds(50), form_body}},
         0x7F000001,
         interim + scan_ok},
        {"head and body together", {{milliseconds(0), expect + form_body}}, 0x7F000001, scan_ok},
        {"HTTP/1.0",
         {{milliseconds(0),
           "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 19\r\nExpect: 100-continue\r\n\r\n"},
          {milliseconds(50), form_body}},
         0x7F000001,
         scan_ok},
        {"body too large",
         {{milliseconds(0), "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 65537\r\n\r\n"}},
         0x7F000001,
         refused("413 Content Too Large")},
        {"foreign sender", {{milliseconds(0), expect}}, 0xCB007109, refused("403 Forbidden")},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.pieces, milliseconds(100), c.peer);
        Served served;
        served.serve(stream);
        EXPECT_EQ(stream.written(), c.written) << c.name;
        if (c.written.starts_with(interim)) {
            ASSERT_FALSE(stream.writes().empty()) << c.name;
            EXPECT_EQ(stream.writes().front().pieces_read, 1u) << c.name << ": interim after the body";
        }
    }
}

// Senders outside the local network are refused once the head is read,
// whatever they ask, without the handler.
TEST(ServeSenders, ForeignSendersGet403AndNeverReachTheHandler) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> peer;
        bool served;
    } cases[] = {
        {"loopback", 0x7F000001, true},
        {"private range", 0xC0A80105, true},
        {"shared address space", 0x64400001, true},
        {"TEST-NET-3", 0xCB007109, false},
        {"TEST-NET-2", 0xC6336407, false},
        {"unknown peer", std::nullopt, false},
    };
    for (const auto& c : cases) {
        for (const std::string& request : {scan, form_head + "\r\n" + form_body}) {
            MemoryStream stream({{milliseconds(0), request}}, milliseconds(10), c.peer);
            Served served;
            served.serve(stream);
            EXPECT_EQ(stream.written(), c.served ? scan_ok : refused("403 Forbidden")) << c.name;
            EXPECT_EQ(served.calls, c.served ? 1 : 0) << c.name;
        }
    }
}

// A request line that is not method, target and version at single spaces
// gets its 400 as soon as the line has come, its header block still to come,
// and reaches no handler; what stays lenient is served. The slip's line with
// raw spaces would otherwise be taken as a code cut at its first blank.
TEST(ServeFraming, RequestLineNotInThreePartsGets400AndTheLenientAreServed) {
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        std::string answer;
        milliseconds half_closed_at;
    } cases[] = {
        {"raw spaces in the code, the headers a second later",
         {{milliseconds(0), "GET /?vuq=true&linhadig=23793.38128 60000.000003 HTTP/1.1\r\n"},
          {milliseconds(1'000), "Host: x\r\n\r\n"}},
         refused("400 Bad Request"),
         milliseconds(0)},
        {"missing version",
         {{milliseconds(0), "GET /?vuq=true&linhadig=1\r\n"}, {milliseconds(1'000), "\r\n"}},
         refused("400 Bad Request"),
         milliseconds(0)},
        {"no Host, an odd version, a header line without a colon",
         {{milliseconds(0), "GET /?vuq=true&linhadig=1 HTTP/7\r\nnot a header\r\n"},
          {milliseconds(1'000), "\r\n"}},
         scan_ok,
         milliseconds(1'000)},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.pieces, milliseconds(1'500));
        Served served;
        served.serve(stream);
        EXPECT_EQ(stream.written(), c.answer) << c.name;
        EXPECT_EQ(stream.half_closed_at(), c.half_closed_at) << c.name;
        EXPECT_EQ(served.calls, c.answer == scan_ok ? 1 : 0) << c.name;
    }
}

// What only a browser sends, whatever its value, is refused like a foreign
// sender, for every method and before a body is waited for (the POST's
// body never comes): a scan from a web page, a prefetch or prerender, a
// link opened from another program, a WebSocket.
TEST(ServeBrowsers, WhatOnlyBrowsersSendGets403AndNeverReachesTheHandler) {
    const struct {
        const char* header;
        std::vector<std::string> values;
    } browser_only[] = {
        {"Sec-Fetch-Site", {"none", "same-origin", "same-site", "cross-site", "", "None"}},
        {"Sec-Fetch-Mode", {"navigate", "no-cors", "websocket", "cors"}},
        {"Sec-Fetch-Dest", {"document", "image", "empty", "iframe"}},
        {"Sec-Fetch-User", {"?1", "?0"}},
        {"Sec-Purpose", {"prefetch", "prefetch;prerender", "prefetch;anonymous-client-ip"}},
        {"Purpose", {"prefetch", "prerender"}},
        {"Origin", {"null", "http://127.0.0.2:8000", "http://127.0.0.1:8098", "https://203.0.113.9"}},
        {"Upgrade", {"websocket", "h2c", ""}},
    };
    const std::string heads[] = {
        "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n",
        "HEAD /?vuq=true&linhadig=1 HTTP/1.1\r\n",
        form_head,
        "OPTIONS / HTTP/1.1\r\n",
    };
    for (const auto& c : browser_only) {
        for (const std::string& value : c.values) {
            for (const std::string& head : heads) {
                const std::string request =
                    head + "Host: 127.0.0.1:8098\r\n" + c.header + ": " + value + "\r\n\r\n";
                MemoryStream stream({{milliseconds(0), request}}, milliseconds(10), 0x7F000001);
                Served served;
                served.serve(stream);
                EXPECT_EQ(stream.written(), refused("403 Forbidden")) << request;
                EXPECT_EQ(served.calls, 0) << request;
            }
        }
    }
}

// A request is served by the name it was sent to: none, an address, or the
// PC's own name ("recepcao-pc" here); what a phone's browser sends to the
// PC's address is served too. Any other name is refused as a page's DNS
// could have pointed it at the PC, and so is a foreign sender, whatever it
// sends.
TEST(ServeBrowsers, ServedByTheNameItWasSentTo) {
    const std::uint32_t lan = 0xC0A80105, foreign = 0xCB007109;
    const std::string scan_head = "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n";
    const std::string forbidden = refused("403 Forbidden");
    const struct {
        const char* name;
        std::string request;
        std::uint32_t peer;
        std::string answer;
    } cases[] = {
        {"no Host (HTTP/1.0)", "GET /?vuq=true&linhadig=1 HTTP/1.0\r\n\r\n", lan, scan_ok},
        {"the PC's address", scan_head + "Host: 192.168.1.10:8098\r\n\r\n", lan, scan_ok},
        {"loopback", scan_head + "Host: 127.0.0.1\r\n\r\n", lan, scan_ok},
        {"IPv6 loopback", scan_head + "Host: [::1]:8098\r\n\r\n", lan, scan_ok},
        {"localhost", scan_head + "Host: LOCALHOST:8098\r\n\r\n", lan, scan_ok},
        {"the PC's name", scan_head + "Host: recepcao-pc:8098\r\n\r\n", lan, scan_ok},
        {"the PC's name with a domain", scan_head + "host: RECEPCAO-PC.home\r\n\r\n", lan, scan_ok},
        {"a phone's browser on the PC's address",
         scan_head + "Host: 192.168.1.10:8098\r\nConnection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\n"
                     "User-Agent: Mozilla/5.0 (Linux; Android 14; K) AppleWebKit/537.36 (KHTML, like Gecko) "
                     "Chrome/130.0.0.0 Mobile Safari/537.36\r\n"
                     "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n"
                     "Accept-Language: pt-BR,pt;q=0.9\r\n\r\n",
         lan, scan_ok},
        {"that phone's icon request",
         "GET /favicon.ico HTTP/1.1\r\nHost: 192.168.1.10:8098\r\nReferer: "
         "http://192.168.1.10:8098/?vuq=true&linhadig=1\r\n\r\n",
         lan, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
        {"a header only browsers send, its name in lower case", scan_head + "sec-purpose: prefetch\r\n\r\n",
         lan, forbidden},
        {"a header only browsers send, in capitals", scan_head + "ORIGIN: null\r\n\r\n", lan, forbidden},
        {"a name that is not the PC's", scan_head + "Host: rebind.example:8098\r\n\r\n", lan, forbidden},
        {"another name beginning with the PC's", scan_head + "Host: recepcao-pc2\r\n\r\n", lan, forbidden},
        {"a name that is not the PC's, on a POST whose body never comes",
         form_head + "Host: rebind.example\r\n\r\n", lan, forbidden},
        {"two Hosts", scan_head + "Host: 127.0.0.1\r\nHost: rebind.example\r\n\r\n", lan, forbidden},
        {"the PC's address, sender on another network", scan_head + "Host: 192.168.1.10\r\n\r\n", foreign,
         forbidden},
    };
    for (const auto& c : cases) {
        MemoryStream stream({{milliseconds(0), c.request}}, milliseconds(10), c.peer);
        Served served;
        served.limits.own_host_names = {"recepcao-pc"};
        served.serve(stream);
        EXPECT_EQ(stream.written(), c.answer) << c.name;
        EXPECT_EQ(served.calls, c.answer == forbidden ? 0 : 1) << c.name;
    }
}

// After the answer the server half-closes at once and reads on until the
// sender closes, a second passes with nothing, or 10 s pass in all.
TEST(ServeDrain, DrainEndsAtTheSendersCloseAtQuietOrAtTheLimit) {
    std::vector<Piece> steady = {{milliseconds(0), scan}};
    for (int at = 900; at < 30'000; at += 900) steady.push_back({milliseconds(at), "x"});
    const TimedCase cases[] = {
        {"sender closes", {{milliseconds(0), scan}}, milliseconds(300), milliseconds(300)},
        {"sender sends more, then closes",
         {{milliseconds(0), scan}, {milliseconds(200), "\r\n"}},
         milliseconds(700),
         milliseconds(700)},
        {"sender goes quiet",
         {{milliseconds(0), scan}, {milliseconds(400), "x"}},
         std::nullopt,
         milliseconds(1'400)},
        {"sender never stops", steady, std::nullopt, milliseconds(10'000)},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.pieces, c.closes_at);
        Served served;
        served.serve(stream);
        EXPECT_EQ(stream.written(), scan_ok) << c.name;
        EXPECT_EQ(stream.half_closed_at(), milliseconds(0)) << c.name;
        EXPECT_EQ(stream.elapsed(), c.ends_at) << c.name;
    }
}

// A refusal is drained like a 200; a request closed without an answer is
// neither half-closed nor drained.
TEST(ServeDrain, RefusalsAreDrainedAndUnansweredRequestsAreNot) {
    MemoryStream refused_stream({{milliseconds(0), "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"},
                                 {milliseconds(500), "more"}});
    Served served;
    served.serve(refused_stream);
    EXPECT_EQ(refused_stream.written(), refused("414 URI Too Long"));
    EXPECT_EQ(refused_stream.half_closed_at(), milliseconds(0));
    EXPECT_EQ(refused_stream.elapsed(), milliseconds(1'500));

    MemoryStream garbage({{milliseconds(0), "GARBAGE\r\n\r\n"}, {milliseconds(500), "more"}});
    served.serve(garbage);
    EXPECT_EQ(garbage.written(), "");
    EXPECT_EQ(garbage.half_closed_at(), std::nullopt);
    EXPECT_EQ(garbage.pieces_read(), 1u);
}

// A long form body reaches the handler whole and unchanged however it is
// cut, including bytes after it in its last piece, which are drained; one
// whose sender stops sending before its end is closed unanswered.
TEST(ServeBody, LongBodyReachesTheHandlerWholeHoweverItIsCut) {
    std::string text;
    Text expected;
    for (int i = 0; text.size() < 60'000; ++i) {
        text += "word" + std::to_string(i) + (i % 7 == 0 ? "%2C+" : "+");
        expected += u"word" + Text(from_latin1(std::to_string(i))) + (i % 7 == 0 ? u", " : u" ");
    }
    const std::string body = "vuq=true&linhadig=3&texto=" + text;
    const std::string head =
        "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    const std::string request = head + body;
    const struct {
        const char* name;
        std::vector<std::size_t> cuts;  // where the pieces end, in the request
        bool whole;                     // all of it is sent
    } cases[] = {
        {"in one piece", {}, true},
        {"head alone first", {head.size()}, true},
        {"head and some of the body, then the rest in odd pieces",
         {head.size() + 1'000, 20'001, 20'002, 45'000},
         true},
        {"the last piece a byte", {request.size() - 1}, true},
        {"its last byte never comes", {request.size() - 1}, false},
    };
    for (const auto& c : cases) {
        std::vector<Piece> pieces;
        std::size_t from = 0;
        for (const std::size_t cut : c.cuts) {
            pieces.push_back({milliseconds(pieces.size()), request.substr(from, cut - from)});
            from = cut;
        }
        pieces.push_back({milliseconds(pieces.size()), request.substr(from) + (c.whole ? "after" : "")});
        if (!c.whole) pieces.back().bytes.pop_back();
        MemoryStream stream(pieces, milliseconds(100));
        std::vector<Text> received;
        serve_connection(stream, {}, [&](const RequestInfo& info, ResponseInfo& response) {
            received = info.params.texts();
            response.content_text = u"OK";
        });
        if (!c.whole) {
            EXPECT_TRUE(received.empty()) << c.name;
            EXPECT_EQ(stream.written(), "") << c.name;
            continue;
        }
        EXPECT_EQ(received, (std::vector<Text>{u"vuq=true", u"linhadig=3", u"texto=" + expected})) << c.name;
        EXPECT_EQ(stream.written(), scan_ok) << c.name;
        EXPECT_EQ(stream.pieces_read(), pieces.size())
            << c.name << ": the bytes after the body were not drained";
    }
}

// However a request is cut into pieces, it is answered as when it arrives
// whole, though its head is parsed again only at some of them.
TEST(ServeHead, EveryCutGivesTheAnswerOfTheWholeRequest) {
    const std::string requests[] = {
        scan,
        "GET /?vuq=true&linhadig=2 HTTP/1.1\nHost: localhost:8098\n\n",
        form_head + "\r\n" + form_body,
        "POST /?linhadig=5 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Transfer-Encoding: chunked\r\n\r\n3\r\nvuq\r\n5\r\n=true\r\n0\r\n\r\n",
        "PUT / HTTP/1.1\r\n\r\n",
        "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX: " + std::string(17000, 'h') + "\r\n\r\n",
    };
    for (const std::string& request : requests) {
        MemoryStream whole({{milliseconds(0), request}}, milliseconds(1));
        Served served;
        served.serve(whole);
        ASSERT_FALSE(whole.written().empty()) << request.substr(0, 40);
        // Two pieces at every cut of the first 200 bytes, and byte by byte.
        for (std::size_t cut = 1; cut < std::min<std::size_t>(request.size(), 200); ++cut) {
            MemoryStream two(
                {{milliseconds(0), request.substr(0, cut)}, {milliseconds(1), request.substr(cut)}},
                milliseconds(2));
            served.serve(two);
            EXPECT_EQ(two.written(), whole.written()) << request.substr(0, 40) << " cut at " << cut;
        }
        std::vector<Piece> bytes;
        for (const char byte : request) bytes.push_back({milliseconds(0), std::string(1, byte)});
        MemoryStream trickle(bytes, milliseconds(1));
        served.serve(trickle);
        EXPECT_EQ(trickle.written(), whole.written()) << request.substr(0, 40) << " byte by byte";
    }
}

// A line that never ends is refused as soon as it makes the request line or
// the header block longer than its limit, not when its sender goes quiet.
TEST(ServeHead, EndlessLineIsRefusedOnceOverItsLimit) {
    const Limits limits;
    const std::string header_start = "GET / HTTP/1.1\r\nX: ";
    const struct {
        const char* name;
        std::string start;
        std::size_t most;  // the head's size that is still not refused
        std::string answer;
    } cases[] = {
        {"request line", "GET /", limits.request_line + 1, refused("414 URI Too Long")},
        {"header line", header_start, 16 + limits.header_block,
         refused("431 Request Header Fields Too Large")},
    };
    for (const auto& c : cases) {
        std::vector<Piece> pieces = {{milliseconds(0), c.start}};
        for (int i = 1; i <= 400; ++i) pieces.push_back({milliseconds(i), std::string(100, 'a')});
        MemoryStream stream(pieces);
        Served served;
        served.serve(stream);
        EXPECT_EQ(stream.written(), c.answer) << c.name;
        // The first piece that takes the head past `most`.
        const std::size_t pieces_for_refusal = 1 + (c.most - c.start.size()) / 100 + 1;
        ASSERT_FALSE(stream.writes().empty()) << c.name;
        EXPECT_EQ(stream.writes().front().pieces_read, pieces_for_refusal) << c.name;
        EXPECT_EQ(stream.writes().front().at, milliseconds(pieces_for_refusal - 1)) << c.name;
    }
}

// A handler's failure is answered 500 with its message, and so is a failure
// to hand the work over; work that is not run (the server stopping) leaves
// the connection unanswered.
TEST(ServeHandler, FailureBecomes500AndNoAnswerClosesUnanswered) {
    const std::string refused_clipboard =
        "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 36\r\n\r\n"
        "Cannot open clipboard: Acesso negado";
    MemoryStream failing({{milliseconds(0), scan}}, milliseconds(1));
    serve_connection(failing, {}, [](const RequestInfo&, ResponseInfo&) {
        throw Error("TestError", u"Cannot open clipboard: Acesso negado");
    });
    EXPECT_EQ(failing.written(), refused_clipboard);

    MemoryStream not_handed_over({{milliseconds(0), scan}}, milliseconds(1));
    serve_connection(
        not_handed_over, {}, [](const RequestInfo&, ResponseInfo&) {},
        [](const HandlerWork&) -> bool {
            throw Error("TestError", u"Cannot open clipboard: Acesso negado");
        });
    EXPECT_EQ(not_handed_over.written(), refused_clipboard);

    MemoryStream stopping({{milliseconds(0), scan}}, milliseconds(1));
    serve_connection(
        stopping, {}, [](const RequestInfo&, ResponseInfo&) { ADD_FAILURE() << "handled while stopping"; },
        [](const HandlerWork&) { return false; });
    EXPECT_EQ(stopping.written(), "");
    EXPECT_EQ(stopping.half_closed_at(), std::nullopt);
}

// The handler's answer is written and the sending side closed by the work
// that runs the handler, on the handler's thread: by the time that work
// returns, the sender has all of its answer, a failure's included. That
// work never waits for room: what the connection does not take at once is
// written afterwards by the connection's thread, which then half-closes.
// With other work waiting behind it, the work writes nothing, and the
// connection's thread writes all of the answer.
TEST(ServeHandler, AnswerIsSentWhereTheHandlerRuns) {
    const std::string failed =
        "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 6\r\n\r\nfalhou";
    const CommandHandler ok = [](const RequestInfo&, ResponseInfo& response) {
        response.content_text = u"OK";
    };
    const CommandHandler failing = [](const RequestInfo&, ResponseInfo&) {
        throw Error("TestError", u"falhou");
    };
    const struct {
        const char* name;
        CommandHandler handler;
        std::size_t room;  // what the connection takes at once
        bool others_waiting;
        std::string answer;
        std::size_t by_work;  // how much of it the work writes
    } cases[] = {
        {"a scan", ok, SIZE_MAX, false, scan_ok, scan_ok.size()},
        {"a failure", failing, SIZE_MAX, false, failed, failed.size()},
        {"a scan, room for 10 bytes", ok, 10, false, scan_ok, 10},
        {"a failure, no room", failing, 0, false, failed, 0},
        {"a scan, others waiting", ok, SIZE_MAX, true, scan_ok, 0},
        {"a failure, others waiting", failing, SIZE_MAX, true, failed, 0},
    };
    for (const auto& c : cases) {
        MemoryStream stream({{milliseconds(0), scan}}, milliseconds(1));
        stream.set_room(c.room);
        std::string written_by_work;
        bool half_closed_by_work = false;
        serve_connection(stream, {}, c.handler, [&](const HandlerWork& work) {
            work(c.others_waiting);
            written_by_work = stream.written();
            half_closed_by_work = stream.half_closed_at().has_value();
            return true;
        });
        EXPECT_EQ(written_by_work, c.answer.substr(0, c.by_work)) << c.name;
        EXPECT_EQ(half_closed_by_work, c.by_work == c.answer.size()) << c.name;
        EXPECT_EQ(stream.written(), c.answer) << c.name;
        EXPECT_TRUE(stream.half_closed_at().has_value()) << c.name;
    }
}

// A sender outside the local network is refused by its address before it
// sends a byte, and drained for a second at most, however it behaves.
TEST(ServeSenders, ForeignSenderIsRefusedAtOnceAndDrainedASecondAtMost) {
    std::vector<Piece> steady;
    for (int at = 0; at < 5'000; at += 100) steady.push_back({milliseconds(at), "x"});
    const TimedCase cases[] = {
        {"silent", {}, std::nullopt, milliseconds(1'000)},
        {"silent, then closes", {}, milliseconds(300), milliseconds(300)},
        {"a scan, then closes", {{milliseconds(20), scan}}, milliseconds(40), milliseconds(40)},
        {"a head at 9 s", {{milliseconds(9'000), form_head}}, std::nullopt, milliseconds(1'000)},
        {"sends all the time", steady, std::nullopt, milliseconds(1'000)},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.pieces, c.closes_at, 0xC6336407);
        Served served;
        served.serve(stream);
        EXPECT_EQ(stream.written(), refused("403 Forbidden")) << c.name;
        ASSERT_EQ(stream.writes().size(), 1u) << c.name;
        EXPECT_EQ(stream.writes().front().at, milliseconds(0)) << c.name;
        EXPECT_EQ(stream.half_closed_at(), milliseconds(0)) << c.name;
        EXPECT_EQ(stream.elapsed(), c.ends_at) << c.name;
        EXPECT_EQ(served.calls, 0) << c.name;
    }
}

}  // namespace
}  // namespace quorvin::receiver
