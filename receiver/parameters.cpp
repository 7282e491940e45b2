#include "receiver/parameters.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

// SSE2: every x86-64 processor has it. VUQ_SSE2=0 builds the portable
// code instead, for its tests.
#ifndef VUQ_SSE2
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define VUQ_SSE2 1
#else
#define VUQ_SSE2 0
#endif
#endif
#if VUQ_SSE2
#include <emmintrin.h>
#endif

namespace quorvin::receiver {

namespace {

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The escape that starts at the "%" at `at`: "%uXXXX" spans 6 characters and
// gives that UTF-16 code unit, "%XX" spans 3 and gives the character with
// that code. It is not `valid` when a digit is missing or not hexadecimal.
struct Escape {
    bool valid;
    char16_t unit;
    std::size_t length;
};

template <typename Char>
Escape escape_at(std::basic_string_view<Char> piece, std::size_t at) {
    const bool wide = at + 1 < piece.size() && piece[at + 1] == Char('u');
    const std::size_t first = at + (wide ? 2 : 1);
    const std::size_t last = first + (wide ? 4 : 2);
    Escape escape{last <= piece.size(), 0, last - at};
    for (std::size_t i = first; escape.valid && i < last; ++i) {
        const int digit = hex_value(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(piece[i])));
        escape.valid = digit >= 0;
        escape.unit = static_cast<char16_t>(escape.unit * 16 + digit);
    }
    return escape;
}

// Appends the decoded `piece` to `out`, each run without "%" or "+" at once.
void append_decoded(std::u16string_view piece, Text& out) {
    for (std::size_t i = 0; i < piece.size();) {
        std::size_t stop = i;
        while (stop < piece.size() && piece[stop] != u'%' && piece[stop] != u'+') ++stop;
        out.append(piece.substr(i, stop - i));
        if (stop == piece.size()) return;
        i = stop;
        if (piece[i] == u'+') {
            out.push_back(u' ');
            ++i;
            continue;
        }
        const Escape escape = escape_at(piece, i);
        if (escape.valid) out.push_back(escape.unit);
        i += escape.length;  // a bad escape is dropped whole
    }
}

// How decode_form_body() reads a body's bytes.
enum class Charset { latin1, windows_1252, utf8 };

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (const std::string_view each : names) {
        if (name == each) return true;
    }
    return false;
}

Charset form_charset(std::string_view charset) {
    // The registered names and aliases, in lower case, as media_type() gives them.
    if (is_one_of(charset, {"utf-8", "utf8", "csutf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                            "x-unicode20utf8"})) {
        return Charset::utf8;
    }
    if (is_one_of(charset, {"windows-1252", "cp1252", "cswindows1252", "x-cp1252"})) {
        return Charset::windows_1252;
    }
    // ISO-8859-1 ("iso-8859-1", "iso_8859-1", "latin1", "l1", "iso-ir-100",
    // "cp819", "ibm819", "csisolatin1", ...), US-ASCII ("us-ascii", "ascii",
    // "us", "iso646-us", "ansi_x3.4-1968", "cp367", "csascii", ...), any other
    // charset, and none: one character per byte.
    return Charset::latin1;
}

// Converts `bytes` into `out`, which has room for one unit per byte, in
// `charset`; returns the units written.
std::size_t text_into(std::string_view bytes, Charset charset, char16_t* out) {
    switch (charset) {
        case Charset::utf8:
            return utf8_replacing_into(bytes, out);
        case Charset::windows_1252:
            return windows_1252_into(bytes, out);
        case Charset::latin1:
            break;
    }
    return latin1_into(bytes, out);
}

Text text_of(std::string_view bytes, Charset charset) {
    Text text(bytes.size(), u'\0');
    text.resize(text_into(bytes, charset, text.data()));
    return text;
}

#if !VUQ_SSE2
// Eight bytes as one word, the first in its lowest byte.
std::uint64_t word_at(const char* from) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, from, sizeof word);
    } else {
        for (std::size_t i = 0; i < 8; ++i)
            word |= std::uint64_t{static_cast<unsigned char>(from[i])} << (8 * i);
    }
    return word;
}

constexpr std::uint64_t low_bits = 0x0101010101010101u, high_bits = 0x8080808080808080u;

// The high bit of each byte of `word` that is `byte` (computed without a
// carry between bytes, so exact for every byte).
std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t low_seven = ~high_bits;
    const std::uint64_t zero_where_equal = word ^ (low_bits * byte);
    return ~(((zero_where_equal & low_seven) + low_seven) | zero_where_equal | low_seven);
}

// The eight bytes of `word`, the first its lowest, as eight characters at
// `to`, one per byte: copies through local arrays, which compilers turn into
// vector instructions.
void widen_word(std::uint64_t word, char16_t* to) {
    unsigned char bytes[8];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &word, sizeof bytes);
    } else {
        for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    }
    char16_t units[8];
    for (std::size_t i = 0; i < 8; ++i) units[i] = bytes[i];
    std::memcpy(to, units, sizeof units);
}
#endif

constexpr std::size_t block_size = 16;

// The plain bytes of the `block_size` bytes at `from`: writes all of them
// to `to` as characters, one per byte and each "+" as a space, and returns
// how many come before the first "%" or, with `ascii_only`, the first byte
// above 0x7F (block_size when there is none). The characters from there on
// are to be written over. With SSE2, the 16 bytes are looked at and
// widened in a few instructions; elsewhere eight at a time, in a word.
std::size_t plain_block(const char* from, bool ascii_only, char16_t* to) {
#if VUQ_SSE2
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i pluses = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+'));
    const __m128i plain = _mm_xor_si128(bytes, _mm_and_si128(pluses, _mm_set1_epi8('+' ^ ' ')));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(plain, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpackhi_epi8(plain, zero));
    auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('%'))));
    if (ascii_only) stops |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    return stops == 0 ? block_size : static_cast<std::size_t>(std::countr_zero(stops));
