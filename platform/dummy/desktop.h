// The do-nothing desktop: platform/ui.h and platform/interface_watch.h with
// no window system behind them, for the unit tests of the window's handlers.
// Controls keep their state in memory, the screen is a fixed 96 pixels per
// inch with a work area the test may move, the network changes when the test
// says so, and what others could see of the program (an edit box's text and
// hint, the clipboard, an error box) is recorded in order, for the test to
// read.
#pragma once

#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/net.h"
#include "platform/ui.h"

namespace quorvin::platform::dummy {

// The steps recorded since the last call, oldest first, and forgotten:
// u"edit: <text>" for each change of an edit box's text, u"hint: <text>" for
// each hint an edit box is given, u"clipboard: <text>" for each text put on
// the clipboard, u"error box: <message>" for each standard error box.
std::vector<Text> take_steps();

// With a reason, every clipboard::set_text() from now on fails as when
// another program holds the clipboard; with nullopt, it succeeds again.
void set_clipboard_failure(std::optional<Text> reason);

// What the clipboard holds.
Text clipboard_text();

// The work area that screen::work_area() reports from now on; with nullopt,
// the one it starts with: the 1280 x 800 screen but a 40 pixel taskbar at
// its bottom.
void set_work_area(std::optional<Rect> area);

// With a reason, every screen::text_width() from now on throws Error with
// it, as when the system cannot make the font; with nullopt, it measures
// again.
void set_font_failure(std::optional<Text> reason);

// Tells every InterfaceWatch alive of a change of the network to these
// interfaces, as a backend does once a change has settled; call it from the
// thread that made them. False when no watch lives.
bool change_network(const std::vector<net::Ipv4Interface>& interfaces);

}  // namespace quorvin::platform::dummy
