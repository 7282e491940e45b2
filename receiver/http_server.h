// The scan server on an IPv4 port: one thread per accepted connection, one
// request per connection, served by serve.h's Exchange. A thread that
// accepts a connection serves it, then waits in accept again; when few are
// left waiting there, it first starts a new thread to wait in its place
// (see accept_and_serve()). A connection the system refuses a thread for
// waits in the waiting room, where one thread serves all such connections
// as their bytes arrive. Work for the handler goes to the main thread
// through the hand-off. Each connection holds a descriptor slot
// (descriptor_slots.h); when none is left, the connection silent longest
// gives way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net.h"
#include "receiver/descriptor_slots.h"
#include "receiver/hand_off.h"
#include "receiver/serve.h"

namespace quorvin::receiver {

class HttpServer {
public:
    struct Settings {
        std::uint16_t DefaultPort = 0;  // 0: the system picks one (tests)
        int ListenQueue = 15;           // backlog of the listening socket, while descriptors are left
        CommandHandler OnCommandGet;    // runs on the main thread, through the hand-off
        ConnectionLimits limits;
        std::size_t thread_stack_size = 64 * 1024;
        // Threads waiting in accept at rest, and at least half of them
        // while connections are served: see default_accepting_threads().
        int accepting_threads = default_accepting_threads();
        // Descriptors left free for the rest of the program (the window,
        // its error boxes, the settings file) where the system limits them:
        // the server takes no connection that would leave fewer free, and
        // the kernel's listen queue holds the senders until a connection
        // ends or gives way.
        int descriptor_reserve = 64;
    };

    // Sixteen where a thread waiting in accept costs only the thread: the
    // system gives each new connection to one of them, so a burst of
    // connections does not wait for a single thread to accept, serve and
    // hand on in turn, and overflow the listen queue meanwhile (each
    // connection dropped there waits for the sender's retransmission).
    // Sixty-four where each waiter also holds a socket made ahead for its
    // connection, an AcceptEx call (Windows): there a connection that finds
    // no call pending and the listen queue full is reset, not retried.
    static int default_accepting_threads();

    HttpServer();
    ~HttpServer();  // as set_active(false), and never throws
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    Settings settings;

    HandOff& hand_off() { return hand_off_; }

    // A descriptor that becomes readable as each connection comes, for the
    // main thread's loop to watch (net::ArrivalSignal; invalid where the
    // system has none). When it is readable, the main thread calls
    // connection_arrived(), which waits a moment for that connection's work
    // and runs what waits, and returns as HandOff::run_pending() does.
    std::intptr_t arrivals() const { return arrivals_.handle(); }
    bool connection_arrived();

    // Active := true raises the process's soft limit on open descriptors to
    // the hard one where there is such a limit (every connection takes a
    // descriptor, and desktops often start programs with 1024), opens the
    // listening socket, counts the descriptors the connections may take
    // (what the limit leaves once those open now and the reserve are
    // counted, and at least one) and starts the accepting threads (throws
    // Error when the socket library cannot be started, the port cannot be
    // bound or no thread can be started, and then stays inactive); Active :=
    // false stops: it closes the listening socket, drops the work waiting
    // for the main thread, closes every open connection without an answer
    // (ending every drain at once)
    // and waits until every thread of the server has ended. It never waits
    // on the main thread. A stopped server may be started again.
    void set_active(bool active);
    bool active() const { return listener_ != nullptr; }

    // The port bound while active.
    std::uint16_t port() const;

private:
    struct Connection;
    class SocketStream;
    struct Served;
    static void thread_entry(void* server);
    static void waiting_room_entry(void* server);
    void accept_and_serve();
    std::optional<DescriptorSlots::Slot> take_slot();
    void fit_listen_queue(bool none_left);
    std::chrono::steady_clock::time_point give_way();
    std::unique_ptr<Served> open_connection(DescriptorSlots::Slot slot, platform::net::Socket socket);
    void serve_to_end(Served& served);
    void wait_in_room(std::unique_ptr<Served> served);
    void watch_waiting_room();
    void look_at_waiting_room(std::vector<std::unique_ptr<Served>>& room,
                              std::vector<std::unique_ptr<Served>>& arrivals,
                              std::vector<const platform::net::Socket*>& sockets);
    bool start_acceptor();
    bool accept_again();
    bool start_thread(void (*entry)(void*));
    void thread_ended();
    void stop() noexcept;
    bool enlist(Connection& connection);
    void forget(Connection& connection);
    bool memory_to_give_back();

    HandOff hand_off_;
    RunHandler run_handler_ = [this](const HandlerWork& work) { return hand_off_.run(work); };
    std::unique_ptr<platform::net::SocketLibrary> socket_library_;
    std::unique_ptr<platform::net::Listener> listener_;
    platform::net::ArrivalSignal arrivals_;
    DescriptorSlots slots_;

    std::mutex threads_mutex_;
    std::condition_variable thread_ended_;
    int threads_ = 0;                                      // the server's threads that have not ended
    std::atomic<int> acceptors_{0};                        // threads waiting in accept, or for its slot
    std::atomic<int> accepting_{0};                        // threads waiting in accept
    std::atomic<bool> longest_queue_{false};               // see fit_listen_queue()
    bool stopping_ = false;                                // no more threads, no more connections
    Connection* connections_ = nullptr;                    // those open, newest first, the waiting room's too
    std::chrono::steady_clock::time_point given_back_at_;  // see memory_to_give_back()
    int ended_since_given_back_ = 0;
    // Handed to the waiting room's thread, which takes them at its next look.
    std::vector<std::unique_ptr<Served>> waiting_room_arrivals_;
    std::condition_variable waiting_room_arrival_;
};

}  // namespace quorvin::receiver
