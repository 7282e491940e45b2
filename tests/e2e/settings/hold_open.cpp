// Holds a file open for writing, as another program working on it would,
// until its standard input ends. Prints "held" once the file is open, or
// "failed <code>" and exits with 2 when it cannot open it.
//
//   hold_open PATH
#include <windows.h>

#include <cstdio>
#include <memory>

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: hold_open PATH\n", stderr);
        return 1;
    }
    // Others may still read and write it; what counts is that this handle
    // may write, so an open that allows only reading beside it must fail.
    const HANDLE opened = ::CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        std::printf("failed %lu\n", ::GetLastError());
        return 2;
    }
    const std::unique_ptr<void, HandleCloser> file(opened);
    std::puts("held");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    return 0;
}