#else
    for (std::size_t at = 0; at < block_size; at += 8) {
        const std::uint64_t word = word_at(from + at);
        const std::uint64_t stops = bytes_equal(word, '%') | (ascii_only ? word & high_bits : 0);
        widen_word(word ^ ((bytes_equal(word, '+') >> 7) * ('+' ^ ' ')), to + at);
        if (stops != 0) return at + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
    }
    return block_size;
#endif
}

// What decode_into() wrote, and where in the piece it stopped.
struct Decoded {
    std::size_t units;
    std::size_t stop;
};

// Decodes the `piece` of a form body, read in `charset`, into `out`, which
// has room for one unit per byte, as append_decoded() decodes its text. A
// block at a time, the bytes before the first "%" or (but in ISO-8859-1)
// byte above 0x7F are widened at once, each "+" as a space. A valid escape
// is decoded from its bytes (ASCII in every charset), and a run of bytes
// above 0x7F is converted at once. Stops at the end of the piece, or at a
// bad escape: that is dropped with the characters it spans, which are not
// bytes.
Decoded decode_into(std::string_view piece, Charset charset, char16_t* const out) {
    const bool ascii_only = charset != Charset::latin1;
    char16_t* end = out;
    std::size_t i = 0;
    while (i < piece.size()) {
        if (i + block_size <= piece.size()) {
            // The block is written whole: the room allows it, since no byte
            // before has given more than one unit.
            const std::size_t plain = plain_block(piece.data() + i, ascii_only, end);
            end += plain;
            i += plain;
            if (plain == block_size) continue;
        }
        const auto byte = static_cast<std::uint8_t>(piece[i]);
        if (byte == '+') {
            *end++ = u' ';
            ++i;
        } else if (byte == '%') {
            const Escape escape = escape_at(piece, i);
            if (!escape.valid) return {static_cast<std::size_t>(end - out), i};
            *end++ = escape.unit;
            i += escape.length;
        } else if (byte < 0x80 || !ascii_only) {
            *end++ = byte;
            ++i;
        } else {
            std::size_t high = i + 1;
            while (high < piece.size() && static_cast<std::uint8_t>(piece[high]) >= 0x80) ++high;
            end += text_into(piece.substr(i, high - i), charset, end);
            i = high;
        }
    }
    return {static_cast<std::size_t>(end - out), piece.size()};
}

// Appends the decoded `piece` of a form body, read in `charset`, to `out`;
// from a bad escape on, the rest of the piece is converted first and decoded
// as text.
void append_decoded(std::string_view piece, Charset charset, Text& out) {
    const std::size_t start = out.size();
    out.resize(start + piece.size());
    const Decoded decoded = decode_into(piece, charset, out.data() + start);
    out.resize(start + decoded.units);
    if (decoded.stop < piece.size()) append_decoded(text_of(piece.substr(decoded.stop), charset), out);
}

// A piece of the query, or of a text source, for ParameterList::add_pieces().
void append_decoded_text(std::u16string_view piece, Text& out) {
    append_decoded(piece, out);
}

}  // namespace

Text decode_form_body(std::string_view bytes, std::string_view charset) {
    return text_of(bytes, form_charset(charset));
}

Text decode_component(std::u16string_view piece) {
    Text out;
    out.reserve(piece.size());
    append_decoded(piece, out);
    return out;
}

ParameterList::ParameterList(const std::vector<Text>& entries) {
    for (const Text& entry : entries) {
        text_ += entry;
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
}

std::u16string_view ParameterList::operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(text_).substr(begin, ends_[index] - begin);
}

std::vector<Text> ParameterList::texts() const {
    std::vector<Text> entries;
    entries.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) entries.emplace_back((*this)[i]);
    return entries;
}

template <typename Char, typename Decode>
void ParameterList::add_pieces(std::basic_string_view<Char> source, bool followed, Decode decode) {
    for (std::size_t start = 0; start < source.size() || (followed && start == source.size());) {
        const std::size_t end = std::min(source.find(Char('&'), start), source.size());
        decode(source.substr(start, end - start), text_);
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
        if (end == source.size()) return;
        start = end + 1;
    }
}

// The text is sized once, for the source, which decoding never lengthens.
ParameterList split_parameters(std::u16string_view source) {
    ParameterList list;
    list.text_.reserve(source.size());
    list.add_pieces(source, false, append_decoded_text);
    return list;
}

ParameterList request_parameters(const Request& request) {
    const std::u16string_view target = request.target;
    const std::size_t question = target.find(u'?');
    const std::u16string_view query =
        question == std::u16string_view::npos ? std::u16string_view{} : target.substr(question + 1);

    const std::string* content_type = request.header("Content-Type");
    // An empty body adds nothing, not even an empty first entry.
    if (content_type == nullptr || request.body.empty()) return split_parameters(query);
    const MediaType media = media_type(*content_type);
    if (media.type != "application/x-www-form-urlencoded") return split_parameters(query);

    // The body's bytes never give more characters than there are bytes.
    ParameterList list;
    list.text_.reserve(request.body.size() + query.size());
    const Charset charset = form_charset(media.charset);
    list.add_pieces(std::string_view(request.body), !query.empty(),
                    [charset](std::string_view piece, Text& out) { append_decoded(piece, charset, out); });
    list.add_pieces(query, false, append_decoded_text);
    return list;
}

}  // namespace quorvin::receiver
