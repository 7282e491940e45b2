#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace quorvin::platform::files {

namespace {

// The reason given for refusing something that is not a file on a disk.
constexpr DWORD not_a_regular_file = ERROR_NOT_SUPPORTED;

ReadResult failed_read(DWORD code) {
    ReadResult result;
    result.reason = win32::system_message(code);
    return result;
}

WriteResult cannot_create(DWORD code) {
    return {WriteStatus::cannot_create, win32::system_message(code)};
}

WriteResult short_write() {
    return {WriteStatus::short_write, {}};
}

// Writes all of `bytes`; false once the system takes no more.
bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// The path the system reached through the open `file`, symbolic links
// followed; `path` when the system cannot say.
std::wstring final_path(HANDLE file, const std::wstring& path) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return path;
        if (length < final.size()) {
            final.resize(length);
            return final;
        }
        final.resize(length);
    }
}

// The attributes of the open `file` and of the name it was opened by; none
// that the system cannot tell.
DWORD attributes_of(HANDLE file, const std::wstring& path) {
    DWORD attributes = 0;
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file, &information)) attributes = information.dwFileAttributes;
    const DWORD named = ::GetFileAttributesW(path.c_str());
    return named == INVALID_FILE_ATTRIBUTES ? attributes : attributes | named;
}

// A new file created beside another, removed again unless it takes the other
// one's place.
class NewFile {
public:
    // Creates it with a name of its own in the folder of `beside`, with no
    // sharing while it is open. `valid()` is false when the folder takes no
    // new file; GetLastError() then says why.
    explicit NewFile(const std::wstring& beside) {
        static std::atomic<unsigned> serial{0};
        const std::wstring stem = beside + L"." + std::to_wstring(::GetCurrentProcessId()) + L".";
        // Another name when one is taken, by a file left by a process that
        // had the same id.
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = stem + std::to_wstring(serial++) + L".tmp";
            file_.reset(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file_ || ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (!file_) path_.clear();
    }
    ~NewFile() {
        if (!path_.empty()) {
            const DWORD code = ::GetLastError();
            file_.reset();
            ::DeleteFileW(path_.c_str());
            ::SetLastError(code);
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool valid() const { return static_cast<bool>(file_); }

    // Writes `bytes`, makes them reach the disk and closes; false when any
    // step fails.
    bool write_durably(std::string_view bytes) {
        if (!write_all(file_.get(), bytes) || !::FlushFileBuffers(file_.get())) return false;
        file_.reset();
        return true;
    }

    // Moves the file over `target`, the move itself written through to the
    // disk before it returns; false, with the system's error set, when it
    // refuses (the target open in another program meanwhile).
    bool take_place_of(const std::wstring& target) {
        if (!::MoveFileExW(path_.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return false;
        }
        path_.clear();
        return true;
    }

private:
    win32::UniqueFile file_;
    std::wstring path_;
};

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

ReadResult read_file_start(const Text& path, std::size_t limit) {
    const std::wstring wide = win32::to_wide(path);
    // Refused before any open, so that no device sees one; the file type
    // after the open covers what the attributes do not name (a pipe).
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return failed_read(not_a_regular_file);
    }
    // FILE_SHARE_READ alone: the open fails while another handle may write
    // the file, and nobody can open it for writing while this one is open.
    const win32::UniqueFile file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failed_read(::GetLastError());
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return failed_read(not_a_regular_file);

    ReadResult result;
    result.bytes.resize(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(limit - filled, 1u << 20));
        DWORD count = 0;
        if (!::ReadFile(file.get(), result.bytes.data() + filled, chunk, &count, nullptr)) {
            return failed_read(::GetLastError());
        }
        if (count == 0) break;
        filled += count;
    }
    result.bytes.resize(filled);
    result.ok = true;
    return result;
}

WriteResult replace_file(const Text& path, std::string_view bytes) {
    std::wstring target = win32::to_wide(path);
    {
        // The open that writing in place would take, with no sharing: it
        // fails while another program has the file open, or where its ACL
        // refuses this user writing, before anything is moved.
        win32::UniqueFile current(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!current) {
            if (const DWORD code = ::GetLastError(); code != ERROR_FILE_NOT_FOUND) return cannot_create(code);
        } else if (::GetFileType(current.get()) != FILE_TYPE_DISK) {
            // A device cannot be replaced by a file; it takes the bytes in place.
            if (!write_all(current.get(), bytes)) return short_write();
            return {WriteStatus::written, {}};
        } else {
            // CreateFileW documents that creating over a hidden or system
            // file, or opening a read-only one for writing, fails with "access
            // denied". A move would replace them all, so they are refused
            // here, as writing in place refuses them. Those of the path are a
            // symbolic link's own; the open file's are those of its end.
            constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
            if ((attributes_of(current.get(), target) & kept) != 0) return cannot_create(ERROR_ACCESS_DENIED);
            // MoveFileExW replaces a symbolic link itself, so the move goes to
            // the file the link leads to: the link stays, and leads to the new
            // file.
            target = final_path(current.get(), target);
        }
    }  // closed before the move, which an open handle without sharing would refuse

    NewFile file(target);
    if (!file.valid()) return cannot_create(::GetLastError());
    if (!file.write_durably(bytes)) return short_write();
    if (!file.take_place_of(target)) return cannot_create(::GetLastError());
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
