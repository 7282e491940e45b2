#include "common/text.h"

#include <cstdint>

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

void append_code_point(Text& out, char32_t code) {
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

// UTF-8 to UTF-16; an ill-formed sequence's maximal subpart becomes one
// U+FFFD with `replace`, and its first byte alone the character of that code
// without.
Text decode_utf8(std::string_view bytes, bool replace) {
    Text out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        char32_t code = 0;
        bool whole = false;
        const std::size_t length = utf8_sequence(bytes, i, code, whole);
        if (whole) {
            append_code_point(out, code);
            i += length;
        } else if (replace) {
            out.push_back(u'\uFFFD');
            i += length;
        } else {
            out.push_back(lead);
            ++i;
        }
    }
    return out;
}

}  // namespace

Text from_utf8(std::string_view bytes) {
    return decode_utf8(bytes, false);
}

Text from_utf8_replacing(std::string_view bytes) {
    return decode_utf8(bytes, true);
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
    Text out;
    out.reserve(bytes.size());
    for (const char byte : bytes) out.push_back(static_cast<std::uint8_t>(byte));
    return out;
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
