// Which of the desktop's displays the Qt build runs on. Pure, so that the
// rules can be tested without a display; ui.cpp applies the choice before
// the QApplication is created.
#pragma once

#include <optional>
#include <string>

namespace quorvin::platform::qt {

// The environment variables that the choice depends on, as the process
// has them; an unset variable is std::nullopt.
struct DisplayEnvironment {
    std::optional<std::string> qt_qpa_platform;  // QT_QPA_PLATFORM
    std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
    std::optional<std::string> x_display;        // DISPLAY
    std::optional<std::string> session_type;     // XDG_SESSION_TYPE
};

// The Qt platform plugin to ask for, or std::nullopt to leave the choice to
// Qt. In a Wayland session that also offers an X display (XWayland), the
// answer is "xcb": a Wayland client can neither place its own window nor set
// the clipboard without keyboard focus, and an X client can do both. A
// QT_QPA_PLATFORM that the user set (not empty) is always left alone, and so
// is a session without an X display, where Qt runs on Wayland.
std::optional<std::string> forced_qt_platform(const DisplayEnvironment& environment);

// The environment of this process.
DisplayEnvironment current_display_environment();

}  // namespace quorvin::platform::qt
