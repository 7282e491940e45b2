/*
 * Joins the codec to the platform's file calls and turns their failed results into Error. Nothing
 * is cached, so a load reads the file afresh.
 */
#include "settings/settings_file.h"

#include "common/error.h"
#include "platform/files.h"
#include "settings/codec.h"

namespace quorvin::settings {

namespace files = platform::files;

bool load_option(const Text& path) {
    // Checked before reading so that a missing file means off, not an open failure. An empty file
    // passes this check and makes decode_option throw.
    if (files::path_kind(path) != files::PathKind::other) return false;
    const files::ReadResult read = files::read_whole_file(path);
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
