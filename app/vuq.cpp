// The program's entry: start-up in its fixed order, the message loop, the
// orderly end, and the exit codes (0 after the window was closed, 1 after a
// failed start-up).
#include <memory>

#include "app/Unit1.h"
#include "app/error_text.h"
#include "platform/files.h"

namespace {

using namespace quorvin;

Text executable_file_name() {
    const Text path = platform::files::executable_path();
    const std::size_t separator = path.rfind(platform::files::path_separator());
    return separator == Text::npos ? path : path.substr(separator + 1);
}

int fail_start_up(const char* kind, std::uint32_t position, const Text& message) {
    platform::show_application_error_box(
        application_error_text(kind, executable_file_name(), position, message));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Start-up, up to a main window that listens. Any failure here ends the
    // program with the "Application Error" box; what was built is destroyed
    // first, so the window is never shown.
    std::unique_ptr<platform::Application> application_object;
    std::unique_ptr<TForm1> Form1;
    try {
        application_object = std::make_unique<platform::Application>(argc, argv);
        application_object->set_main_form_on_taskbar(true);
        application_object->set_title(u"Quorvin");
        Form1 = std::make_unique<TForm1>(*application_object);
    } catch (const Error& failure) {
        return fail_start_up(failure.kind(), failure.code_position(), failure.message());
    } catch (const std::exception& failure) {
        return fail_start_up("Exception", 0, from_utf8(failure.what()));
    }
    platform::Application& application = *application_object;
    run_guarded(application, [&] { Form1->FormCreate(); });
    application.set_main_form(Form1->form);

    // A close that came during FormCreate (an installer closing the program
    // while one of its error boxes was up, say) ends it here, unshown.
    if (!Form1->form.closed()) {
        Form1->form.show_as_started();
        Form1->IdHTTPServer1.hand_off().start();
        application.run();
    }

    // The server first, so that no request touches the window as it goes.
    Form1->IdHTTPServer1.set_active(false);
    Form1.reset();
    return 0;
}
