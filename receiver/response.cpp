#include "receiver/response.h"

namespace quorvin::receiver {

namespace {

// Every answer names HTTP/1.1, closes the connection, and carries no
// Content-Type, Server or Date header.
std::string head_of(std::string_view status) {
    std::string out;
    out.reserve(96);
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nConnection: close\r\n";
    return out;
}

std::string with_body(std::string_view status, std::string_view body, bool head) {
    std::string out = head_of(status);
    out += "Content-Length: ";
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    if (!head) out += body;
    return out;
}

}  // namespace

std::string ok_response(const std::optional<Text>& body, bool head) {
    if (!body) return status_response("200 OK");
    return with_body("200 OK", to_latin1(*body), head);
}

std::string failure_response(const Text& message, bool head) {
    return with_body("500 Internal Server Error", to_latin1(message), head);
}

std::string status_response(std::string_view status) {
    return head_of(status) + "\r\n";
}

std::string_view continue_response() {
    return "HTTP/1.1 100 Continue\r\n\r\n";
}

}  // namespace quorvin::receiver
