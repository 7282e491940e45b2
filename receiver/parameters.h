// The request's parameter list: the query, preceded by a form-encoded body,
// cut at "&" and percent-decoded, each entry kept whole ("name=value").
#pragma once

#include <string_view>
#include <vector>

#include "common/text.h"
#include "receiver/request.h"

namespace quorvin::receiver {

// Decodes one piece: "+" becomes a space, "%XX" the character with that code
// (0 to 255), "%uXXXX" that UTF-16 code unit; an escape whose digits are not
// hexadecimal is dropped together with the characters it spans.
Text decode_component(std::u16string_view piece);

// Cuts `source` at every "&" (and nothing else) and decodes each piece.
// Empty pieces count, but a "&" at the very end adds no entry.
std::vector<Text> split_parameters(std::u16string_view source);

// The parameter list of a request: the text after the first "?" of the
// target, preceded by the body when its media type is
// application/x-www-form-urlencoded (read in the charset it names, or
// ISO-8859-1).
std::vector<Text> request_parameters(const Request& request);

}  // namespace quorvin::receiver
