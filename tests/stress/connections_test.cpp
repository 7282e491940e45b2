// Many connections against the real server on loopback: idle ones held open
// by the hundreds, and bursts of short ones. The server must go on answering
// scans, and every connection must end answered or closed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/stress/descriptor_limit.h"
#include "tests/support/server_fixture.h"

namespace quorvin::receiver {
namespace {

constexpr std::string_view scan_request = "GET /?vuq=true&linhadig=42 HTTP/1.1\r\n\r\n";

// Thousands of connections, held open at once or coming in bursts.
class ManyConnectionsTest : public ServerTest {
protected:
    void configure() override {
        stress::raise_descriptor_limit();
        // Room for them all in the accept queue. With the program's 15, the
        // kernel drops the handshakes of connections that the listener has
        // not taken yet, and they wait for its retransmissions (1 s, 2 s,
        // 4 s...) while the sender already waits for its answer. Under a slow
        // accept (Wine), a few of them wait longer than a sender's 20 s.
        server.settings.ListenQueue = 2'048;
    }

    // Opens `count` connections; the i-th sends what `start(i)` gives.
    template <class Start>
    std::vector<platform::net::Socket> open_connections(int count, Start start) {
        std::vector<platform::net::Socket> sockets;
        sockets.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            sockets.push_back(test_support::connect_to_loopback(port()));
            const std::string_view bytes = start(i);
            if (!sockets.back().valid() || (!bytes.empty() && !sockets.back().write_all(bytes))) {
                ADD_FAILURE() << "connection " << i;
                break;
            }
        }
        return sockets;
    }
};

class IdleConnectionsTest : public ManyConnectionsTest {
    void configure() override {
        ManyConnectionsTest::configure();
        server.settings.limits.idle_timeout_ms = 1'000;
    }
};

TEST_F(IdleConnectionsTest, ThousandIdleConnectionsNeitherBlockScansNorOutliveTheLimit) {
    constexpr int idle_count = 1'000;
    // Half of them stop in the middle of a request line, half send nothing.
    std::vector<platform::net::Socket> idle =
        open_connections(idle_count, [](int i) { return i % 2 == 1 ? "GET /?vuq=true&linha" : ""; });

    EXPECT_EQ(exchange(port(), scan_request), scan_ok);

    int closed_silently = 0;
    for (platform::net::Socket& socket : idle) {
        const Ending ending = wait_for_end(socket, 20'000);
        closed_silently += ending.closed && ending.bytes.empty();
    }
    EXPECT_EQ(closed_silently, idle_count);
    EXPECT_EQ(calls(), 1u);
    EXPECT_EQ(exchange(port(), scan_request), scan_ok);
}

class DrippingSendersTest : public ManyConnectionsTest {
    void configure() override {
        ManyConnectionsTest::configure();
        // One byte every 8 s against a 10 s idle limit and a 15 s request
        // limit, at an eighth of the time.
        server.settings.limits.idle_timeout_ms = 1'250;
        server.settings.limits.request_timeout_ms = 1'875;
    }
};

// Senders that each send one byte just before the idle limit would close
// them are all closed by the request limit, none answered, and a scan sent
// while they are held is answered.
TEST_F(DrippingSendersTest, TwoThousandTricklingSendersAreAllClosedByTheDeadline) {
    constexpr int sender_count = 2'000;
    std::vector<platform::net::Socket> senders = open_connections(sender_count, [](int) { return "G"; });
    ASSERT_EQ(senders.size(), static_cast<std::size_t>(sender_count));
    EXPECT_EQ(exchange(port(), scan_request), scan_ok);

    // Bounded: at most 12 rounds of one byte each per second, the request
    // limit being under 2 s.
    std::vector<bool> ended(sender_count, false);
    int ended_count = 0, answered = 0;
    for (int round = 0; round < 12 && ended_count < sender_count; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1'000));
        for (int i = 0; i < sender_count; ++i) {
            if (ended[i]) continue;
            char byte;
            const std::ptrdiff_t count = senders[i].read(&byte, 1, 0);
            answered += count > 0;
            // Closed, or reset by a close while a byte was on its way.
            if (count >= 0 || !senders[i].write_all("E")) {
                ended[i] = true;
                ++ended_count;
            }
        }
    }
    EXPECT_EQ(ended_count, sender_count);
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(calls(), 1u);
    EXPECT_EQ(exchange(port(), scan_request), scan_ok);
}

using BurstTest = ManyConnectionsTest;

// Every whole request is answered, a scan (which reaches the handler) as
// much as a request that does not; only the connections that give up
// halfway are closed without an answer.
TEST_F(BurstTest, TenThousandConnectionsAreEachAnsweredOrClosed) {
    constexpr int senders = 200, each = 50;
    // Per kind of request: how many were sent, and how they ended: answered
    // as the request asks, closed without an answer, or anything else.
    struct Tally {
        std::atomic<int> sent{0}, answered{0}, unanswered{0}, wrong{0};
        void count(const std::string& answer, const std::string& expected) {
            ++sent;
            if (answer == expected) {
                ++answered;
            } else if (answer.empty()) {
                ++unanswered;
            } else {
                ++wrong;
            }
        }
    } scans, others;
    std::atomic<int> given_up{0}, given_up_wrong{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < each; ++i) {
                // A mix of what senders send: scans, requests that never reach
                // the handler, and connections that give up halfway.
                switch ((s + i) % 4) {
                    case 0:
                    case 1:
                        scans.count(exchange(port(), scan_request), scan_ok);
                        break;
                    case 2:
                        others.count(exchange(port(), "PUT /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"),
                                     empty_ok);
                        break;
                    case 3: {
                        platform::net::Socket socket = test_support::connect_to_loopback(port());
                        if (socket.valid() && socket.write_all("GET /?vuq")) {
                            ++given_up;  // closed by us, before the request is whole
                        } else {
                            ++given_up_wrong;
                        }
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(scans.unanswered.load(), 0) << "scans that reached the handler and got no answer";
    EXPECT_EQ(scans.wrong.load(), 0);
    EXPECT_EQ(scans.answered.load(), scans.sent.load());
    EXPECT_EQ(others.unanswered.load(), 0);
    EXPECT_EQ(others.wrong.load(), 0);
    EXPECT_EQ(others.answered.load(), others.sent.load());
    EXPECT_EQ(given_up_wrong.load(), 0);
    EXPECT_EQ(scans.sent + others.sent + given_up, senders * each);
    EXPECT_EQ(calls(), static_cast<std::size_t>(scans.sent.load()));
    EXPECT_EQ(exchange(port(), scan_request), scan_ok);
}

// Stopping while a burst is in flight: every sender's connection ends (none
// hangs), and the server stops without waiting for a main thread.
TEST(BurstStop, StoppingDuringABurstEndsEveryConnection) {
    stress::raise_descriptor_limit();
    HttpServer server;
    server.settings.OnCommandGet = [](const RequestInfo&, ResponseInfo& response) {
        response.content_text = u"OK";
    };
    MainThread main_thread(server.hand_off());
    server.set_active(true);
    main_thread.start();
    const std::uint16_t port = server.port();

    constexpr int senders = 64;
    std::atomic<bool> stopping{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&] {
            while (!stopping) {
                const std::string answer = exchange(port, scan_request);
                if (answer != scan_ok && !answer.empty() && answer != "<no connection>") ++unexpected;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.set_active(false);
    stopping = true;
    for (std::thread& thread : threads) thread.join();
    main_thread.stop();
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace quorvin::receiver
