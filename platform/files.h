// Files and paths, as the program needs them. These functions report what the
// system said and leave the wording of any failure to their callers.
#pragma once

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

// The whole content of an existing file, read in one open: others may read
// the file meanwhile but not write it. On Windows that is the open's share
// mode. Linux has no mandatory sharing, so there the file is simply read.
// `ok` is false when the file could not be opened or read; `reason` then
// holds the system's text for why, exactly as the system gives it.
struct ReadResult {
    bool ok = false;
    std::string bytes;
    Text reason;
};
ReadResult read_whole_file(const Text& path);

// Creates the file, or empties it if it exists, with no sharing while it is
// open (Windows), and writes `bytes`. A hidden or read-only file on Windows
// cannot be replaced this way: that is `cannot_create`, with the system's
// reason. `short_write` means the file was created but not all of `bytes`
// reached it.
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
