#include "settings/settings_file.h"

#include <cstddef>

#include "common/error.h"
#include "platform/files.h"
#include "settings/codec.h"

namespace quorvin::settings {

namespace files = platform::files;

namespace {

// The option is in the first line; what lies further on is never needed, so
// a huge file (or one that never ends) costs no more than this.
constexpr std::size_t read_limit = 64 * 1024;

}  // namespace

bool load_option(const Text& path) {
    if (files::path_kind(path) != files::PathKind::other) return false;
    const files::ReadResult read = files::read_file_start(path, read_limit);
    if (!read.ok) throw Error("FileOpenError", open_failure_message(path, read.reason));
    return decode_option(read.bytes, files::decode_ansi);
}

void save_option(const Text& path, bool on) {
    const files::WriteResult written = files::replace_file(path, encode_option(on));
    switch (written.status) {
        case files::WriteStatus::written:
            return;
        case files::WriteStatus::cannot_create:
            throw Error("FileCreateError", create_failure_message(path, written.reason));
        case files::WriteStatus::short_write:
            throw Error("StreamWriteError", Text(stream_write_error));
    }
}

}  // namespace quorvin::settings
