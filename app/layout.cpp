#include "app/layout.h"

#include <cstdint>

namespace quorvin {

namespace {

constexpr int design_pixels_per_inch = 96;
constexpr int design_zero_height = 13;
constexpr int design_edit_height = 21;
constexpr int design_edit_margins = 12;  // frame and inner margin, both sides together

// value * numerator / denominator, rounded half away from zero (as Win32's
// MulDiv, which the layout's design values were made with).
int scale(int value, int numerator, int denominator) {
    // 64 bits wide, so that the product of two ints cannot overflow.
    const std::int64_t product = std::int64_t{value} * numerator;
    const std::int64_t half = denominator / 2;
    // Division truncates toward zero, so half is added or subtracted by sign: -11 * 120 / 96 takes
    // -1320 - 48 = -1368 and gives -14.
    const std::int64_t rounded =
        product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(rounded);
}

platform::Rect scale(const platform::Rect& r, int numerator, int denominator) {
    return {scale(r.left, numerator, denominator), scale(r.top, numerator, denominator),
            scale(r.width, numerator, denominator), scale(r.height, numerator, denominator)};
}

}  // namespace

Layout design_layout() {
    return {-11, 442, 52, {8, 8, 425, 21}, {8, 32, 281, 17}};
}

Layout scaled_layout(int pixels_per_inch, const std::function<int(int font_height)>& zero_height) {
    Layout layout = design_layout();
    if (pixels_per_inch > 0 && pixels_per_inch != design_pixels_per_inch) {
        layout.font_height = scale(layout.font_height, pixels_per_inch, design_pixels_per_inch);
    }
    const int measured = zero_height(layout.font_height);
    if (measured > 0 && measured != design_zero_height) {
        // With a measured height of 16, the width 442 becomes 7072 / 13, rounded to 544.
        layout.client_width = scale(layout.client_width, measured, design_zero_height);
        layout.client_height = scale(layout.client_height, measured, design_zero_height);
        layout.edit = scale(layout.edit, measured, design_zero_height);
        layout.check_box = scale(layout.check_box, measured, design_zero_height);
    }
    return layout;
}

int edit_text_width(const Layout& layout) {
    return layout.edit.width - design_edit_margins * layout.edit.height / design_edit_height;
}

}  // namespace quorvin
