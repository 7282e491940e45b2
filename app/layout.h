// The main window's layout, designed at 96 pixels per inch for a font in
// which "0" is 13 pixels high, and scaled to the screen it starts on.
#pragma once

#include <functional>

#include "platform/ui.h"

namespace quorvin {

struct Layout {
    int font_height;  // pixels, negative: character height (LOGFONT convention)
    int client_width;
    int client_height;
    platform::Rect edit;
    platform::Rect check_box;
};

// The design values: "Tahoma" at -11 px, a 442 x 52 client area, Edit1 at
// (8, 8, 425, 21) and CheckBox1 at (8, 32, 281, 17).
Layout design_layout();

// Scales the design: the font height by pixels_per_inch / 96 when the screen
// is not at 96; then, when `zero_height(font_height)` (the measured height
// of "0" in that font) is not 13, every position and size by that height / 13.
Layout scaled_layout(int pixels_per_inch, const std::function<int(int font_height)>& zero_height);

// What Edit1 leaves for its text on one line: its width less the frame and
// the inner margins of both sides, 12 pixels in all at the design's height
// of 21 and as many more in proportion to a taller box.
int edit_text_width(const Layout& layout);

}  // namespace quorvin
