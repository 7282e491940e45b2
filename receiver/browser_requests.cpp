#include "receiver/browser_requests.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/text.h"

namespace quorvin::receiver {

namespace {

// The headers that only browsers send, in lower case.
constexpr std::string_view browser_only[] = {
    "sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest", "sec-fetch-user",
    "sec-purpose",    "purpose",        "origin",         "upgrade",
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_digit);
}

// The host of a lower-case Host value without its port; nullopt when what
// follows the host is not ":" and digits (RFC 3986 section 3.2.3).
std::optional<std::string_view> host_without_port(std::string_view value) {
    std::size_t end = 0;
    if (value.starts_with('[')) {
        end = value.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        ++end;
    } else {
        end = std::min(value.find(':'), value.size());
    }
    const std::string_view port = value.substr(end);
    if (!port.empty() && (port[0] != ':' || !all_digits(port.substr(1)))) return std::nullopt;
    return value.substr(0, end);
}

// Four decimal numbers of 0 to 255, each of one to three digits, between
// dots.
bool is_ipv4_literal(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        const std::string_view number = text.substr(0, dot);
        if (number.empty() || number.size() > 3 || !all_digits(number)) return false;
        int value = 0;
        for (const char digit : number) value = value * 10 + (digit - '0');
        if (value > 255) return false;
        if ((dot == std::string_view::npos) != (part == 3)) return false;
        if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
    }
    return true;
}

// How many 16-bit groups a run of groups between colons stands for, the
// last of them perhaps an IPv4 address in dotted decimal (two groups) when
// `may_end_in_ipv4`; nullopt when it is none. An empty run has none.
std::optional<int> ipv6_groups(std::string_view run, bool may_end_in_ipv4) {
    if (run.empty()) return 0;
    int groups = 0;
    for (;;) {
        const std::size_t colon = run.find(':');
        const std::string_view group = run.substr(0, colon);
        if (colon == std::string_view::npos && may_end_in_ipv4 && group.find('.') != std::string_view::npos) {
            return is_ipv4_literal(group) ? std::optional<int>(groups + 2) : std::nullopt;
        }
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), is_hex_digit)) {
            return std::nullopt;
        }
        ++groups;
        if (colon == std::string_view::npos) return groups;
        run.remove_prefix(colon + 1);
    }
}

// An IPv6 address as RFC 4291 section 2.2 writes it, in lower case: eight
// groups, or fewer with one "::" standing for the zero groups left out.
bool is_ipv6_literal(std::string_view text) {
    const std::size_t elided = text.find("::");
    if (elided == std::string_view::npos) return ipv6_groups(text, true) == 8;
    const std::string_view after = text.substr(elided + 2);
    if (after.find("::") != std::string_view::npos) return false;
    const std::optional<int> before_groups = ipv6_groups(text.substr(0, elided), after.empty());
    const std::optional<int> after_groups = ipv6_groups(after, true);
    return before_groups && after_groups && *before_groups + *after_groups <= 7;
}

// Whether a lower-case host is one of the PC's own names, alone or with a
// domain suffix.
bool names_this_pc(std::string_view host, const std::vector<std::string>& own_names) {
    for (const std::string& name : own_names) {
        const std::string label = ascii_lower(std::string_view(name).substr(0, name.find('.')));
        if (label.empty() || label == "localhost" || all_digits(label)) continue;
        if (host == label || (host.starts_with(label) && host[label.size()] == '.')) return true;
    }
    return false;
}

bool serves_host(std::string_view value, const std::vector<std::string>& own_names) {
    const std::string lower = ascii_lower(value);
    const std::optional<std::string_view> host = host_without_port(lower);
    if (!host) return false;
    if (host->starts_with('['))
        return host->ends_with(']') && is_ipv6_literal(host->substr(1, host->size() - 2));
    return host->empty() || is_ipv4_literal(*host) || *host == "localhost" || names_this_pc(*host, own_names);
}

}  // namespace

bool serves_headers(const std::vector<Header>& headers, const std::vector<std::string>& own_names) {
    const std::string* host = nullptr;
    for (const Header& header : headers) {
        const std::string name = ascii_lower(header.name);
        if (std::find(std::begin(browser_only), std::end(browser_only), name) != std::end(browser_only)) {
            return false;
        }
        if (name != "host") continue;
        if (host != nullptr) return false;  // twice: no single name to trust
        host = &header.value;
    }
    return host == nullptr || serves_host(*host, own_names);
}

}  // namespace quorvin::receiver
