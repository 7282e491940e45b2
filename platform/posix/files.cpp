#include "platform/files.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvin::platform::files {

namespace {

// A descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes now and says whether the system accepted it: on some file
    // systems a failed close is the first sign that written data was lost.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// An iconv conversion descriptor that closes itself.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) ::iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// The character set named by LC_CTYPE in the environment, what
// setlocale(LC_CTYPE, "") would select, read without changing the process's
// own locale. "ANSI_X3.4-1968" (ASCII) when the environment names none or
// one that is not installed.
std::string locale_codeset() {
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
}

// Decodes through iconv; a byte that does not start a valid sequence becomes
// the character with that byte's code, so no byte is lost (as from_utf8 does).
Text decode_with_iconv(const Converter& converter, std::string_view bytes) {
    std::string input(bytes);
    char* in = input.data();
    std::size_t in_left = input.size();
    Text out;
    char buffer[1024];
    while (in_left > 0) {
        char* next = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = ::iconv(converter.get(), &in, &in_left, &next, &out_left);
        const int failure = result == static_cast<std::size_t>(-1) ? errno : 0;
        const auto produced = static_cast<std::size_t>(next - buffer);
        for (std::size_t i = 0; i + 1 < produced; i += 2) {
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                                static_cast<unsigned char>(buffer[i + 1]) << 8));
        }
        if (failure == EILSEQ || failure == EINVAL) {
            out.push_back(static_cast<unsigned char>(*in));
            ++in;
            --in_left;
        } else if (failure != 0 && failure != E2BIG) {
            break;
        }
    }
    return out;
}

Text error_text(int code) {
    return decode_ansi(std::strerror(code));
}

std::string native_path(const Text& path) {
    return to_utf8(path);
}

}  // namespace

Text executable_path() {
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return from_utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

char16_t path_separator() {
    return u'/';
}

PathKind path_kind(const Text& path) {
    struct stat status {};
    if (::stat(native_path(path).c_str(), &status) != 0) return PathKind::missing;
    return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::other;
}

ReadResult read_whole_file(const Text& path) {
    ReadResult result;
    Descriptor file(::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        result.reason = error_text(errno);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count > 0) {
            result.bytes.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (const int code = errno; code != EINTR) {
            result.bytes.clear();
            result.reason = error_text(code);
            return result;
        }
    }
    result.ok = true;
    return result;
}

WriteResult replace_file(const Text& path, std::string_view bytes) {
    // 0666 leaves the permissions to the umask, as any new file gets them.
    Descriptor file(::open(native_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) return {WriteStatus::cannot_create, error_text(errno)};
    while (!bytes.empty()) {
        const ssize_t count = ::write(file.get(), bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return {WriteStatus::short_write, {}};
        }
    }
    if (!file.close()) return {WriteStatus::short_write, {}};
    return {WriteStatus::written, {}};
}

Text decode_ansi(std::string_view bytes) {
    const std::string codeset = locale_codeset();
    if (codeset == "UTF-8") return from_utf8(bytes);
    const Converter converter("UTF-16LE", codeset.c_str());
    if (!converter.valid()) return from_latin1(bytes);
    return decode_with_iconv(converter, bytes);
}

}  // namespace quorvin::platform::files
