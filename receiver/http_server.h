// The scan server on an IPv4 port: one new thread per accepted connection,
// one request per connection. The thread that accepts a connection serves
// it, and hands the accepting on at once to a new thread of its own making
// (see accept_and_serve() in the .cpp); a connection the system refuses a
// thread for waits in the waiting room instead. The request itself is
// served by serve_connection(); one that reaches the handler is handed to
// the main thread through the hand-off, which runs the handler and writes
// the answer there, while the connection's thread waits; that thread then
// drains and closes the connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net.h"
#include "receiver/hand_off.h"
#include "receiver/serve.h"

namespace quorvin::receiver {

class HttpServer {
public:
    struct Settings {
        std::uint16_t DefaultPort = 0;  // 0: the system picks one (tests)
        int ListenQueue = 15;           // backlog of the listening socket
        CommandHandler OnCommandGet;    // runs on the main thread, through the hand-off
        ConnectionLimits limits;
        std::size_t thread_stack_size = 64 * 1024;
        // Threads waiting to accept at the same time: see
        // default_accepting_threads().
        int accepting_threads = default_accepting_threads();
        // Descriptors left free for the rest of the program (the window,
        // its error boxes, the settings file) where the system limits them:
        // the server takes no connection that would leave fewer free, and
        // the kernel's listen queue holds the senders meanwhile.
        int descriptor_reserve = 64;
    };

    // Sixteen where a thread waiting in accept costs only the thread: the
    // system gives each new connection to one of them, so a burst of
    // connections does not wait for a single thread to accept, serve and
    // hand on in turn (with a listen queue of 15, a burst that finds too few
    // waiting overflows it, and each connection dropped there waits for the
    // sender's retransmission, a fifth of a second or more). Sixty-four where
    // each waiter also holds a socket made ahead for its connection, an
    // AcceptEx call (Windows): there a connection that finds no call pending
    // and the listen queue full is reset, not retried, and sixty-four
    // answered the most of a burst under Wine (bench/wine_bursts.py).
    static int default_accepting_threads();

    HttpServer() = default;
    ~HttpServer() { stop(); }  // as set_active(false), and never throws
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    Settings settings;

    HandOff& hand_off() { return hand_off_; }

    // Active := true raises the process's soft limit on open descriptors to
    // the hard one where there is such a limit (every connection takes a
    // descriptor, and desktops often start programs with 1024), opens the
    // listening socket, counts the descriptors the connections may take
    // (what the limit leaves once those open now and the reserve are
    // counted, and at least one) and starts the accepting threads (throws Error when
    // the socket library cannot be started, the port cannot be bound or no
    // thread can be started, and then stays inactive); Active := false
    // stops: it closes the listening socket, drops the work waiting for the main thread, closes
    // every open connection without an answer (ending every drain at once)
    // and waits until every thread of the server has ended. It never waits
    // on the main thread. A stopped server may be started again.
    void set_active(bool active);
    bool active() const { return listener_ != nullptr; }

    // The port bound while active.
    std::uint16_t port() const;

private:
    struct Connection;
    class SocketStream;
    // A connection in the waiting room, with its descriptor.
    struct Waiting {
        platform::net::Socket socket;
        std::chrono::steady_clock::time_point until;  // closed unanswered then
        bool answered = false;                        // refused at once: only drained until it ends
    };
    static void thread_entry(void* server);
    static void waiting_room_entry(void* server);
    void accept_and_serve();
    void serve(platform::net::Socket socket, const ConnectionLimits& limits);
    void wait_in_room(platform::net::Socket socket);
    void watch_waiting_room();
    void leave_room(std::deque<Waiting>& room, std::size_t at);
    void look_at_waiting_room(std::deque<Waiting>& room, std::vector<Waiting>& arrivals,
                              std::vector<const platform::net::Socket*>& sockets);
    bool start_thread(void (*entry)(void*));
    bool take_descriptor();
    void give_back_descriptor();
    void count_descriptor_given_back();
    // Counts a thread of the server out, and gives back the descriptor it
    // held, if any, under one lock.
    void thread_ended(bool gives_back_descriptor = false);
    void stop() noexcept;
    bool enlist(Connection& connection);
    void forget(Connection& connection);

    HandOff hand_off_;
    std::unique_ptr<platform::net::SocketLibrary> socket_library_;
    std::unique_ptr<platform::net::Listener> listener_;

    ConnectionLimits limits_without_successor_;  // see limits_without_successor()

    std::mutex threads_mutex_;
    std::condition_variable thread_ended_;
    std::condition_variable descriptor_given_back_;
    int threads_ = 0;                    // the server's threads that have not ended
    bool stopping_ = false;              // no more threads, no more connections
    Connection* connections_ = nullptr;  // those being served, newest first
    // Handed to the waiting room's thread, which takes them at its next look.
    std::vector<Waiting> waiting_room_arrivals_;
    std::condition_variable waiting_room_arrival_;
    long waiting_room_size_ = 1024;  // the most connections it holds
    // Descriptors the server may hold for connections (and for the accepts
    // that wait for them); none are counted where the system has no limit.
    std::optional<long> descriptors_allowed_;
    long descriptors_taken_ = 0;
};

}  // namespace quorvin::receiver
