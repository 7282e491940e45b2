// The settings file's bytes and the auto-copy option, both ways, and the
// texts of its failures. Pure: the system's ANSI code page comes in as a
// function, so that tests can give their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace quorvin::settings {

// Turns bytes in the system's ANSI code page into text.
using AnsiDecoder = Text (*)(std::string_view bytes);

// The settings path: the executable's directory (everything before the last
// separator of its full path), the separator, "vuq.ini".
Text settings_path(std::u16string_view executable_path, char16_t separator);

// The file's bytes as text. The first bytes choose the encoding: FF FE is
// UTF-16 little-endian, FE FF UTF-16 big-endian, EF BB BF UTF-8; anything
// else goes to `decode_ansi` whole (UTF-8 without its mark is never assumed).
// A last odd byte of UTF-16 is not a whole code unit and is dropped. The text
// ends at its first null character.
Text decode_text(std::string_view bytes, AnsiDecoder decode_ansi);

// The first line of `text`: everything before its first CR LF, lone LF or
// lone CR. A text with no line at all (an empty one) has none; a line break
// at the very end adds no empty line, so every other text has one.
std::optional<Text> first_line(std::u16string_view text);

// The option stored in `bytes`: on exactly when the first line is "1", with
// no trimming and no other spelling. Throws Error "List index out of bounds
// (0)" when there is no line (an empty file, or only a byte-order mark).
bool decode_option(std::string_view bytes, AnsiDecoder decode_ansi);

// The file's whole content for the option: "1" or "0", then CR LF, no
// byte-order mark. These bytes are the same in every ANSI code page.
std::string encode_option(bool on);

// "Cannot open file "<path>". <reason>", the reason as the system gave it.
Text open_failure_message(std::u16string_view path, std::u16string_view reason);

// "Cannot create file "<path>". <reason>", the reason without its trailing
// blanks, line breaks and periods.
Text create_failure_message(std::u16string_view path, std::u16string_view reason);

// The reason as create_failure_message uses it.
std::u16string_view trim_reason(std::u16string_view reason);

inline constexpr std::u16string_view stream_write_error = u"Stream write error";

}  // namespace quorvin::settings
