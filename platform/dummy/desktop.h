// The do-nothing desktop: platform/ui.h with no window system behind it, for
// the unit tests of the window's handlers. Controls keep their state in
// memory, the screen is a fixed 96 pixels per inch, and what others could
// see of the program (an edit box's text, the clipboard, an error box) is
// recorded in order, for the test to read.
#pragma once

#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/net.h"

namespace quorvin::platform::dummy {

// The steps recorded since the last call, oldest first, and forgotten:
// u"edit: <text>" for each change of an edit box's text, u"hint: <text>" for
// each hint it is given, u"clipboard: <text>" for each text put on the
// clipboard, u"error box: <message>" for each standard error box.
std::vector<Text> take_steps();

// With a reason, every clipboard::set_text() from now on fails as when
// another program holds the clipboard; with nullopt, it succeeds again.
void set_clipboard_failure(std::optional<Text> reason);

// What the clipboard holds.
Text clipboard_text();

// With a reason, every screen::text_width() from now on throws Error with
// it, as when the system cannot make the font; with nullopt, it measures
// again.
void set_font_failure(std::optional<Text> reason);

// Calls the live InterfaceWatch's handler with `interfaces`, as a backend
// does once a change of the network has settled; false when no watch lives.
bool deliver_network_change(const std::vector<net::Ipv4Interface>& interfaces);

}  // namespace quorvin::platform::dummy
