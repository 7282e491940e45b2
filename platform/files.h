// Files and paths, as the program needs them.
#pragma once

#include "common/text.h"

namespace quorvin::platform::files {

// The running executable's full path, as the system reports it.
Text executable_path();

// The character that separates a directory from the name in a path ('\\' on
// Windows, '/' elsewhere).
char16_t path_separator();

}  // namespace quorvin::platform::files
