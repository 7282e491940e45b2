// What the serve path sees of one connection: reads that wait until a
// deadline, writes, a half-close, the peer's address, and the clock that the
// deadlines are measured on. The server gives it a real socket; the unit
// tests and the fuzz target give it a connection in memory whose clock moves
// only when a read waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvin::receiver {

class Stream {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Stream() = default;

    // The time now, on the clock that read()'s deadlines are measured on.
    virtual Clock::time_point now() = 0;

    // Reads what has arrived, up to `size` bytes, waiting until `deadline`
    // at most for the first one (not at all once it has passed). Returns the
    // byte count, 0 when the peer has finished sending, or -1 when the
    // deadline came first, on error, or once the server ended the
    // connection.
    virtual std::ptrdiff_t read(char* buffer, std::size_t size, Clock::time_point deadline) = 0;

    // Writes all of `bytes`; false when the connection failed.
    virtual bool write_all(std::string_view bytes) = 0;

    // Writes what the connection takes of `bytes` at once, never waiting for
    // room, and returns how many bytes it took (0 also when it failed).
    virtual std::size_t write_now(std::string_view bytes) = 0;

    // Ends the sending direction only: the peer reads the end of the stream
    // after all that was written, and reading goes on.
    virtual void shutdown_send() = 0;

    // The peer's IPv4 address (host byte order); nullopt when unknown.
    virtual std::optional<std::uint32_t> peer_ipv4() const = 0;
};

}  // namespace quorvin::receiver
