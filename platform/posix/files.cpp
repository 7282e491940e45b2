#include "platform/files.h"

#include <unistd.h>

#include <string>

namespace quorvin::platform::files {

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

char16_t path_separator() { return u'/'; }

}  // namespace quorvin::platform::files
