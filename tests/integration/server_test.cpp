#include <gtest/gtest.h>

#include <future>

#include "tests/support/server_fixture.h"

namespace quorvin::receiver {
namespace {

TEST_F(ServerTest, ScanIsAnsweredOkWithItsParameters) {
    EXPECT_EQ(exchange(port(),
                       "GET /a/b/c?vuq=true&linhadig=23790+50%2B4%uFFFD HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              scan_ok);
    ASSERT_EQ(calls(), 1u);
    EXPECT_EQ(seen[0], (std::vector<Text>{u"vuq=true", u"linhadig=23790 50+4\uFFFD"}));
}

TEST_F(ServerTest, Methods) {
    const struct {
        const char* method;
        bool reaches_handler;
        std::string answer;
    } cases[] = {
        {"GET", true, scan_ok},
        {"get", true, scan_ok},
        {"POST", true, scan_ok},
        {"HeAd", true, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n"},
        {"PUT", false, empty_ok},
        {"DELETE", false, empty_ok},
        {"OPTIONS", false, empty_ok},
        {"TRACE", false, empty_ok},
        {"BREW", false, empty_ok},
    };
    for (const auto& c : cases) {
        const std::size_t before = calls();
        EXPECT_EQ(exchange(port(), std::string(c.method) + " /?vuq=true&linhadig=7 HTTP/1.0\r\n\r\n"),
                  c.answer)
            << c.method;
        EXPECT_EQ(calls() - before, c.reaches_handler ? 1u : 0u) << c.method;
    }
}

TEST_F(ServerTest, RequestsThatAreNotScansGetNoBody) {
    const char* requests[] = {
        "GET /favicon.ico HTTP/1.1\r\n\r\n",
        "GET /?vuq=TRUE&linhadig=1 HTTP/1.1\r\n\r\n",
        "GET /?linhadig=1&vuq=true HTTP/1.1\r\n\r\n",
        "HEAD /?linhadig=1 HTTP/1.1\r\n\r\n",
    };
    for (const char* request : requests) EXPECT_EQ(exchange(port(), request), empty_ok) << request;
    EXPECT_EQ(calls(), 4u);
}

TEST_F(ServerTest, FormBodyComesBeforeTheQuery) {
    const std::string body = "vuq=true";
    EXPECT_EQ(exchange(port(),
                       "POST /?linhadig=55 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 8\r\n\r\n" +
                           body),
              scan_ok);
    ASSERT_EQ(calls(), 1u);
    EXPECT_EQ(seen[0], (std::vector<Text>{u"vuq=true", u"linhadig=55"}));
}

TEST_F(ServerTest, BodyArrivingInPiecesIsWaitedFor) {
    platform::net::Socket socket = test_support::connect_to_loopback(port());
    ASSERT_TRUE(
        socket.write_all("POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 19\r\n\r\nvuq=true&"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(socket.write_all("linhadig=1"));
    std::string answer;
    char buffer[256];
    for (std::ptrdiff_t count; (count = socket.read(buffer, sizeof buffer, 20'000)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(answer, scan_ok);
}

TEST_F(ServerTest, RequestLineWithoutSpaceGetsNoAnswer) {
    EXPECT_EQ(exchange(port(), "\r\n"), "");
    EXPECT_EQ(exchange(port(), "GARBAGE\r\n\r\n"), "");
    EXPECT_EQ(calls(), 0u);
}

TEST_F(ServerTest, LimitsAreAnsweredAndClosed) {
    const struct {
        const char* name;
        std::string request;
        std::string answer;
    } cases[] = {
        {"request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\n\r\n"},
        {"header block", "GET / HTTP/1.1\r\nX: " + std::string(17000, 'h') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n"},
        // Refused as they pass the limit: the sender still waits for its
        // answer, with no line break sent.
        {"request line still arriving", "GET /" + std::string(9000, 'a'),
         "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\n\r\n"},
        {"header block still arriving", "GET / HTTP/1.1\r\nX: " + std::string(17000, 'h'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n"},
        {"body", "POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n",
         "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange(port(), c.request), c.answer) << c.name;
    EXPECT_EQ(calls(), 0u);
}

std::string refusal(std::string_view status) {
    return "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\n\r\n";
}

const std::string form_type = "Content-Type: application/x-www-form-urlencoded\r\n";

// The server as the program sets it up, with the PC's name.
class NamedServerTest : public ServerTest {
    void configure() override { server.settings.limits.own_host_names = {"recepcao-pc"}; }
};

// The real server applies the verdict on headers (serve_test.cpp has the
// table): a browser's request to loopback is refused, whatever it says of
// its page, and so is one sent to a name that is not the PC's; the PC's own
// name is served. Framing that readers could take two ways is refused too.
TEST_F(NamedServerTest, BrowserRequestsOtherNamesAndAmbiguousFramingAreRefused) {
    const std::string scan = "GET /?vuq=true&linhadig=7 HTTP/1.1\r\n";
    const struct {
        const char* name;
        std::string request;
        std::string answer;
        bool reaches_handler;
    } cases[] = {
        {"a link opened from another program", scan + "Sec-Fetch-Site: none\r\n\r\n",
         refusal("403 Forbidden"), false},
        {"the PC's name", scan + "Host: RECEPCAO-PC.lan:8098\r\n\r\n", scan_ok, true},
        {"a name that is not the PC's", scan + "Host: rebind.example:8098\r\n\r\n", refusal("403 Forbidden"),
         false},
        {"folded header", scan + "X: a\r\n Sec-Fetch-Site: cross-site\r\n\r\n", refusal("400 Bad Request"),
         false},
        {"blank before the colon", scan + "Sec-Fetch-Site : cross-site\r\n\r\n", refusal("400 Bad Request"),
         false},
        {"raw NUL in the code", std::string("GET /?vuq=true&linhadig=7\0 HTTP/1.1\r\n\r\n", 39),
         refusal("400 Bad Request"), false},
    };
    for (const auto& c : cases) {
        const std::size_t before = calls();
        EXPECT_EQ(exchange(port(), c.request), c.answer) << c.name;
        EXPECT_EQ(calls() - before, c.reaches_handler ? 1u : 0u) << c.name;
    }
}

// A chunked form body scans like a Content-Length one; framing that cannot be
// trusted, or a coding the server does not know, is refused.
TEST_F(ServerTest, BodyFraming) {
    const struct {
        const char* name;
        std::string request;
        std::string answer;
        std::vector<Text> params = {};  // of the handler's one call, when it runs
    } cases[] = {
        {"chunked form body",
         "POST /?linhadig=5 HTTP/1.1\r\n" + form_type +
             "Transfer-Encoding: chunked\r\n\r\n3\r\nvuq\r\n5;ext=1\r\n=true\r\n0\r\nX-Trailer: y\r\n\r\n",
         scan_ok,
         {u"vuq=true", u"linhadig=5"}},
        {"lengths that disagree",
         "POST /?vuq=true&linhadig=1 HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         refusal("400 Bad Request")},
        {"another transfer coding",
         "POST /?vuq=true&linhadig=1 HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxx",
         refusal("501 Not Implemented")},
        {"broken chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
         refusal("400 Bad Request")},
        {"chunks past the body limit",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n" + std::string(100, 'a'),
         refusal("413 Content Too Large")},
    };
    for (const auto& c : cases) {
        const std::size_t before = calls();
        EXPECT_EQ(exchange(port(), c.request), c.answer) << c.name;
        ASSERT_EQ(calls() - before, c.params.empty() ? 0u : 1u) << c.name;
        if (!c.params.empty()) {
            EXPECT_EQ(seen.back(), c.params) << c.name;
        }
    }
}

// "Expect: 100-continue": the sender holds its body back until told to go
// on; one that could never be taken is refused at once instead.
TEST_F(ServerTest, ExpectContinue) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    platform::net::Socket socket = test_support::connect_to_loopback(port());
    ASSERT_TRUE(socket.write_all("POST / HTTP/1.1\r\nExpect: 100-continue\r\n" + form_type +
                                 "Content-Length: 19\r\n\r\n"));
    std::string answer;
    char buffer[256];
    while (answer.size() < interim.size()) {
        const std::ptrdiff_t count = socket.read(buffer, sizeof buffer, 20'000);
        ASSERT_GT(count, 0) << "no interim answer, only: " << answer;
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(answer, interim);
    ASSERT_TRUE(socket.write_all("vuq=true&linhadig=3"));
    const Ending ending = wait_for_end(socket, 20'000);
    EXPECT_EQ(ending.bytes, scan_ok);
    EXPECT_TRUE(ending.closed);

    platform::net::Socket too_large = test_support::connect_to_loopback(port());
    ASSERT_TRUE(
        too_large.write_all("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 65537\r\n\r\n"));
    const Ending refused = wait_for_end(too_large, 20'000);
    EXPECT_EQ(refused.bytes, refusal("413 Content Too Large"));
    EXPECT_TRUE(refused.closed);
}

// A sender that goes on sending after its answer was written (as one that
// writes its whole body before it reads does) still reads the answer, then a
// clean end of the stream, never a reset.
TEST_F(ServerTest, AnswersArriveWhileTheSenderKeepsSending) {
    const struct {
        const char* name;
        std::string head;
        std::string rest;
        std::string answer;
    } cases[] = {
        {"413, then the body", "POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n",
         std::string(2'000'000, 'b'), refusal("413 Content Too Large")},
        {"414, then more of the line", "GET /", std::string(2'000'000, 'a'), refusal("414 URI Too Long")},
        {"431, then more headers", "GET / HTTP/1.1\r\n", std::string(2'000'000, 'h'),
         refusal("431 Request Header Fields Too Large")},
        {"200, then a line break", "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n", "\r\n", scan_ok},
    };
    for (const auto& c : cases) {
        platform::net::Socket socket = test_support::connect_to_loopback(port());
        ASSERT_TRUE(socket.valid()) << c.name;
        std::thread sender([&] {
            if (socket.write_all(c.head)) socket.write_all(c.rest);
        });
        const Ending ending = wait_for_end(socket, 20'000);
        sender.join();
        EXPECT_EQ(ending.bytes, c.answer) << c.name;
        EXPECT_TRUE(ending.closed) << c.name << ": reset, or no end";
    }
}

TEST_F(ServerTest, HandlerFailureBecomes500) {
    fail_with = u"Cannot open clipboard: Acesso negado";
    EXPECT_EQ(exchange(port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 36\r\n\r\n"
              "Cannot open clipboard: Acesso negado");
    EXPECT_EQ(exchange(port(), "HEAD /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 36\r\n\r\n");
}

TEST_F(ServerTest, ManySendersAtOnce) {
    constexpr int senders = 64, each = 10;
    std::vector<std::future<int>> results;
    for (int s = 0; s < senders; ++s) {
        results.push_back(std::async(std::launch::async, [this, s] {
            int ok = 0;
            for (int i = 0; i < each; ++i) {
                const std::string code = std::to_string(s * 1000 + i);
                ok += exchange(port(), "GET /?vuq=true&linhadig=" + code + " HTTP/1.1\r\n\r\n") == scan_ok;
            }
            return ok;
        }));
    }
    int ok = 0;
    for (auto& result : results) ok += result.get();
    EXPECT_EQ(ok, senders * each);
    EXPECT_EQ(calls(), static_cast<std::size_t>(senders * each));
}

TEST_F(ServerTest, TakenPortFailsToBind) {
    HttpServer second;
    second.settings.DefaultPort = port();
    try {
        second.set_active(true);
        FAIL() << "bound a taken port";
    } catch (const Error& failure) {
        EXPECT_EQ(failure.message(), u"Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(second.active());
    EXPECT_EQ(exchange(port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"), scan_ok);
}

// The server closes every connection itself, so each served scan leaves a
// closed connection on the port for a while; a restart must still bind it.
TEST_F(ServerTest, RestartRightAfterServingBindsTheSamePort) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(exchange(port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"), scan_ok);
    }
    const std::uint16_t used = port();
    server.set_active(false);
    HttpServer again;
    again.settings.DefaultPort = used;
    EXPECT_NO_THROW(again.set_active(true));
    EXPECT_TRUE(again.active());
    again.set_active(false);
}

// Stopped, then started again, the same server serves as before; a start
// that fails leaves it inactive, and it can still be started afterwards.
TEST_F(ServerTest, StartsAgainAfterStopAndAfterAFailedStart) {
    server.set_active(false);
    server.set_active(true);
    EXPECT_EQ(exchange(port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"), scan_ok);

    HttpServer second;
    second.settings.DefaultPort = port();
    EXPECT_THROW(second.set_active(true), Error);
    EXPECT_FALSE(second.active());
    second.settings.DefaultPort = 0;
    second.set_active(true);
    EXPECT_TRUE(second.active());
    EXPECT_NE(second.port(), 0);
}

class LongDrainServerTest : public ServerTest {
    void configure() override {
        server.settings.limits.drain_quiet_ms = 120'000;
        server.settings.limits.drain_limit_ms = 120'000;
    }
};

// A sender that neither sends nor closes after its answer holds the drain;
// stopping the server ends it at once.
TEST_F(LongDrainServerTest, StopEndsEveryDrainAtOnce) {
    std::vector<platform::net::Socket> senders;
    for (int i = 0; i < 8; ++i) {
        senders.push_back(test_support::connect_to_loopback(port()));
        ASSERT_TRUE(senders.back().write_all("GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"));
        const Ending ending = wait_for_end(senders.back(), 20'000);
        EXPECT_EQ(ending.bytes, scan_ok);
        EXPECT_TRUE(ending.closed);  // the half-close
    }
    auto stopping = std::async(std::launch::async, [&] { server.set_active(false); });
    // Bounded: far more than a stop takes, far less than the drain would.
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

class IdleServerTest : public ServerTest {
    void configure() override { server.settings.limits.idle_timeout_ms = 300; }
};

TEST_F(IdleServerTest, SilentConnectionIsClosedWithoutAnswer) {
    EXPECT_EQ(exchange(port(), ""), "");
    EXPECT_EQ(exchange(port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n"), "");
    EXPECT_EQ(calls(), 0u);
}

class DeadlineServerTest : public ServerTest {
    void configure() override {
        server.settings.limits.idle_timeout_ms = 2'000;
        server.settings.limits.request_timeout_ms = 600;
    }
};

// A sender that never goes silent for long but never finishes its request
// is closed once the request time is up, without an answer.
TEST_F(DeadlineServerTest, TricklingSenderIsClosedAtTheDeadline) {
    const std::string request = "POST / HTTP/1.1\r\n" + form_type + "Content-Length: 100\r\n\r\n";
    for (const std::string& start : {std::string("GET /?vuq=true"), request}) {
        platform::net::Socket socket = test_support::connect_to_loopback(port());
        ASSERT_TRUE(socket.write_all(start));
        bool ended = false;
        // Bounded: 50 rounds of 100 ms, against a deadline of 600 ms.
        for (int round = 0; round < 50 && !ended; ++round) {
            char byte;
            const std::ptrdiff_t count = socket.read(&byte, 1, 100);
            ASSERT_LE(count, 0) << "an answer to an unfinished request";
            ended = count == 0 || !socket.write_all("a");  // closed, or reset by a close
        }
        EXPECT_TRUE(ended) << start;
    }
    EXPECT_EQ(calls(), 0u);
}

// No main thread runs the work: stopping must still end every connection.
TEST(ServerStop, StoppingWhileWorkWaitsEndsEverything) {
    HttpServer server;
    server.settings.OnCommandGet = [](const RequestInfo&, ResponseInfo& response) {
        response.content_text = u"OK";
    };
    std::atomic<int> wakes{0};
    server.hand_off().set_wake([&] {
        ++wakes;
        return true;
    });
    server.set_active(true);
    // Every sender has connected and sent before the stop, so that none is
    // merely refused by the closed listener.
    constexpr int sender_count = 16;
    std::atomic<int> sent{0};
    std::vector<std::future<std::string>> senders;
    for (int i = 0; i < sender_count; ++i) {
        senders.push_back(std::async(std::launch::async, [&] {
            platform::net::Socket socket = test_support::connect_to_loopback(server.port());
            if (!socket.valid() || !socket.write_all("GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n")) {
                return std::string("<no connection>");
            }
            ++sent;
            return wait_for_end(socket, 20'000).bytes;
        }));
    }
    // An idle connection too, still sending its request.
    platform::net::Socket idle = test_support::connect_to_loopback(server.port());
    ASSERT_TRUE(idle.write_all("GET / HTTP/1.1\r\n"));
    while (wakes.load() == 0 || sent.load() < sender_count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.set_active(false);
    for (auto& sender : senders) EXPECT_EQ(sender.get(), "");
    char byte;
    EXPECT_LE(idle.read(&byte, 1, 5'000), 0);
}

// Several threads wait in accept at once, some serving and some not: a stop
// ends them all, and a sender that came too late is closed, not left hanging.
TEST(ServerStop, StopWhileSeveralThreadsWaitInAccept) {
    HttpServer server;
    server.settings.accepting_threads = 8;
    server.settings.OnCommandGet = [](const RequestInfo&, ResponseInfo& response) {
        response.content_text = u"OK";
    };
    MainThread main_thread(server.hand_off());
    server.set_active(true);
    main_thread.start();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(exchange(server.port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"), scan_ok);
    }
    platform::net::Socket waiting = test_support::connect_to_loopback(server.port());
    auto stopping = std::async(std::launch::async, [&] { server.set_active(false); });
    // Bounded: far more than a stop takes.
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    char byte;
    EXPECT_LE(waiting.read(&byte, 1, 5'000), 0);
    main_thread.stop();
}

class SlowSendersServerTest : public ServerTest {
    void configure() override { server.settings.accepting_threads = 2; }
};

// Senders that connect one at a time and then send nothing, or half a
// request: each thread waiting for such a sender has handed the accepting
// on first, so more of them than there are threads waiting to accept still
// leave room for a scan.
TEST_F(SlowSendersServerTest, SlowSendersOneAtATimeDoNotHoldUpAccepting) {
    std::vector<platform::net::Socket> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(test_support::connect_to_loopback(port()));
        ASSERT_TRUE(slow.back().valid());
        if (i % 2 == 1) {
            ASSERT_TRUE(slow.back().write_all("GET /?vuq=true&linha"));
        }
        // Accepted and waiting before the next one comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto scan = std::async(std::launch::async,
                           [&] { return exchange(port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"); });
    // Bounded well below the idle limit, which would free the threads anyway.
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "accepting is held up";
    EXPECT_EQ(scan.get(), scan_ok);
}

// The only request's connection thread waits for a main thread that never
// comes; stopping the server ends that wait, and the connection, without an
// answer.
TEST(ServerStop, StoppingWhileTheOnlyRequestWaitsEndsIt) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        HttpServer server;
        server.settings.OnCommandGet = [](const RequestInfo&, ResponseInfo& response) {
            response.content_text = u"OK";
        };
        std::atomic<bool> queued{false};
        server.hand_off().set_wake([&] {
            queued = true;
            return true;
        });
        server.set_active(true);
        auto sender = std::async(std::launch::async, [&] {
            return exchange(server.port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n");
        });
        while (!queued.load()) std::this_thread::yield();
        server.set_active(false);
        EXPECT_EQ(sender.get(), "");
    }
}

// Work that arrives before the message loop starts waits for it.
TEST(ServerStart, WorkWaitsForTheMainThreadToStart) {
    HttpServer server;
    std::atomic<bool> started{false};
    std::atomic<bool> ran_before_start{false};
    server.settings.OnCommandGet = [&](const RequestInfo&, ResponseInfo& response) {
        if (!started) ran_before_start = true;
        response.content_text = u"OK";
    };
    MainThread main_thread(server.hand_off());
    server.set_active(true);
    auto sender = std::async(std::launch::async, [&] {
        return exchange(server.port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n");
    });
    EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    started = true;
    main_thread.start();
    EXPECT_EQ(sender.get(), scan_ok);
    EXPECT_FALSE(ran_before_start);
    server.set_active(false);
}

}  // namespace
}  // namespace quorvin::receiver
