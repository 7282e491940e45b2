// Conversions between the program's Text and the W functions' strings, and
// the system's own wording for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/text.h"

namespace quorvin::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows strings are UTF-16");

inline std::wstring to_wide(std::u16string_view text) {
    std::wstring wide(text.size(), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<wchar_t>(text[i]);
    return wide;
}

inline Text from_wide(std::wstring_view wide) {
    Text text(wide.size(), u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) text[i] = static_cast<char16_t>(wide[i]);
    return text;
}

// FormatMessageW's text for a system error code (GetLastError,
// WSAGetLastError), exactly as the system gives it (its messages end with a
// period and a line break).
Text system_message(DWORD code);

// The same without the line break at its end.
Text system_error_text(DWORD code);

}  // namespace quorvin::platform::win32
