/*
 * Holds a failure's message in UTF-16 and UTF-8, and fills the "%s" patterns.
 */
#include "common/error.h"

#include <utility>

namespace quorvin {

// `what_` reads the member `message_`, since the parameter has already been moved from.
Error::Error(const char* kind, Text message, CodePosition where)
    : kind_(kind), message_(std::move(message)), what_(to_utf8(message_)), code_position_(where.line) {}

Text format_message(std::u16string_view pattern, std::initializer_list<std::u16string_view> values) {
    Text out;
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A "%s" beyond the last value stays as text; inserted values are not scanned again.
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's' && next != values.end()) {
            out += *next++;
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

}  // namespace quorvin
