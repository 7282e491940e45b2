// Piece sizes drawn from the input itself, so that a saved input replays the
// same splits: mostly small, some single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct Splitter {
    std::uint64_t state;
    explicit Splitter(std::string_view bytes) : state(0x9E3779B97F4A7C15ull ^ bytes.size()) {
        for (const char byte : bytes) state = (state ^ static_cast<unsigned char>(byte)) * 0x100000001B3ull;
    }
    // The next random number.
    std::uint64_t draw() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // The size of the next piece, at most `left`.
    std::size_t next(std::size_t left) {
        const std::uint64_t value = draw();
        const std::size_t size = (value & 3) == 0 ? 1 : 1 + static_cast<std::size_t>(value >> 8) % 64;
        return size < left ? size : left;
    }
};
