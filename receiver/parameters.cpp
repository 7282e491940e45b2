#include "receiver/parameters.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <type_traits>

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

void append_text(std::string_view bytes, Charset charset, Text& out) {
    switch (charset) {
        case Charset::utf8:
            append_utf8_replacing(bytes, out);
            return;
        case Charset::windows_1252:
            append_windows_1252(bytes, out);
            return;
        case Charset::latin1:
            append_latin1(bytes, out);
            return;
    }
}

// Where the next `byte` is in `bytes` from `from` on, or the end.
std::size_t next_byte(std::string_view bytes, std::size_t from, char byte) {
    if (from >= bytes.size()) return bytes.size();
    const void* found = std::memchr(bytes.data() + from, byte, bytes.size() - from);
    return found == nullptr ? bytes.size()
                            : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
}

// Appends the decoded `piece` of a form body, read in `charset`, to `out`,
// as append_decoded() decodes its text: each run of bytes without "%" or "+"
// is converted at once, and a valid escape decoded from its bytes (all
// ASCII, in every charset). A bad escape is dropped with the characters it
// spans, which are not bytes, so the rest of the piece is then converted
// first and decoded as text.
void append_decoded(std::string_view piece, Charset charset, Text& out) {
    std::size_t percent = next_byte(piece, 0, '%');
    std::size_t plus = next_byte(piece, 0, '+');
    for (std::size_t i = 0; i < piece.size();) {
        if (percent < i) percent = next_byte(piece, i, '%');
        if (plus < i) plus = next_byte(piece, i, '+');
        const std::size_t stop = std::min(percent, plus);
        append_text(piece.substr(i, stop - i), charset, out);
        if (stop == piece.size()) return;
        i = stop;
        if (i == plus) {
            out.push_back(u' ');
            ++i;
            continue;
        }
        const Escape escape = escape_at(piece, i);
        if (!escape.valid) {
            Text rest;
            append_text(piece.substr(i), charset, rest);
            append_decoded(std::u16string_view(rest), out);
            return;
        }
        out.push_back(escape.unit);
        i += escape.length;
    }
}

// A piece of the query, or of a text source, for ParameterList::add_pieces().
void append_decoded_text(std::u16string_view piece, Text& out) {
    append_decoded(piece, out);
}

}  // namespace

Text decode_form_body(std::string_view bytes, std::string_view charset) {
    Text text;
    append_text(bytes, form_charset(charset), text);
    return text;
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
