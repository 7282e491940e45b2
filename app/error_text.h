// The texts of the two error boxes, and the guard that turns a handler's
// failure into the standard one.
#pragma once

#include <cstdint>
#include <exception>

#include "common/error.h"
#include "platform/ui.h"

namespace quorvin {

// The standard box's text: the message, with "." appended when the code of
// its last character is greater than that of "." (so "!" and ")" get none).
Text standard_error_text(const Text& message);

// The start-up failure text:
// "Exception <kind> in module <module> at <8 hex digits>.\r\n<message><.>\r\n",
// where "." is added when the message is not empty and does not end with ".".
Text application_error_text(std::string_view kind, const Text& module, std::uint32_t code_position,
                            const Text& message);

// Runs a main-thread handler; a failure is shown in the standard error box
// and the program goes on.
template <class Handler>
void run_guarded(platform::Application& application, Handler&& handler) {
    try {
        handler();
    } catch (const Error& failure) {
        application.show_error_box(standard_error_text(failure.message()));
    } catch (const std::exception& failure) {
        application.show_error_box(standard_error_text(from_utf8(failure.what())));
    }
}

}  // namespace quorvin
