#include <gtest/gtest.h>

#include <future>

#include "server_fixture.h"

namespace quorvin::receiver {
namespace {

TEST_F(ServerTest, ScanIsAnsweredOkWithItsParameters) {
    EXPECT_EQ(exchange(port(), "GET /a/b/c?vuq=true&linhadig=23790+50%2B4%uFFFD HTTP/1.1\r\nHost: x\r\n\r\n"),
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
        EXPECT_EQ(exchange(port(), std::string(c.method) + " /?vuq=true&linhadig=7 HTTP/1.0\r\n\r\n"), c.answer)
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
    EXPECT_EQ(exchange(port(), "POST /?linhadig=55 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: 8\r\n\r\n" + body),
              scan_ok);
    ASSERT_EQ(calls(), 1u);
    EXPECT_EQ(seen[0], (std::vector<Text>{u"vuq=true", u"linhadig=55"}));
}

TEST_F(ServerTest, BodyArrivingInPiecesIsWaitedFor) {
    platform::net::Socket socket = platform::net::connect_to_loopback(port());
    ASSERT_TRUE(socket.write_all("POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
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
        {"body", "POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n",
         "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange(port(), c.request), c.answer) << c.name;
    EXPECT_EQ(calls(), 0u);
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

class IdleServerTest : public ServerTest {
    void configure() override { server.settings.idle_timeout_ms = 300; }
};

TEST_F(IdleServerTest, SilentConnectionIsClosedWithoutAnswer) {
    EXPECT_EQ(exchange(port(), ""), "");
    EXPECT_EQ(exchange(port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n"), "");
    EXPECT_EQ(calls(), 0u);
}

// No main thread runs the work: stopping must still end every connection.
TEST(ServerStop, StoppingWhileWorkWaitsEndsEverything) {
    HttpServer server;
    server.settings.OnCommandGet = [](const RequestInfo&, ResponseInfo& response) { response.content_text = u"OK"; };
    std::atomic<int> wakes{0};
    server.hand_off().set_wake([&] {
        ++wakes;
        return true;
    });
    server.set_active(true);
    std::vector<std::future<std::string>> senders;
    for (int i = 0; i < 16; ++i) {
        senders.push_back(std::async(std::launch::async, [&] {
            return exchange(server.port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n");
        }));
    }
    // An idle connection too, still sending its request.
    platform::net::Socket idle = platform::net::connect_to_loopback(server.port());
    ASSERT_TRUE(idle.write_all("GET / HTTP/1.1\r\n"));
    while (wakes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.set_active(false);
    for (auto& sender : senders) EXPECT_EQ(sender.get(), "");
    char byte;
    EXPECT_LE(idle.read(&byte, 1, 5'000), 0);
}

// The only request's connection thread spins for its answer a little before
// it sleeps; stopping the server during that spin ends it without an answer.
TEST(ServerStop, StoppingWhileTheOnlyRequestSpinsEndsIt) {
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
