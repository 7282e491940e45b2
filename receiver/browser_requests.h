// Which requests the server serves by their headers: none that only a web
// browser sends, and none whose Host names anything but this PC. Scanner
// apps and devices send neither, so nothing a sender needs is refused.
//
// A web page, a link opened from another program, a speculative prefetch or
// prerender, a WebSocket, or a page whose own name a DNS server of its
// owner's has made point at the PC (DNS rebinding) can all make a browser
// send a scan to the PC itself. Each of these sends a header that only
// browsers send, or a Host that is not the PC's, and the code it carries
// must not reach the clipboard, where a boleto's typeable line is money.
#pragma once

#include <string>
#include <vector>

#include "receiver/request.h"

namespace quorvin::receiver {

// True when a request with `headers` is served: it carries none of the
// headers that only browsers send, and its Host, if any, names the PC.
// Header names are matched in any letter case.
//
// Refused whatever their value, empty included, by name:
// - Sec-Fetch-Site, Sec-Fetch-Mode, Sec-Fetch-Dest and Sec-Fetch-User (the
//   W3C's Fetch Metadata Request Headers), which browsers send to loopback
//   and to HTTPS addresses for every request, "none" and "same-origin"
//   included: a link opened from another program and a prefetch arrive as
//   "none";
// - Sec-Purpose and Purpose, which mark a prefetch or a prerender;
// - Origin, "null" included, which every WebSocket handshake, every POST
//   of a browser's form and every CORS request carries;
// - Upgrade (a WebSocket handshake, or a protocol switch that the server
//   never makes).
// Upgrade-Insecure-Requests and a browser's User-Agent are served: a
// phone's browser opened on the PC's address sends them too.
//
// Host is served when the request has none (HTTP/1.0), or exactly one,
// whose value without its port (":" and digits) is, in any letter case:
// empty; an IPv4 address in dotted decimal; an IPv6 address in brackets;
// "localhost"; or one of `own_names` (the PC's host names, see
// platform::net::own_host_names()), alone or followed by "." and a domain
// suffix ("recepcao-pc", "recepcao-pc.lan"). Only the first label of each
// own name counts, so that a name given with its domain also matches alone;
// an own name whose first label is empty, "localhost" or all digits (it
// could be part of an address) is left out, since with any suffix it would
// let every name through. A browser never resolves an address literal, so a
// literal cannot be a name of someone else's DNS. Two Host headers are
// refused (RFC 9112 section 3.2 calls such a request invalid): a reader
// that took the other one could be told any name.
bool serves_headers(const std::vector<Header>& headers, const std::vector<std::string>& own_names);

}  // namespace quorvin::receiver
