// The real server on a loopback port, with a thread of its own standing in
// for the main thread, and a sender that talks raw bytes to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "platform/net.h"
#include "receiver/http_server.h"
#include "receiver/scan.h"
#include "tests/support/loopback.h"
#include "tests/support/main_thread.h"

namespace quorvin::receiver {

// What a connection gave before it ended: its bytes, and whether it ended by
// the server closing it cleanly (rather than by a reset, an error, or the wait
// running out).
struct Ending {
    std::string bytes;
    bool closed = false;
};

inline Ending wait_for_end(platform::net::Socket& socket, int timeout_ms) {
    Ending ending;
    char buffer[4096];
    for (;;) {
        const std::ptrdiff_t count = socket.read(buffer, sizeof buffer, timeout_ms);
        if (count < 0) return ending;
        if (count == 0) {
            ending.closed = true;
            return ending;
        }
        ending.bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

// Sends `bytes` on a new connection and returns all that comes back until
// the server closes it.
inline std::string exchange(std::uint16_t port, std::string_view bytes) {
    platform::net::Socket socket = test_support::connect_to_loopback(port);
    if (!socket.valid() || !socket.write_all(bytes)) return "<no connection>";
    return wait_for_end(socket, 20'000).bytes;
}

inline const std::string scan_ok = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK";
inline const std::string empty_ok = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// A server whose handler behaves as the main window's does (minus the
// window): "OK" for a scan, and it remembers what it was given.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.settings.OnCommandGet = [this](const RequestInfo& request, ResponseInfo& response) {
            {
                std::lock_guard lock(seen_mutex);
                seen.push_back(request.params.texts());
                methods.push_back(request.method);
            }
            if (fail_with) throw Error("TestError", *fail_with);
            if (scanned_code(request.params)) response.content_text = u"OK";
        };
        configure();
        server.set_active(true);
        main_thread.start();
    }
    void TearDown() override {
        server.set_active(false);
        main_thread.stop();
    }
    virtual void configure() {}

    std::uint16_t port() const { return server.port(); }
    std::size_t calls() {
        std::lock_guard lock(seen_mutex);
        return seen.size();
    }

    HttpServer server;
    MainThread main_thread{server.hand_off()};
    std::mutex seen_mutex;
    std::vector<std::vector<Text>> seen;
    std::vector<std::string> methods;
    std::optional<Text> fail_with;
};

}  // namespace quorvin::receiver
