#include "receiver/http_server.h"

#include <array>

#include "common/error.h"
#include "platform/thread.h"
#include "receiver/parameters.h"
#include "receiver/response.h"
#include "receiver/senders.h"

namespace quorvin::receiver {

struct HttpServer::Connection {
    HttpServer* server;
    platform::net::Socket socket;
};

HttpServer::~HttpServer() { set_active(false); }

std::uint16_t HttpServer::port() const { return listener_ ? listener_->port() : 0; }

void HttpServer::set_active(bool active) {
    if (active == this->active()) return;
    if (active) {
        socket_library_ = std::make_unique<platform::net::SocketLibrary>();
        listener_ = std::make_unique<platform::net::Listener>(settings.DefaultPort, settings.ListenQueue);
        listener_thread_ = std::thread([this] { listen_loop(); });
        return;
    }
    // Stop: no new connections, no more work for the main thread, and every
    // open connection ended without an answer. The main thread may be the
    // caller, so nothing here waits on it.
    listener_->interrupt();
    listener_thread_.join();
    hand_off_.stop();
    std::unique_lock lock(connections_mutex_);
    for (Connection* connection : connections_) connection->socket.shutdown();
    connections_ended_.wait(lock, [&] { return connections_.empty(); });
    lock.unlock();
    listener_.reset();
    socket_library_.reset();
}

void HttpServer::listen_loop() {
    for (;;) {
        platform::net::Socket socket = listener_->accept();
        if (!socket.valid()) return;
        auto* connection = new Connection{this, std::move(socket)};
        {
            std::lock_guard lock(connections_mutex_);
            connections_.insert(connection);
        }
        if (!platform::start_detached_thread(&HttpServer::connection_entry, connection,
                                             settings.thread_stack_size)) {
            // No thread for it: close this connection and go on serving.
            forget(*connection);
        }
    }
}

void HttpServer::connection_entry(void* context) {
    auto& connection = *static_cast<Connection*>(context);
    connection.server->serve(connection);
    connection.server->forget(connection);
}

void HttpServer::forget(Connection& connection) {
    {
        std::lock_guard lock(connections_mutex_);
        connections_.erase(&connection);
        connections_ended_.notify_all();
    }
    delete &connection;
}

namespace {

// Methods that reach the handler; every other name is answered without it.
bool reaches_handler(std::string_view method, bool& head) {
    const std::string lower = ascii_lower(method);
    head = lower == "head";
    return head || lower == "get" || lower == "post";
}

}  // namespace

void HttpServer::serve(Connection& connection) {
    platform::net::Socket& socket = connection.socket;
    std::string received;
    Request request;
    std::array<char, 4096> chunk;
    for (;;) {
        const std::ptrdiff_t count = socket.read(chunk.data(), chunk.size(), settings.idle_timeout_ms);
        if (count <= 0) return;  // silent too long, gone, or stopped: close without an answer
        received.append(chunk.data(), static_cast<std::size_t>(count));
        const ReadStatus status = read_request(received, request, settings.limits);
        switch (status) {
            case ReadStatus::partial:
                continue;
            case ReadStatus::no_request:
                return;
            case ReadStatus::uri_too_long:
                socket.write_all(status_response("414 URI Too Long"));
                return;
            case ReadStatus::headers_too_large:
                socket.write_all(status_response("431 Request Header Fields Too Large"));
                return;
            case ReadStatus::body_too_large:
                socket.write_all(status_response("413 Content Too Large"));
                return;
            case ReadStatus::bad_request:
                socket.write_all(status_response("400 Bad Request"));
                return;
            case ReadStatus::complete:
                break;
        }
        break;
    }

    // A sender from outside the local network is refused, after its request
    // was read, so that it takes the refusal as the answer to what it sent.
    if (!serves_sender(socket.peer_ipv4())) {
        socket.write_all(status_response("403 Forbidden"));
        return;
    }

    bool head = false;
    if (!reaches_handler(request.method, head)) {
        socket.write_all(ok_response(std::nullopt, false));
        return;
    }
    const RequestInfo info{request.method, request_parameters(request)};
    ResponseInfo response;
    std::string answer;
    try {
        if (!hand_off_.run([&] { settings.OnCommandGet(info, response); })) return;  // stopping
        answer = ok_response(response.content_text, head);
    } catch (const Error& failure) {
        answer = failure_response(failure.message(), head);
    } catch (const std::exception& failure) {
        answer = failure_response(from_utf8(failure.what()), head);
    }
    socket.write_all(answer);
}

}  // namespace quorvin::receiver
