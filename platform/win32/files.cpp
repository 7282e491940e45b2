#include "platform/files.h"

#include <windows.h>

#include <string>

namespace quorvin::platform::files {

Text executable_path() {
    // GetModuleFileNameW truncates silently when the buffer is short, so grow
    // it until the path fits (long paths can exceed MAX_PATH).
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return Text(path.begin(), path.end());
        }
        path.resize(path.size() * 2);
    }
}

char16_t path_separator() { return u'\\'; }

}  // namespace quorvin::platform::files
