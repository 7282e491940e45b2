#include "platform/qt/display_choice.h"

#include <cstdlib>

namespace quorvin::platform::qt {

namespace {

bool is_set(const std::optional<std::string>& value) {
    return value && !value->empty();
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> forced_qt_platform(const DisplayEnvironment& environment) {
    // Qt itself treats an empty QT_QPA_PLATFORM as unset.
    if (is_set(environment.qt_qpa_platform)) return std::nullopt;
    // Without WAYLAND_DISPLAY, Qt's Wayland plugin connects to "wayland-0"
    // when the session says it is a Wayland one.
    const bool wayland = is_set(environment.wayland_display) || environment.session_type == "wayland";
    if (wayland && is_set(environment.x_display)) return "xcb";
    return std::nullopt;
}

DisplayEnvironment current_display_environment() {
    return {variable("QT_QPA_PLATFORM"), variable("WAYLAND_DISPLAY"), variable("DISPLAY"),
            variable("XDG_SESSION_TYPE")};
}

}  // namespace quorvin::platform::qt
