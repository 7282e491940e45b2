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

namespace quorvin::receiver {

// Runs the hand-off's work, as the message loop does, on a thread of its own.
// `deliver` decides, by the wake-up's number (from 1), whether it reaches the
// thread or is lost; with a `safety_net`, the thread also takes the waiting
// work that often without being woken.
class MainThread {
public:
    explicit MainThread(HandOff& hand_off, std::function<bool(int)> deliver = {},
                        std::chrono::milliseconds safety_net = {})
        : hand_off_(hand_off), deliver_(std::move(deliver)), safety_net_(safety_net) {
        hand_off_.set_wake([this] {
            std::lock_guard lock(mutex_);
            ++asked_;
            if (deliver_ && !deliver_(asked_)) return false;
            ++wakes_;
            woken_.notify_one();
            return true;
        });
    }
    ~MainThread() { stop(); }

    void start() {
        thread_ = std::thread([this] {
            hand_off_.start();
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                const auto ready = [&] { return wakes_ > 0 || stopping_; };
                if (safety_net_.count() > 0) {
                    woken_.wait_for(lock, safety_net_, ready);
                } else {
                    woken_.wait(lock, ready);
                }
                wakes_ = 0;
                lock.unlock();
                // More work after a batch: a message loop would serve its
                // own events first; this thread has none.
                while (hand_off_.run_pending()) {
                }
                lock.lock();
            }
        });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            woken_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

    // How many wake-ups the hand-off has asked for, delivered or not.
    int wakes_asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    HandOff& hand_off_;
    std::function<bool(int)> deliver_;
    std::chrono::milliseconds safety_net_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable woken_;
    int asked_ = 0;
    int wakes_ = 0;
    bool stopping_ = false;
};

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
    platform::net::Socket socket = platform::net::connect_to_loopback(port);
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
