// The do-nothing desktop: platform/ui.h with no window system behind it, for
// the unit tests of the window's handlers. Controls keep their state in
// memory, the screen is a fixed 96 pixels per inch, and what others could
// see of the program (an edit box's text, the clipboard, an error box) is
// recorded in order, for the test to read.
#pragma once

#include <optional>
#include <vector>

#include "common/text.h"

namespace quorvin::platform::dummy {

// The steps recorded since the last call, oldest first, and forgotten:
// u"edit: <text>" for each change of an edit box's text, u"clipboard: <text>"
// for each text put on the clipboard, u"error box: <message>" for each
// standard error box.
std::vector<Text> take_steps();

// With a reason, every clipboard::set_text() from now on fails as when
// another program holds the clipboard; with nullopt, it succeeds again.
void set_clipboard_failure(std::optional<Text> reason);

// What the clipboard holds.
Text clipboard_text();

}  // namespace quorvin::platform::dummy
