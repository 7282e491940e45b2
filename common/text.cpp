#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvin {

namespace {

// The length of the UTF-8 sequence that `lead` starts, 0 for a byte that
// starts none, and the range its second byte must fall in, which excludes
// overlong forms, surrogates and code points past U+10FFFF (RFC 3629,
// section 4).
std::size_t utf8_lead(std::uint8_t lead, std::uint8_t& low, std::uint8_t& high) {
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        return 4;
    }
    return 0;
}

// How many bytes from `at` (a byte of 0x80 or more) fit a well-formed
// sequence: its whole length, with `code` set, when they form one; else the
// length of its maximal subpart (at least 1), with `whole` false.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, char32_t& code, bool& whole) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    std::uint8_t low = 0, high = 0;
    const std::size_t length = utf8_lead(lead, low, high);
    whole = false;
    if (length == 0) return 1;
    code = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
    std::size_t taken = 1;
    for (; taken < length && at + taken < bytes.size(); ++taken) {
        const std::uint8_t next = byte(at + taken);
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) return taken;
        code = (code << 6) | (next & 0x3Fu);
    }
    whole = taken == length;
    return taken;
}

// Writes `code` at `to` as one or two UTF-16 code units; returns the end.
char16_t* put_code_point(char16_t* to, char32_t code) {
    if (code < 0x10000) {
        *to++ = static_cast<char16_t>(code);
    } else {
        code -= 0x10000;
        *to++ = static_cast<char16_t>(0xD800 + (code >> 10));
        *to++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
    return to;
}

constexpr std::size_t block_size = 16;

// Widens the `count` bytes at `from` to `to`, one character per byte, a
// block at a time: fixed-size copies through local arrays, which compilers
// turn into vector instructions. With `ascii_only`, stops before the first
// block that holds a byte above 0x7F. Returns the bytes widened, a multiple
// of the block size.
std::size_t widen_blocks(const char* from, std::size_t count, char16_t* to, bool ascii_only) {
    std::size_t done = 0;
    for (; done + block_size <= count; done += block_size) {
        unsigned char bytes[block_size];
        std::memcpy(bytes, from + done, block_size);
        if (ascii_only) {
            unsigned char high = 0;
            for (const unsigned char byte : bytes) high = static_cast<unsigned char>(high | byte);
            if (high & 0x80) break;
        }
        char16_t units[block_size];
        for (std::size_t i = 0; i < block_size; ++i) units[i] = bytes[i];
        std::memcpy(to + done, units, sizeof units);
    }
    return done;
}

// UTF-8 to UTF-16 at `to`; an ill-formed sequence's maximal subpart becomes
// one U+FFFD with `replace`, and its first byte alone the character of that
// code without. Returns the units written.
std::size_t utf8_into(std::string_view bytes, char16_t* const to, bool replace) {
    char16_t* end = to;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t ascii = widen_blocks(bytes.data() + i, bytes.size() - i, end, true);
        i += ascii;
        end += ascii;
        // The next block byte by byte, with any sequence that starts in it.
        const std::size_t block_end = std::min(bytes.size(), i + block_size);
        while (i < block_end) {
            const auto lead = static_cast<std::uint8_t>(bytes[i]);
            if (lead < 0x80) {
                *end++ = lead;
                ++i;
                continue;
            }
            char32_t code = 0;
            bool whole = false;
            const std::size_t length = utf8_sequence(bytes, i, code, whole);
            if (whole) {
                end = put_code_point(end, code);
                i += length;
            } else if (replace) {
                *end++ = u'\uFFFD';
                i += length;
            } else {
                *end++ = lead;
                ++i;
            }
        }
    }
    return static_cast<std::size_t>(end - to);
}

// windows-1252's 0x80 to 0x9F; its undefined bytes keep their own codes.
constexpr char16_t windows_1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

// The text that `into` makes of `bytes`.
Text converted(std::string_view bytes, std::size_t (*into)(std::string_view, char16_t*)) {
    Text out(bytes.size(), u'\0');
    out.resize(into(bytes, out.data()));
    return out;
}

std::size_t utf8_keeping_into(std::string_view bytes, char16_t* out) {
    return utf8_into(bytes, out, false);
}

}  // namespace

Text from_utf8(std::string_view bytes) {
    return converted(bytes, utf8_keeping_into);
}

Text from_utf8_replacing(std::string_view bytes) {
    return converted(bytes, utf8_replacing_into);
}

std::size_t utf8_replacing_into(std::string_view bytes, char16_t* out) {
    return utf8_into(bytes, out, true);
}

std::string to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

Text from_latin1(std::string_view bytes) {
    return converted(bytes, latin1_into);
}

std::size_t latin1_into(std::string_view bytes, char16_t* to) {
    std::size_t i = widen_blocks(bytes.data(), bytes.size(), to, false);
    for (; i < bytes.size(); ++i) to[i] = static_cast<std::uint8_t>(bytes[i]);
    return bytes.size();
}

Text from_windows_1252(std::string_view bytes) {
    return converted(bytes, windows_1252_into);
}

std::size_t windows_1252_into(std::string_view bytes, char16_t* to) {
    for (std::size_t i = 0; i < bytes.size();) {
        i += widen_blocks(bytes.data() + i, bytes.size() - i, to + i, true);
        // The next block byte by byte.
        for (const std::size_t block_end = std::min(bytes.size(), i + block_size); i < block_end; ++i) {
            const auto byte = static_cast<std::uint8_t>(bytes[i]);
            to[i] = byte >= 0x80 && byte <= 0x9F ? windows_1252_high[byte - 0x80] : char16_t{byte};
        }
    }
    return bytes.size();
}

std::string to_latin1(std::u16string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (const char16_t unit : text) out.push_back(unit <= 0xFF ? static_cast<char>(unit) : replacement);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace quorvin
