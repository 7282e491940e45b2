/*
 * Builds the error box texts, each with its own test for adding the closing full stop.
 */
#include "app/error_text.h"

namespace quorvin {

Text standard_error_text(const Text& message) {
    Text text = message;
    if (!text.empty() && text.back() > u'.') text.push_back(u'.');
    return text;
}

Text application_error_text(std::string_view kind, const Text& module, std::uint32_t code_position,
                            const Text& message) {
    static constexpr char digits[] = "0123456789ABCDEF";
    Text position(8, u'0');
    // Fills the eight digits from the right, four bits at a time: 532 (0x214) becomes "00000214".
    for (int i = 7; i >= 0; --i, code_position >>= 4)
        position[static_cast<std::size_t>(i)] = static_cast<char16_t>(digits[code_position & 0xF]);
    // The empty check comes first because back() needs at least one character.
    const Text dot = !message.empty() && message.back() != u'.' ? u"." : u"";
    return format_message(u"Exception %s in module %s at %s.\r\n%s%s\r\n",
                          {from_latin1(kind), module, position, message, dot});
}

}  // namespace quorvin
