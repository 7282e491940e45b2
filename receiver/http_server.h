// The scan server: one listener thread on an IPv4 port, one new thread per
// accepted connection, one request per connection. Each request that may
// reach the handler (GET, HEAD and POST, in any letter case) is handed to
// the main thread through the hand-off; the connection thread waits for it,
// then writes the answer and closes the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/text.h"
#include "platform/net.h"
#include "receiver/hand_off.h"
#include "receiver/parameters.h"
#include "receiver/request.h"

namespace quorvin::receiver {

// What the handler learns of a request.
struct RequestInfo {
    std::string method;
    ParameterList params;  // the parameter list, in order
};

// What the handler may set: the body, or nothing.
struct ResponseInfo {
    std::optional<Text> content_text;
};

using CommandHandler = std::function<void(const RequestInfo&, ResponseInfo&)>;

class HttpServer {
public:
    struct Settings {
        std::uint16_t DefaultPort = 0;  // 0: the system picks one (tests)
        int ListenQueue = 15;           // backlog of the listening socket
        CommandHandler OnCommandGet;    // runs on the main thread, through the hand-off
        Limits limits;
        // While a request is read: a connection silent this long, or whose
        // request is not whole this long after it was accepted, is closed
        // without an answer.
        int idle_timeout_ms = 10'000;
        int request_timeout_ms = 15'000;
        // After an answer the server half-closes and reads what the sender
        // still sends, so that closing does not reset the connection: until
        // the sender closes, drain_quiet_ms pass with nothing arriving, or
        // drain_limit_ms pass in all.
        int drain_quiet_ms = 1'000;
        int drain_limit_ms = 10'000;
        std::size_t thread_stack_size = 64 * 1024;
    };

    HttpServer() = default;
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    Settings settings;

    HandOff& hand_off() { return hand_off_; }

    // Active := true opens the listening socket and starts the listener
    // thread (throws Error when the socket library cannot be started or the
    // port cannot be bound, and then stays inactive); Active := false stops:
    // it closes the listening socket, drops the work waiting for the main
    // thread, closes every open connection without an answer (ending every
    // drain at once) and waits until every connection thread has ended. It
    // never waits on the main thread. A stopped server may be started again.
    void set_active(bool active);
    bool active() const { return listener_ != nullptr; }

    // The port bound while active.
    std::uint16_t port() const;

private:
    struct Connection;
    void listen_loop();
    static void connection_entry(void* context);
    std::string serve(Connection& connection);
    void answer(platform::net::Socket& socket, std::string_view bytes);
    void forget(Connection& connection);

    HandOff hand_off_;
    std::unique_ptr<platform::net::SocketLibrary> socket_library_;
    std::unique_ptr<platform::net::Listener> listener_;
    std::thread listener_thread_;

    std::mutex connections_mutex_;
    std::condition_variable connections_ended_;
    std::unordered_set<Connection*> connections_;
};

}  // namespace quorvin::receiver
