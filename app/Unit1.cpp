#include "app/Unit1.h"

#include "app/address_hint.h"
#include "app/error_text.h"
#include "platform/files.h"
#include "receiver/scan.h"
#include "settings/codec.h"
#include "settings/settings_file.h"

namespace quorvin {

namespace {

constexpr std::u16string_view font_name = u"Tahoma";

Layout screen_layout() {
    return scaled_layout(platform::screen::pixels_per_inch(), [](int font_height) {
        return platform::screen::text_height({Text(font_name), font_height}, u"0");
    });
}

}  // namespace

TForm1::TForm1(platform::Application& application, std::uint16_t port)
    : application_(application),
      layout_(screen_layout()),
      form(application,
           {u"Quorvin", layout_.client_width, layout_.client_height, {Text(font_name), layout_.font_height}}),
      Edit1(form, layout_.edit),
      CheckBox1(form, layout_.check_box, u"Copiar automaticamente para a área de transferência"),
      interface_watch_([this](const std::vector<platform::net::Ipv4Interface>& interfaces) {
          network_changed(interfaces);
      }) {
    CheckBox1.set_click_handler([this] { run_guarded(application_, [this] { CheckBox1Click(); }); });

    IdHTTPServer1.settings.DefaultPort = port;
    // Read once: a renamed PC counts its new name from its next start.
    IdHTTPServer1.settings.limits.own_host_names = platform::net::own_host_names();
    IdHTTPServer1.settings.OnCommandGet = [this](const receiver::RequestInfo& request,
                                                 receiver::ResponseInfo& response) {
        IdHTTPServer1CommandGet(request, response);
    };
    IdHTTPServer1.hand_off().set_wake([&application] { return application.wake(); });
    // Listening is the last step of the build, once every design value is in
    // place. Work from early requests waits for the message loop.
    IdHTTPServer1.set_active(true);
    application_.set_wake_handler([this] { return IdHTTPServer1.hand_off().run_pending(); });
    application_.watch(IdHTTPServer1.arrivals(), [this] { return IdHTTPServer1.connection_arrived(); });
    // Read once the watch is in place, so that no change in between is missed.
    show_address_hint(platform::net::ipv4_interfaces());
}

TForm1::~TForm1() {
    IdHTTPServer1.set_active(false);
    application_.watch(platform::net::Socket::invalid_handle, nullptr);
    application_.set_wake_handler(nullptr);
}

void TForm1::FormCreate() {
    // The work area's width and height, not its right and bottom edges: with
    // the taskbar at the left or top the window keeps that distance from the
    // right or bottom of the screen.
    const platform::Rect work_area = platform::screen::work_area();
    const platform::Rect outer = form.outer_rect();
    form.move_to(work_area.width - outer.width, work_area.height - outer.height);

    // Restore the auto-copy option. Ticking the box runs CheckBox1Click, so a
    // file holding "1" is written again at every start.
    cArquivoIni =
        settings::settings_path(platform::files::executable_path(), platform::files::path_separator());
    if (settings::load_option(cArquivoIni)) CheckBox1.set_checked(true);
}

void TForm1::CheckBox1Click() {
    settings::save_option(cArquivoIni, CheckBox1.checked());
}

void TForm1::show_address_hint(const std::vector<platform::net::Ipv4Interface>& interfaces) {
    const platform::FontSpec font{Text(font_name), layout_.font_height};
    const int room = edit_text_width(layout_);
    const Text hint = address_hint(interfaces, IdHTTPServer1.port(), [&](const Text& text) {
        return platform::screen::text_width(font, text) <= room;
    });
    if (hint == address_hint_) return;
    Edit1.set_hint(hint);
    address_hint_ = hint;
}

void TForm1::network_changed(const std::vector<platform::net::Ipv4Interface>& interfaces) noexcept {
    if (fatal_failure_) return;
    try {
        platform::net::check_sole_listener(IdHTTPServer1.port());
    } catch (const Error&) {
        fatal_failure_ = std::current_exception();
        form.close();
        return;
    } catch (const std::exception&) {
        // The listeners could not be listed (memory): nothing is known
        // against the port.
    }
    try {
        show_address_hint(interfaces);
    } catch (const std::exception&) {
        // No font or no memory for the hint: the one shown stays.
    }
}

void TForm1::IdHTTPServer1CommandGet(const receiver::RequestInfo& request, receiver::ResponseInfo& response) {
    Edit1.set_text({});
    const std::optional<Text> code = receiver::scanned_code(request.params);
    if (!code) return;
    Edit1.set_text(*code);
    response.content_text = u"OK";
    if (CheckBox1.checked()) platform::clipboard::set_text(Edit1.text());
}

}  // namespace quorvin
