// Text as the program holds it: UTF-16, and the conversions used at its edges
// (the wire, the settings file, diagnostics).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvin {

using Text = std::u16string;

// UTF-8 to UTF-16. Every maximal well-formed UTF-8 sequence becomes its code
// point; every byte that is not part of one becomes the single character with
// that byte's code (as ISO-8859-1 would read it), so no byte is ever lost.
Text from_utf8(std::string_view bytes);

// UTF-8 to UTF-16 as the Unicode Standard's best practice (section 3.9) and
// the WHATWG Encoding Standard decode it: every maximal subpart of an
// ill-formed sequence becomes one U+FFFD.
Text from_utf8_replacing(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text);

// ISO-8859-1: one character per byte, and back. Characters above 255 become
// `replacement`.
Text from_latin1(std::string_view bytes);
std::string to_latin1(std::u16string_view text, char replacement = '?');

// windows-1252: 0x80 to 0x9F are its letters and signs (0x80 is the euro
// sign), and the five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) the characters of the same code, as ISO-8859-1 gives them and as the
// WHATWG Encoding Standard and Windows decode them; every other byte as
// ISO-8859-1.
Text from_windows_1252(std::string_view bytes);

// The conversions from bytes above, writing into `out`, which has room for
// one unit per byte (none of them gives more); each returns the units it
// wrote. They take ASCII 16 bytes at a time, at about the cost of a copy.
std::size_t utf8_replacing_into(std::string_view bytes, char16_t* out);
std::size_t latin1_into(std::string_view bytes, char16_t* out);
std::size_t windows_1252_into(std::string_view bytes, char16_t* out);

// ASCII letters folded to lower case; everything else unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quorvin
