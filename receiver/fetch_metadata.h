// Which browser requests the server serves, by their fetch metadata (the
// Sec-Fetch-Site request header of the W3C Fetch Metadata Request Headers):
// a resource isolation policy. A web page on another origin (another port
// or address of the PC itself included) can make a browser send a scan with
// an image, a fetch, a form or a navigation; the browser then says so, and
// such a request must not put its code on the clipboard.
#pragma once

#include <vector>

#include "receiver/request.h"

namespace quorvin::receiver {

// True when the request is served: it has no Sec-Fetch-Site header (scanner
// apps and every client that is not a browser send none), or exactly one,
// whose value is exactly "none" (an address the user typed, a bookmark) or
// "same-origin" (the browser's own request for the page's icon). Every other
// value is refused, for every method: "cross-site" and "same-site" (another
// page asked), a value this policy does not know, an empty one, one in
// other letter case (the value is a case-sensitive token, and browsers send
// it in lower case), and a header sent twice, since a combined value is no
// single token and the safe reading of what cannot be read is a refusal.
// Header names are matched in any letter case.
bool serves_fetch_site(const std::vector<Header>& headers);

}  // namespace quorvin::receiver
