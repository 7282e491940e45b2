// Loading and saving the auto-copy option in the settings file, through the
// platform's files. Main thread only. Every failure throws Error with the
// text the user sees.
#pragma once

#include "common/text.h"

namespace quorvin::settings {

// The option stored at `path`; false, with nothing read, when nothing or a
// directory is there. Otherwise reads the file's first 64 KiB (others may
// read it meanwhile but not write it) and decodes them: a first line of "1"
// always lies within them, so the option comes out as from the whole file. A symbolic link is followed.
// Throws "Cannot open file ..." with the system's reason, also for anything
// that is not a regular file (a pipe, a device), which is refused without
// waiting on it; or "List index out of bounds (0)" for a file with no line.
bool load_option(const Text& path);

// Gives the file at `path` the option's three bytes, never leaving it empty
// or cut: they go to a new file beside it, which then takes its place (the
// file a symbolic link leads to, for a link). Throws "Cannot create file ..."
// with the system's trimmed reason when the file may not be written (read-
// only, hidden, open in another program) or the folder takes no new file, or
// "Stream write error" when the write stops short; the file then keeps its
// content.
void save_option(const Text& path, bool on);

}  // namespace quorvin::settings
