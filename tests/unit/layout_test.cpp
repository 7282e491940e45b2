#include "app/layout.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

TEST(Layout, DesignValuesAtTheDesignScreen) {
    int asked = 0;
    const Layout layout = scaled_layout(96, [&](int height) {
        asked = height;
        return 13;
    });
    EXPECT_EQ(asked, -11);
    EXPECT_EQ(layout.font_height, -11);
    EXPECT_EQ(layout.client_width, 442);
    EXPECT_EQ(layout.client_height, 52);
    EXPECT_EQ(layout.edit, (platform::Rect{8, 8, 425, 21}));
    EXPECT_EQ(layout.check_box, (platform::Rect{8, 32, 281, 17}));
    EXPECT_EQ(edit_text_width(layout), 413);
}

TEST(Layout, ScalesFontByResolutionAndControlsByMeasuredHeight) {
    int asked = 0;
    const Layout layout = scaled_layout(120, [&](int height) {
        asked = height;
        return 16;
    });
    EXPECT_EQ(asked, -14);  // -11 * 120 / 96 = -13.75
    EXPECT_EQ(layout.font_height, -14);
    EXPECT_EQ(layout.client_width, 544);  // 442 * 16 / 13 = 544.0
    EXPECT_EQ(layout.client_height, 64);
    EXPECT_EQ(layout.edit, (platform::Rect{10, 10, 523, 26}));
    EXPECT_EQ(layout.check_box, (platform::Rect{10, 39, 346, 21}));
    EXPECT_EQ(edit_text_width(layout), 509);  // 523 - 12 * 26 / 21, the margins rounded down
}

TEST(Layout, OtherFontMetricsAtDesignResolution) {
    const Layout layout = scaled_layout(96, [](int) { return 14; });
    EXPECT_EQ(layout.font_height, -11);
    EXPECT_EQ(layout.client_width, 476);  // 442 * 14 / 13 = 476.0
    EXPECT_EQ(layout.edit, (platform::Rect{9, 9, 458, 23}));
    EXPECT_EQ(edit_text_width(layout), 445);  // 458 - 12 * 23 / 21
}

}  // namespace
}  // namespace quorvin
