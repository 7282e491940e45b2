// Loading and saving the auto-copy option in the settings file, through the
// platform's files. Main thread only. Every failure throws Error with the
// text the user sees.
#pragma once

#include "common/text.h"

namespace quorvin::settings {

// The option stored at `path`; false, with nothing read, when nothing or a
// directory is there. Otherwise reads the whole file (others may read it
// meanwhile but not write it) and decodes it. Throws "Cannot open file ..."
// with the system's reason, or "List index out of bounds (0)" for a file
// with no line.
bool load_option(const Text& path);

// Creates or empties the file at `path` (no sharing while open) and writes
// the option's three bytes. Throws "Cannot create file ..." with the system's
// trimmed reason, or "Stream write error" when the write stops short.
void save_option(const Text& path, bool on);

}  // namespace quorvin::settings
