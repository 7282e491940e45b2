/*
 * Checks when forced_qt_platform() imposes a Qt platform and when it leaves the choice to Qt. The
 * environment is passed in as a value, so the variables of the machine running the test play no
 * part.
 */
#include "platform/qt/display_choice.h"

#include <gtest/gtest.h>

namespace quorvin::platform::qt {
namespace {

// xcb is forced only when three things hold together: QT_QPA_PLATFORM is absent or empty, Wayland
// shows in a non-empty WAYLAND_DISPLAY or in the session type, and DISPLAY is not empty.
TEST(DisplayChoice, XWaylandIsPreferredUnlessTheUserChose) {
    // Stands for an absent variable, as distinct from one set to an empty string, and for a result
    // that forces nothing.
    const auto unset = std::nullopt;
    const std::optional<std::string> xcb = "xcb";
    const struct {
        const char* name;
        DisplayEnvironment environment;  // QT_QPA_PLATFORM, WAYLAND_DISPLAY, DISPLAY, XDG_SESSION_TYPE
        std::optional<std::string> forced;
    } cases[] = {
        {"Wayland session with XWayland", {unset, "wayland-0", ":0", "wayland"}, xcb},
        {"Wayland display and X display, no session type", {unset, "wayland-1", ":1", unset}, xcb},
        {"Wayland session type alone, with X", {unset, unset, ":0", "wayland"}, xcb},
        {"Wayland without X", {unset, "wayland-0", unset, "wayland"}, unset},
        {"Wayland with an empty DISPLAY", {unset, "wayland-0", "", "wayland"}, unset},
        {"X session", {unset, unset, ":0", "x11"}, unset},
        {"X display only", {unset, unset, ":0", unset}, unset},
        {"empty WAYLAND_DISPLAY in an X session", {unset, "", ":0", "x11"}, unset},
        {"nothing at all", {unset, unset, unset, unset}, unset},
        {"user chose Wayland", {"wayland", "wayland-0", ":0", "wayland"}, unset},
        {"user chose X", {"xcb", "wayland-0", ":0", "wayland"}, unset},
        {"user chose offscreen", {"offscreen", unset, unset, unset}, unset},
        {"empty choice counts as none", {"", "wayland-0", ":0", "wayland"}, xcb},
    };
    for (const auto& c : cases) EXPECT_EQ(forced_qt_platform(c.environment), c.forced) << c.name;
}

}  // namespace
}  // namespace quorvin::platform::qt
