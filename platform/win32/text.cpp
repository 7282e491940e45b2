/*
 * Has Windows allocate an error code's message, copies it into Text and frees the original;
 * system_error_text then trims trailing line breaks.
 */
#include "platform/win32/text.h"

#include <memory>

namespace quorvin::platform::win32 {

namespace {

struct LocalMemoryDeleter {
    void operator()(wchar_t* memory) const { ::LocalFree(memory); }
};

}  // namespace

Text system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Takes ownership before the check, so the buffer is freed even if from_wide throws.
    const std::unique_ptr<wchar_t, LocalMemoryDeleter> owner(buffer);
    if (length == 0 || buffer == nullptr) return {};
    return from_wide(std::wstring_view(buffer, length));
}

Text system_error_text(DWORD code) {
    // Empty when the lookup fails, which the loop's first test allows for.
    Text text = system_message(code);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
    return text;
}

}  // namespace quorvin::platform::win32
