/*
 * Turns the settings file's bytes into the option and back, and words the related errors. Reading
 * passes through decode_text, then first_line, then an exact comparison with "1"; writing picks
 * one of two fixed ASCII strings. No function here opens a file or keeps state between calls.
 */
#include "settings/codec.h"

#include "common/error.h"

namespace quorvin::settings {

namespace {

Text decode_utf16(std::string_view bytes, bool big_endian) {
    Text text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // The unsigned casts keep a byte such as 0xFF from sign-extending over the other half.
        // Little-endian 31 00 gives 0x00 << 8 | 0x31, the character "1".
        text.push_back(static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first));
    }
    return text;
}

// Fills the one "%d" of `pattern` with `number`.
Text format_number(std::u16string_view pattern, int number) {
    const std::string digits = std::to_string(number);
    Text text(pattern);
    const std::size_t slot = text.find(u"%d");
    if (slot != Text::npos) text.replace(slot, 2, from_latin1(digits));
    return text;
}

}  // namespace

Text settings_path(std::u16string_view executable_path, char16_t separator) {
    const std::size_t last = executable_path.rfind(separator);
    Text path(last == std::u16string_view::npos ? std::u16string_view{} : executable_path.substr(0, last));
    path.push_back(separator);
    path += u"vuq.ini";
    return path;
}

Text decode_text(std::string_view bytes, AnsiDecoder decode_ansi) {
    Text text;
    if (bytes.starts_with("\xFF\xFE")) {
        text = decode_utf16(bytes.substr(2), false);
    } else if (bytes.starts_with("\xFE\xFF")) {
        text = decode_utf16(bytes.substr(2), true);
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = from_utf8(bytes.substr(3));
    } else {
        text = decode_ansi(bytes);
    }
    // The cut waits until after decoding, since in UTF-16 a zero byte is half of ordinary
    // characters such as 31 00.
    const std::size_t end = text.find(u'\0');
    if (end != Text::npos) text.resize(end);
    return text;
}

std::optional<Text> first_line(std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    // Without a line break, find_first_of gives npos and substr takes the whole text. A text that
    // starts with a break has an empty first line, not nullopt.
    return Text(text.substr(0, text.find_first_of(u"\r\n")));
}

bool decode_option(std::string_view bytes, AnsiDecoder decode_ansi) {
    const std::optional<Text> line = first_line(decode_text(bytes, decode_ansi));
    if (!line) throw Error("ListIndexError", format_number(u"List index out of bounds (%d)", 0));
    return *line == u"1";
}

std::string encode_option(bool on) {
    return on ? "1\r\n" : "0\r\n";
}

Text open_failure_message(std::u16string_view path, std::u16string_view reason) {
    return format_message(u"Cannot open file \"%s\". %s", {path, reason});
}

Text create_failure_message(std::u16string_view path, std::u16string_view reason) {
    return format_message(u"Cannot create file \"%s\". %s", {path, trim_reason(reason)});
}

std::u16string_view trim_reason(std::u16string_view reason) {
    // "Denied.\r\n" has its last kept character at index 5, so 6 remain; a reason made only of
    // trimmed characters gives npos and becomes empty.
    const std::size_t last = reason.find_last_not_of(u" \t\r\n.");
    return reason.substr(0, last == std::u16string_view::npos ? 0 : last + 1);
}

}  // namespace quorvin::settings
