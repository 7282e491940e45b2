#include "platform/files.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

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

    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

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

// What a symbolic link at `path` holds; nothing when `path` is no link.
std::optional<std::string> read_link(const std::string& path) {
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Everything up to and including the last '/' of `path`; empty for a name
// alone, which the system takes from the current directory.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a chain of symbolic links at `path` ends: `path` itself when it is no
// link, also when that end does not exist (yet). A relative link is taken
// from its own folder. `error` is ELOOP past the 40 links the kernel follows.
struct LinkEnd {
    std::string path;
    int error = 0;
};
LinkEnd end_of_links(std::string path) {
    constexpr int most_links = 40;
    for (int links = 0; links < most_links; ++links) {
        std::optional<std::string> target = read_link(path);
        if (!target) return {path, 0};
        path = target->starts_with('/') ? std::move(*target) : folder_of(path) + *target;
    }
    return {path, ELOOP};
}

// The reason given for refusing something that is not a regular file.
constexpr int not_a_regular_file = ENOTSUP;

// O_NONBLOCK: the open of a pipe without a writer, or of a device such as a
// serial line, returns at once instead of waiting. O_NOCTTY: a terminal never
// becomes the program's own.
int open_without_waiting(const std::string& path, int access) {
    return ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool is_regular_file(const struct stat& status) {
    return S_ISREG(status.st_mode);
}

ReadResult failed_read(int code) {
    ReadResult result;
    result.reason = error_text(code);
    return result;
}

// Writes all of `bytes`; false once the system takes no more.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

WriteResult cannot_create(int code) {
    return {WriteStatus::cannot_create, error_text(code)};
}

WriteResult short_write() {
    return {WriteStatus::short_write, {}};
}

// A new file created beside another, removed again unless it takes the other
// one's place.
class NewFile {
public:
    // Creates it with a name of its own in the folder of `beside`, with the
    // permissions any new file gets (0666 less the umask). `valid()` is false
    // when the folder takes no new file; errno then says why.
    explicit NewFile(const std::string& beside) : file_(-1) {
        static std::atomic<unsigned> serial{0};
        const std::string stem = folder_of(beside) + "." + beside.substr(folder_of(beside).size()) + "." +
                                 std::to_string(::getpid()) + ".";
        // Another name when one is taken, by a file left by a process that
        // had the same id.
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = stem + std::to_string(serial++);
            file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (file_.valid() || errno != EEXIST) break;
        }
        if (!file_.valid()) path_.clear();
    }
    ~NewFile() {
        if (!path_.empty()) {
            const int code = errno;
            ::unlink(path_.c_str());
            errno = code;
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool valid() const { return file_.valid(); }
    int get() const { return file_.get(); }

    // The permissions and, where this user may give them, the owner of the
    // file it replaces, as writing that file in place would have kept them.
    void take_access_of(const struct stat& replaced) const {
        ::fchmod(file_.get(), replaced.st_mode & 07777);
        if (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid()) {
            // Refused for an ordinary user; the file then stays this user's.
            [[maybe_unused]] const int refused = ::fchown(file_.get(), replaced.st_uid, replaced.st_gid);
        }
    }

    // Writes `bytes`, makes them reach the disk and closes; false when any
    // step fails.
    bool write_durably(std::string_view bytes) {
        return write_all(file_.get(), bytes) && ::fsync(file_.get()) == 0 && file_.close();
    }

    // Moves the file over `target` in one step, so that the name leads to
    // either the old file or this one at every moment; false, with errno set,
    // when the system refuses.
    bool take_place_of(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    Descriptor file_;
    std::string path_;
};

// Makes a rename in `folder` reach the disk. A file system that cannot sync
// a folder still has the rename; nothing is lost by going on.
void sync_folder(const std::string& folder) {
    const Descriptor directory(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) ::fsync(directory.get());
}

}  // namespace

Text executable_path() {
    const std::optional<std::string> path = read_link("/proc/self/exe");
    return path ? from_utf8(*path) : Text();
}

char16_t path_separator() {
    return u'/';
}

PathKind path_kind(const Text& path) {
    struct stat status {};
    if (::stat(native_path(path).c_str(), &status) != 0) return PathKind::missing;
    return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::other;
}

ReadResult read_file_start(const Text& path, std::size_t limit) {
    const std::string native = native_path(path);
    // Refused before any open, so that no device sees one; the check after
    // the open covers a file swapped meanwhile.
    struct stat status {};
    if (::stat(native.c_str(), &status) == 0 && !is_regular_file(status))
        return failed_read(not_a_regular_file);
    const Descriptor file(open_without_waiting(native, O_RDONLY));
    if (!file.valid()) return failed_read(errno);
    if (::fstat(file.get(), &status) != 0) return failed_read(errno);
    if (!is_regular_file(status)) return failed_read(not_a_regular_file);
    // A regular file ignores the flag; it is cleared so that no read can ever
    // see it.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failed_read(errno);

    ReadResult result;
    result.bytes.resize(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t count = ::read(file.get(), result.bytes.data() + filled, limit - filled);
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
        } else if (count == 0) {
            break;
        } else if (const int code = errno; code != EINTR) {
            return failed_read(code);
        }
    }
    result.bytes.resize(filled);
    result.ok = true;
    return result;
}

WriteResult replace_file(const Text& path, std::string_view bytes) {
    // rename() replaces a symbolic link itself, so the move goes to the
    // link's end: the link stays, and leads to the new file.
    const LinkEnd target = end_of_links(native_path(path));
    if (target.error != 0) return cannot_create(target.error);

    struct stat replaced {};
    const bool exists = ::stat(target.path.c_str(), &replaced) == 0;
    if (!exists && errno != ENOENT) return cannot_create(errno);
    if (exists) {
        // The open that writing in place would take: a file this user may not
        // write is refused here, even where the folder would let a new file
        // take its place.
        Descriptor current(open_without_waiting(target.path, O_WRONLY));
        if (!current.valid()) return cannot_create(errno);
        if (::fstat(current.get(), &replaced) != 0) return cannot_create(errno);
        // A device cannot be replaced by a file; it takes the bytes in place,
        // and the open's O_NONBLOCK stays so that no write waits on it.
        if (!is_regular_file(replaced)) {
            if (!write_all(current.get(), bytes) || !current.close()) return short_write();
            return {WriteStatus::written, {}};
        }
    }

    NewFile file(target.path);
    if (!file.valid()) return cannot_create(errno);
    if (exists) file.take_access_of(replaced);
    if (!file.write_durably(bytes)) return short_write();
    if (!file.take_place_of(target.path)) return cannot_create(errno);
    sync_folder(folder_of(target.path));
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
