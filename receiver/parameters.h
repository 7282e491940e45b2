// The request's parameter list: the query, preceded by a form-encoded body,
// cut at "&" and percent-decoded, each entry kept whole ("name=value").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "receiver/request.h"

namespace quorvin::receiver {

// The parameter list: its entries in order, kept as one text and the end of
// each entry, so that a list of many short entries (a hostile body of
// nothing but "&") costs a few bytes per entry, not a string each.
class ParameterList {
public:
    ParameterList() = default;
    explicit ParameterList(const std::vector<Text>& entries);

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::u16string_view operator[](std::size_t index) const;

    // The entries as texts of their own (for tests and diagnostics).
    std::vector<Text> texts() const;

    bool operator==(const ParameterList&) const = default;

private:
    friend ParameterList split_parameters(std::u16string_view source);
    friend ParameterList request_parameters(const Request& request);

    // Cuts `source` at every "&" and adds each piece as an entry, decoded by
    // `decode(piece, text_)`. Empty pieces count, but a "&" at the very end
    // adds no entry unless more of the source follows (`followed`).
    template <typename Char, typename Decode>
    void add_pieces(std::basic_string_view<Char> source, bool followed, Decode decode);

    Text text_;                        // the entries, one after another
    std::vector<std::uint32_t> ends_;  // where each entry ends in text_
};

// Decodes one piece: "+" becomes a space, "%XX" the character with that code
// (0 to 255), "%uXXXX" that UTF-16 code unit; an escape whose digits are not
// hexadecimal is dropped together with the characters it spans.
Text decode_component(std::u16string_view piece);

// Cuts `source` at every "&" (and nothing else) and decodes each piece.
// Empty pieces count, but a "&" at the very end adds no entry.
ParameterList split_parameters(std::u16string_view source);

// A form body's bytes as text, in the charset that its Content-Type names
// (`charset` in lower case and without quotes, as media_type() gives it), by
// the charset's registered name or any of its registered aliases (IANA
// Character Sets):
// - UTF-8: each maximal subpart of an ill-formed sequence becomes one
//   U+FFFD (see from_utf8_replacing);
// - windows-1252: 0x80 to 0x9F are its letters and signs, its five
//   undefined bytes as ISO-8859-1 (see from_windows_1252);
// - US-ASCII: bytes above 127, which it does not define, as ISO-8859-1;
// - ISO-8859-1, any other charset, and none: one character per byte.
Text decode_form_body(std::string_view bytes, std::string_view charset);

// The parameter list of a request: the text after the first "?" of the
// target, preceded by the body when its media type is
// application/x-www-form-urlencoded (read in the charset it names, or
// ISO-8859-1). The same list as split_parameters() gives for the body's text
// (decode_form_body()), "&" and the query; the body's pieces are decoded
// straight from its bytes, a run of plain bytes eight or sixteen at a time.
ParameterList request_parameters(const Request& request);

}  // namespace quorvin::receiver
