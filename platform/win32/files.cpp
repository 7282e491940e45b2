#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace quorvin::platform::files {

namespace {

Text last_error_text() {
    return win32::system_message(::GetLastError());
}

}  // namespace

Text executable_path() {
    // GetModuleFileNameW truncates silently when the buffer is short, so grow
    // it until the path fits (long paths can exceed MAX_PATH).
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return win32::from_wide(path);
        }
        path.resize(path.size() * 2);
    }
}

char16_t path_separator() {
    return u'\\';
}

PathKind path_kind(const Text& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::to_wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory : PathKind::other;
}

ReadResult read_whole_file(const Text& path) {
    ReadResult result;
    // FILE_SHARE_READ alone: the open fails while another handle may write
    // the file, and nobody can open it for writing while this one is open.
    const win32::UniqueFile file(::CreateFileW(win32::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        result.reason = last_error_text();
        return result;
    }
    char buffer[4096];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) {
            result.reason = last_error_text();
            result.bytes.clear();
            return result;
        }
        if (count == 0) break;
        result.bytes.append(buffer, count);
    }
    result.ok = true;
    return result;
}

WriteResult replace_file(const Text& path, std::string_view bytes) {
    // Share mode 0: no other open succeeds while this one lasts. CREATE_ALWAYS
    // with FILE_ATTRIBUTE_NORMAL fails with "access denied" on a hidden or
    // read-only file (documented for CreateFileW).
    const win32::UniqueFile file(::CreateFileW(win32::to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {WriteStatus::cannot_create, last_error_text()};
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
            return {WriteStatus::short_write, {}};
        }
        bytes.remove_prefix(written);
    }
    return {WriteStatus::written, {}};
}

Text decode_ansi(std::string_view bytes) {
    if (bytes.empty()) return {};
    // MultiByteToWideChar counts in int; the settings file is tiny, but a
    // larger input is decoded only as far as an int reaches.
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), std::numeric_limits<int>::max()));
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
    return win32::from_wide(wide);
}

}  // namespace quorvin::platform::files
