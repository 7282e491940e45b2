// The bytes of every answer the server gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace quorvin::receiver {

// A 200 answer. With a body: "Content-Length" and the body (ISO-8859-1);
// without one: no "Content-Length" at all. `head` leaves the body off but
// keeps the headers of the same GET.
std::string ok_response(const std::optional<Text>& body, bool head);

// A 500 answer carrying a handler's failure message.
std::string failure_response(const Text& message, bool head);

// An answer with the given status line ("414 URI Too Long") and no body.
std::string status_response(std::string_view status);

// The interim "HTTP/1.1 100 Continue" and its blank line, sent before a body
// that the sender holds back until it is told to go on.
std::string_view continue_response();

}  // namespace quorvin::receiver
