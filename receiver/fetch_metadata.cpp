/*
 * Decides in one pass over the headers, judging the value only once the loop has ruled out a
 * repeat.
 */
#include "receiver/fetch_metadata.h"

#include "common/text.h"

namespace quorvin::receiver {

bool serves_fetch_site(const std::vector<Header>& headers) {
    const std::string* site = nullptr;
    for (const Header& header : headers) {
        if (ascii_lower(header.name) != "sec-fetch-site") continue;
        if (site != nullptr) return false;  // twice: no single value to trust
        site = &header.value;
    }
    // The null test must come first: without the header there is nothing to dereference.
    return site == nullptr || *site == "none" || *site == "same-origin";
}

}  // namespace quorvin::receiver
