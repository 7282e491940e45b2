// The main window: the text box with the last received code, the auto-copy
// check box, the scan server and the settings path.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "app/layout.h"
#include "common/text.h"
#include "platform/interface_watch.h"
#include "platform/net.h"
#include "platform/ui.h"
#include "receiver/http_server.h"

namespace quorvin {

class TForm1 {
    // Declared first: the members below are built from these.
    platform::Application& application_;
    Layout layout_;

public:
    // Builds the window from its design values (scaled to the screen), then
    // Edit1, CheckBox1 and IdHTTPServer1, and as its last step starts the
    // server listening on `port` (0: one the system picks, for tests).
    // Throws Error when the server cannot start; what was built is destroyed
    // again and the window was never shown.
    explicit TForm1(platform::Application& application, std::uint16_t port = 8098);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Places the window in the bottom-right corner of the work area, then
    // restores the auto-copy option. Call it through run_guarded: a failure
    // skips the rest and is shown in the standard error box.
    void FormCreate();

    // Saves the auto-copy option; runs on every change of CheckBox1.
    void CheckBox1Click();

    // The scan handler, run on the main thread for each GET, HEAD or POST.
    void IdHTTPServer1CommandGet(const receiver::RequestInfo& request, receiver::ResponseInfo& response);

    // A failure found while running that ends the program as a failed
    // start-up does: the port found taken by another program at a change of
    // the network. The form is closed when it is set; null until then.
    std::exception_ptr fatal_failure() const { return fatal_failure_; }

    platform::Form form;
    platform::EditBox Edit1;
    platform::CheckBox CheckBox1;
    receiver::HttpServer IdHTTPServer1;
    Text cArquivoIni;  // full path of the settings file, set by FormCreate

private:
    // Edit1's grey hint: the address to send codes to (address_hint.h).
    void show_address_hint(const std::vector<platform::net::Ipv4Interface>& interfaces);

    // The network watch's handler, on each settled change: first whether
    // the port is still ours alone (another program may bind one of the new
    // addresses), then the hint. Nothing may leave it by a throw: a hint that
    // cannot be made waits for the next change.
    void network_changed(const std::vector<platform::net::Ipv4Interface>& interfaces) noexcept;

    Text address_hint_;
    std::exception_ptr fatal_failure_;
    platform::InterfaceWatch interface_watch_;  // last: its calls stop before the rest goes
};

}  // namespace quorvin
