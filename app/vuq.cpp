// The program's entry: start-up in its fixed order, the message loop, the
// orderly end, and the exit codes (0 after the window was closed, 1 after a
// failed start-up, or after the port was found taken while running).
#include <exception>
#include <memory>

#include "app/Unit1.h"
#include "app/error_text.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

using namespace quorvin;

Text executable_file_name() {
    const Text path = platform::files::executable_path();
    const std::size_t separator = path.rfind(platform::files::path_separator());
    return separator == Text::npos ? path : path.substr(separator + 1);
}

// The "Application Error" box for a failure that ends the program; then
// exit code 1.
int fail(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        platform::show_application_error_box(application_error_text(error.kind(), executable_file_name(),
                                                                    error.code_position(), error.message()));
    } catch (const std::exception& error) {
        platform::show_application_error_box(
            application_error_text("Exception", executable_file_name(), 0, from_utf8(error.what())));
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::memory::configure_allocator();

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
    } catch (const std::exception&) {
        return fail(std::current_exception());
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
    // A failure that ended the run is shown as one of the start-up is, once
    // the window is gone.
    Form1->IdHTTPServer1.set_active(false);
    const std::exception_ptr failure = Form1->fatal_failure();
    Form1.reset();
    return failure ? fail(failure) : 0;
}
