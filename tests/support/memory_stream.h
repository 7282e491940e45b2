// A connection in memory for the serve path: the sender's bytes arrive in
// pieces at set times, on a clock of its own that moves only when a read
// waits, so that limits of seconds are tested in no time. It records what
// the server wrote and when it half-closed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "receiver/stream.h"

namespace quorvin::test_support {

class MemoryStream final : public receiver::Stream {
public:
    using Milliseconds = std::chrono::milliseconds;

    // Bytes that arrive `at` after the stream was made.
    struct Piece {
        Milliseconds at;
        std::string bytes;
    };

    // `pieces` in order of time; the sender then finishes sending at
    // `closes_at`, or never (it goes silent).
    explicit MemoryStream(std::vector<Piece> pieces, std::optional<Milliseconds> closes_at = std::nullopt,
                          std::optional<std::uint32_t> peer = 0x7F000001)
        : pieces_(std::move(pieces)), closes_at_(closes_at), peer_(peer) {}

    Clock::time_point now() override { return Clock::time_point{} + elapsed_; }

    std::ptrdiff_t read(char* buffer, std::size_t size, Clock::time_point deadline) override {
        const Clock::duration until = std::max(deadline - Clock::time_point{}, elapsed_);
        if (next_ < pieces_.size() && pieces_[next_].at <= until) {
            elapsed_ = std::max<Clock::duration>(elapsed_, pieces_[next_].at);
            std::string& bytes = pieces_[next_].bytes;
            const std::size_t count = std::min(size, bytes.size() - offset_);
            std::memcpy(buffer, bytes.data() + offset_, count);
            offset_ += count;
            if (offset_ == bytes.size()) {
                ++next_;
                offset_ = 0;
            }
            return static_cast<std::ptrdiff_t>(count);
        }
        if (next_ == pieces_.size() && closes_at_ && *closes_at_ <= until) {
            elapsed_ = std::max<Clock::duration>(elapsed_, *closes_at_);
            return 0;
        }
        elapsed_ = until;
        return -1;
    }

    bool write_all(std::string_view bytes) override {
        if (half_closed_at_) return false;
        written_.append(bytes);
        writes_.push_back({std::chrono::duration_cast<Milliseconds>(elapsed_), next_});
        return true;
    }

    // Takes at most what set_room() allows.
    std::size_t write_now(std::string_view bytes) override {
        if (half_closed_at_) return 0;
        const std::size_t taken = std::min(bytes.size(), room_);
        room_ -= taken;
        if (taken > 0) write_all(bytes.substr(0, taken));
        return taken;
    }

    // How many bytes write_now() takes from now on, in all; no limit at first.
    void set_room(std::size_t bytes) { room_ = bytes; }

    void shutdown_send() override {
        if (!half_closed_at_) half_closed_at_ = std::chrono::duration_cast<Milliseconds>(elapsed_);
    }

    std::optional<std::uint32_t> peer_ipv4() const override { return peer_; }

    // What the server wrote, all of it.
    const std::string& written() const { return written_; }
    // For each write: when, and how many pieces had been read whole by then.
    struct Write {
        Milliseconds at;
        std::size_t pieces_read;
    };
    const std::vector<Write>& writes() const { return writes_; }
    // When the server half-closed, if it did.
    std::optional<Milliseconds> half_closed_at() const { return half_closed_at_; }
    // The time on the stream's clock.
    Milliseconds elapsed() const { return std::chrono::duration_cast<Milliseconds>(elapsed_); }
    // How many pieces the server has read whole.
    std::size_t pieces_read() const { return next_; }

private:
    std::vector<Piece> pieces_;
    std::optional<Milliseconds> closes_at_;
    std::optional<std::uint32_t> peer_;
    std::size_t next_ = 0;    // the piece to read next
    std::size_t offset_ = 0;  // bytes of it already read
    Clock::duration elapsed_{};
    std::string written_;
    std::vector<Write> writes_;
    std::optional<Milliseconds> half_closed_at_;
    std::size_t room_ = SIZE_MAX;
};

}  // namespace quorvin::test_support
