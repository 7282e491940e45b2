// The platform's sockets, through a real connection on loopback: a read that
// times out loses nothing, shutdown() from another thread ends a read that
// is waiting, a write that must not wait takes only what fits, and the
// arrival signal tells of each connection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/net.h"
#include "tests/support/loopback.h"

namespace quorvin::platform::net {
namespace {

// Both ends of one loopback connection, and the library they need.
struct Connection {
    SocketLibrary library;
    Listener listener{0, 15};
    Socket sender = test_support::connect_to_loopback(listener.port());
    Socket receiver = listener.accept();
};

constexpr int patience_ms = 20'000;

struct TimeOutCase {
    const char* name;
    int time_outs;          // reads of 1 ms that run out before the bytes are sent
    std::size_t read_size;  // what each later read asks for
};

class ReadAfterTimeOut : public ::testing::TestWithParam<TimeOutCase> {};

TEST_P(ReadAfterTimeOut, BytesSentAfterTheTimeOutGoToTheNextReads) {
    const TimeOutCase& test = GetParam();
    Connection connection;
    ASSERT_TRUE(connection.sender.valid());
    ASSERT_TRUE(connection.receiver.valid());
    char buffer[4096];
    for (int i = 0; i < test.time_outs; ++i)
        EXPECT_EQ(connection.receiver.read(buffer, sizeof buffer, 1), -1);

    const std::string sent = "GET /?vuq=true&linhadig=0123456789 HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(connection.sender.write_all(sent));
    std::string received;
    while (received.size() < sent.size()) {
        const std::ptrdiff_t count = connection.receiver.read(buffer, test.read_size, patience_ms);
        ASSERT_GT(count, 0) << "after " << received.size() << " bytes";
        ASSERT_LE(static_cast<std::size_t>(count), test.read_size);
        received.append(buffer, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(received, sent);

    // The sender's end of the stream, after a time-out, reads as 0.
    EXPECT_EQ(connection.receiver.read(buffer, sizeof buffer, 1), -1);
    connection.sender.shutdown_send();
    EXPECT_EQ(connection.receiver.read(buffer, sizeof buffer, patience_ms), 0);
}

INSTANTIATE_TEST_SUITE_P(Socket, ReadAfterTimeOut,
                         ::testing::Values(TimeOutCase{"NoTimeOut", 0, 4096},
                                           TimeOutCase{"OneTimeOut", 1, 4096},
                                           TimeOutCase{"ThreeTimeOuts", 3, 4096},
                                           TimeOutCase{"OneTimeOutThenSmallReads", 1, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read left pending by a time-out, then waited for without a limit, ends
// when another thread shuts the socket down; so does every later read
// (Windows reports it as a failure, Linux as the end of the stream).
TEST(Socket, ShutdownFromAnotherThreadEndsAWaitingRead) {
    Connection connection;
    ASSERT_TRUE(connection.receiver.valid());
    char buffer[64];
    EXPECT_EQ(connection.receiver.read(buffer, sizeof buffer, 1), -1);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection.receiver.shutdown();
    });
    EXPECT_LE(connection.receiver.read(buffer, sizeof buffer, -1), 0);
    stopper.join();
    EXPECT_LE(connection.receiver.read(buffer, sizeof buffer, -1), 0);
    EXPECT_FALSE(connection.receiver.write_all("late"));
}

// Closing a socket whose receive is still pending ends the connection: the
// peer reads the end of the stream, not a time-out.
TEST(Socket, ClosingWithAReceivePendingEndsTheConnection) {
    Connection connection;
    ASSERT_TRUE(connection.receiver.valid());
    char buffer[64];
    EXPECT_EQ(connection.receiver.read(buffer, sizeof buffer, 1), -1);
    connection.receiver = Socket{};
    EXPECT_EQ(connection.sender.read(buffer, sizeof buffer, patience_ms), 0);
}

// The arrival signal is readable from each connection's coming until
// take(), whether or not a thread has accepted the connection, and an
// accept does not make it readable. Windows has no signal.
TEST(Socket, ArrivalSignalTellsOfEachConnectionUntilTaken) {
    SocketLibrary library;
    Listener listener{0, 15};
    ArrivalSignal signal;
    signal.follow(listener);
    ASSERT_EQ(signal.handle() != Socket::invalid_handle, test_support::arrival_signal_built);
    if (!test_support::arrival_signal_built) return;
    const auto readable = [&](int timeout_ms) {
        return test_support::descriptor_readable(signal.handle(), timeout_ms);
    };
    EXPECT_FALSE(readable(0));
    const Socket first = test_support::connect_to_loopback(listener.port());
    EXPECT_TRUE(readable(patience_ms));
    signal.take();
    EXPECT_FALSE(readable(0));
    const Socket second = test_support::connect_to_loopback(listener.port());
    EXPECT_TRUE(readable(patience_ms));
    signal.take();
    const Socket accepted = listener.accept();
    EXPECT_TRUE(accepted.valid());
    EXPECT_FALSE(readable(50));
}

// write_now() takes what the connection has room for and returns at once
// when the peer reads nothing; the socket then still waits for room as
// before: write_all() of what is left delivers every byte, in order, once
// the peer reads.
TEST(Socket, WriteNowTakesWhatFitsAndWriteAllWaitsAfterIt) {
    Connection connection;
    ASSERT_TRUE(connection.receiver.valid());
    const std::string block(1 << 20, 'x');
    std::size_t written = 0;
    bool filled = false;
    for (int i = 0; i < 64 && !filled; ++i) {  // at most 64 MiB: far beyond any socket buffer
        const std::size_t taken = connection.receiver.write_now(block);
        written += taken;
        filled = taken < block.size();
    }
    ASSERT_TRUE(filled) << "the connection took " << written << " bytes unread";
    EXPECT_EQ(connection.receiver.write_now("y"), 0u);

    std::size_t received = 0;
    std::string tail;
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const std::ptrdiff_t count = connection.sender.read(buffer, sizeof buffer, patience_ms);
            if (count <= 0) return;
            received += static_cast<std::size_t>(count);
            tail.append(buffer, static_cast<std::size_t>(count));
            if (tail.size() > 8) tail.erase(0, tail.size() - 8);
        }
    });
    EXPECT_TRUE(connection.receiver.write_all(block + "the end!"));
    connection.receiver.shutdown_send();
    reader.join();
    EXPECT_EQ(received, written + block.size() + 8);
    EXPECT_EQ(tail, "the end!");
}

}  // namespace
}  // namespace quorvin::platform::net
