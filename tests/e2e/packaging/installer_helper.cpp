// The installer tests' stand-ins on the Windows side, one program in two
// roles chosen by the name it runs under:
//
//   netsh.exe ...                   put in place of the system's netsh.exe: appends one line
//                                   to netsh.log beside itself, a JSON object in UTF-8 with its
//                                   whole command line and the arguments as CommandLineToArgvW
//                                   reads them, and exits with the number in netsh.exit beside
//                                   itself (0 when there is none); when that file says "hang",
//                                   it waits two minutes first, as a netsh that does not answer
//   installer_helper run COMMAND_LINE
//                                   runs the program of COMMAND_LINE, given as one argument and
//                                   passed on as it is (an installer's /D=DIR must stand
//                                   unquoted at its end); exits with the program's exit code.
//                                   Given as "hex:" and the hex digits of its UTF-8, it does not
//                                   depend on the character set Wine reads arguments in
//   installer_helper run-restricted COMMAND_LINE
//                                   the same with this process's token, the Administrators
//                                   group disabled (deny-only), as a standard user's program
//                                   runs
//
// Exit code 120 when the helper itself fails, 1 on a usage error.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/win32/handles.h"
#include "tests/e2e/windows/json_text.h"

namespace {

using quorvin::platform::win32::UniqueFile;
using quorvin::platform::win32::UniqueHandle;

constexpr int helper_failed = 120;

std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring directory_of(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\') + 1);
}

int record_netsh_call() {
    const std::wstring directory = directory_of(own_path());
    const wchar_t* command_line = ::GetCommandLineW();
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(command_line, &count);
    if (arguments == nullptr) return helper_failed;
    std::string line = "{\"command_line\":" + quorvin::e2e::quoted(command_line) + ",\"arguments\":[";
    for (int i = 1; i < count; ++i) line += (i > 1 ? "," : "") + quorvin::e2e::quoted(arguments[i]);
    line += "]}\n";
    ::LocalFree(arguments);
    {
        // Closed before waiting, so that the calls after a hanging one are recorded too.
        const UniqueFile log(::CreateFileW((directory + L"netsh.log").c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
        DWORD written = 0;
        if (!log ||
            !::WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
            return helper_failed;
        }
    }
    const UniqueFile code_file(::CreateFileW((directory + L"netsh.exit").c_str(), GENERIC_READ,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
    char code[16] = {};
    DWORD read = 0;
    if (!code_file || !::ReadFile(code_file.get(), code, sizeof code - 1, &read, nullptr)) return 0;
    if (std::strncmp(code, "hang", 4) == 0) {
        ::Sleep(120000);
        return 0;
    }
    return std::atoi(code);
}

// Runs `command_line` with `token` (null: this process's own) and waits
// for it. Wine now and then fails a start with ERROR_INTERNAL_ERROR, its
// own failure and not the program's: the start is tried twice more then.
int run(HANDLE token, std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            std::fprintf(stderr,
                         "installer_helper: the start failed with ERROR_INTERNAL_ERROR; trying again\n");
            ::Sleep(500);
        }
        started = token != nullptr
                      ? ::CreateProcessAsUserW(token, nullptr, command_line.data(), nullptr, nullptr, FALSE,
                                               0, nullptr, nullptr, &startup, &process)
                      : ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                         nullptr, &startup, &process);
        if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
        std::fprintf(stderr, "installer_helper: cannot start the program (%lu)\n", ::GetLastError());
        return helper_failed;
    }
    const UniqueHandle process_handle(process.hProcess);
    const UniqueHandle thread_handle(process.hThread);
    ::WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD exit_code = helper_failed;
    ::GetExitCodeProcess(process_handle.get(), &exit_code);
    return static_cast<int>(exit_code);
}

int run_restricted(const std::wstring& command_line) {
    HANDLE own = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY,
                            &own)) {
        return helper_failed;
    }
    const UniqueHandle own_token(own);
    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                    0, 0, 0, 0, 0, &administrators)) {
        return helper_failed;
    }
    SID_AND_ATTRIBUTES disabled{administrators, 0};
    HANDLE restricted = nullptr;
    const BOOL made =
        ::CreateRestrictedToken(own_token.get(), 0, 1, &disabled, 0, nullptr, 0, nullptr, &restricted);
    ::FreeSid(administrators);
    if (!made) return helper_failed;
    const UniqueHandle token(restricted);
    return run(token.get(), command_line);
}

// COMMAND_LINE as given, or decoded from "hex:" and the hex digits of its
// UTF-8.
std::wstring command_line_argument(const std::wstring& argument) {
    const std::wstring prefix = L"hex:";
    if (argument.rfind(prefix, 0) != 0) return argument;
    std::string bytes;
    for (std::size_t i = prefix.size(); i + 1 < argument.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::wcstoul(argument.substr(i, 2).c_str(), nullptr, 16)));
    }
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring path = own_path();
    const std::wstring name = path.substr(path.rfind(L'\\') + 1);
    if (::_wcsicmp(name.c_str(), L"netsh.exe") == 0) return record_netsh_call();
    if (argc == 3 && std::wcscmp(argv[1], L"run") == 0) return run(nullptr, command_line_argument(argv[2]));
    if (argc == 3 && std::wcscmp(argv[1], L"run-restricted") == 0) {
        return run_restricted(command_line_argument(argv[2]));
    }
    std::fputs("usage: installer_helper run|run-restricted COMMAND_LINE (or run as netsh.exe)\n", stderr);
    return 1;
}
