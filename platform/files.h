// Files and paths, as the program needs them. These functions report what the
// system said and leave the wording of any failure to their callers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"

namespace quorvin::platform::files {

// The running executable's full path, as the system reports it.
Text executable_path();

// The character that separates a directory from the name in a path ('\\' on
// Windows, '/' elsewhere).
char16_t path_separator();

// What is at a path. `other` is anything that exists and is not a directory
// (a regular file, but also a device or a pipe).
enum class PathKind { missing, directory, other };
PathKind path_kind(const Text& path);

// At most `limit` bytes from the start of an existing regular file, read in
// one open: others may read the file meanwhile but not write it. On Windows
// that is the open's share mode. Linux has no mandatory sharing, so there the
// file is simply read. The open never waits (a pipe without a writer, a
// device): anything that is not a regular file is refused as a failed open,
// with the system's text for an unsupported operation as the reason. A
// symbolic link is followed. `ok` is false when the file could not be opened
// or read; `reason` then holds the system's text for why, exactly as the
// system gives it.
struct ReadResult {
    bool ok = false;
    std::string bytes;
    Text reason;
};
ReadResult read_file_start(const Text& path, std::size_t limit);

// Gives the file at `path` the content `bytes`, so that at every moment, a
// crash or a full disk included, it holds either its old content or all of
// `bytes`: the bytes go to a new file in the same folder, which reaches the
// disk and then takes the place of the old one. A symbolic link at `path`
// stays, and the file it leads to is replaced. A file that exists must be one
// this user may open for writing, exclusively (Windows) and without the
// read-only, hidden or system attribute, even where the folder would let a
// new file take its place; otherwise, and when the folder takes no new file,
// that is `cannot_create`, with the system's reason. `short_write` means not
// all of `bytes` reached the disk; the file is then as it was. Something at
// `path` that is not a regular file (a device) cannot be replaced; it is
// written in place, through an open that never waits.
enum class WriteStatus { written, cannot_create, short_write };
struct WriteResult {
    WriteStatus status = WriteStatus::written;
    Text reason;  // set for cannot_create
};
WriteResult replace_file(const Text& path, std::string_view bytes);

// Bytes in the system's ANSI code page, as text. Windows: CP_ACP. Linux has
// no ANSI code page; the locale's character set (LC_CTYPE from the
// environment) stands in for it.
Text decode_ansi(std::string_view bytes);

}  // namespace quorvin::platform::files
