/*
 * Stands in for the window system with plain memory. Forms, edit boxes and check boxes each keep
 * their own state, while the clipboard, the work area, the failures to simulate and the recorded
 * steps sit in one Desktop shared by the whole process. Its mutex guards that shared state alone;
 * a control's own members have no lock. There is no message loop, so run() returns at once and a
 * click handler runs inside the set_checked() call that triggers it.
 */
#include "platform/ui.h"

#include <mutex>
#include <utility>

#include "common/error.h"
#include "platform/dummy/desktop.h"

namespace quorvin::platform {

namespace {

constexpr Rect default_work_area{0, 0, 1280, 760};

struct Desktop {
    std::mutex mutex;
    std::vector<Text> steps;
    std::optional<Text> clipboard_failure;
    std::optional<Text> font_failure;
    Text clipboard;
    Rect work_area = default_work_area;
};

// Made on first use, so it is ready even for a call from another file's static initialisation.
Desktop& desktop() {
    static Desktop instance;
    return instance;
}

// Locks the mutex itself, so a caller must have released it first: std::mutex cannot be locked
// twice by one thread.
void record(std::u16string_view what, const Text& text) {
    std::lock_guard lock(desktop().mutex);
    desktop().steps.push_back(Text(what) + text);
}

}  // namespace

namespace dummy {

std::vector<Text> take_steps() {
    std::lock_guard lock(desktop().mutex);
    // Taking the list and leaving an empty one happen under one lock, so a step recorded meanwhile
    // lands in this result or the next.
    return std::exchange(desktop().steps, {});
}

void set_clipboard_failure(std::optional<Text> reason) {
    std::lock_guard lock(desktop().mutex);
    desktop().clipboard_failure = std::move(reason);
}

Text clipboard_text() {
    std::lock_guard lock(desktop().mutex);
    return desktop().clipboard;
}

void set_work_area(std::optional<Rect> area) {
    std::lock_guard lock(desktop().mutex);
    desktop().work_area = area.value_or(default_work_area);
}

void set_font_failure(std::optional<Text> reason) {
    std::lock_guard lock(desktop().mutex);
    desktop().font_failure = std::move(reason);
}

}  // namespace dummy

struct Application::Impl {
    Text title;
    std::function<bool()> on_wake;
};

Application::Application(int&, char**) : impl_(std::make_unique<Impl>()) {}
Application::~Application() = default;
void Application::set_main_form_on_taskbar(bool) {}
void Application::set_title(const Text& title) {
    impl_->title = title;
}
const Text& Application::title() const {
    return impl_->title;
}
void Application::set_main_form(Form&) {}
void Application::run() {}
void Application::set_wake_handler(std::function<bool()> on_wake) {
    impl_->on_wake = std::move(on_wake);
}
void Application::watch(std::intptr_t, std::function<bool()>) {}  // no loop to watch with
bool Application::wake() {
    return false;  // no loop to wake: the tests run the work themselves
}
void Application::show_error_box(const Text& message) {
    record(u"error box: ", message);
}

void show_application_error_box(const Text& text) {
    record(u"error box: ", text);
}

struct Form::Impl {
    Rect outer;
    bool closed = false;
};

Form::Form(Application&, const Design& design) : impl_(std::make_unique<Impl>()) {
    // No border or caption is added: the outer size equals the design's client size.
    impl_->outer = {0, 0, design.client_width, design.client_height};
}
Form::~Form() = default;
Rect Form::outer_rect() const {
    return impl_->outer;
}
void Form::move_to(int left, int top) {
    impl_->outer.left = left;
    impl_->outer.top = top;
}
void Form::show_as_started() {}
void Form::close() {
    impl_->closed = true;
}
bool Form::closed() const {
    return impl_->closed;
}

struct EditBox::Impl {
    Text text;
};

EditBox::EditBox(Form&, const Rect&) : impl_(std::make_unique<Impl>()) {}
EditBox::~EditBox() = default;
Text EditBox::text() const {
    return impl_->text;
}
void EditBox::set_text(const Text& text) {
    impl_->text = text;
    record(u"edit: ", text);
}
void EditBox::set_hint(const Text& hint) {
    record(u"hint: ", hint);
}

struct CheckBox::Impl {
    bool checked = false;
    std::function<void()> on_click;
};

CheckBox::CheckBox(Form&, const Rect&, const Text&) : impl_(std::make_unique<Impl>()) {}
CheckBox::~CheckBox() = default;
bool CheckBox::checked() const {
    return impl_->checked;
}
void CheckBox::set_checked(bool value) {
    // Setting the value already held calls no handler, so a handler that sets the same value again
    // ends here instead of recursing.
    if (value == impl_->checked) return;
    // Stored before the handler runs, so checked() inside it gives the new value.
    impl_->checked = value;
    if (impl_->on_click) impl_->on_click();
}
void CheckBox::set_click_handler(std::function<void()> on_click) {
    impl_->on_click = std::move(on_click);
}

namespace clipboard {

void set_text(const Text& text) {
    {
        // This block ends the lock before record() takes it again. On a simulated failure the
        // throw leaves the old clipboard text and records no step.
        std::lock_guard lock(desktop().mutex);
        if (desktop().clipboard_failure) {
            throw Error("ClipboardError",
                        format_message(u"Cannot open clipboard: %s", {*desktop().clipboard_failure}));
        }
        desktop().clipboard = text;
    }
    record(u"clipboard: ", text);
}

}  // namespace clipboard

namespace screen {

Rect work_area() {
    std::lock_guard lock(desktop().mutex);
    return desktop().work_area;
}

int pixels_per_inch() {
    return 96;
}

int text_height(const FontSpec& font, const Text&) {
    // A height of -11 gives 13; a height of 13 stays 13.
    return font.height < 0 ? -font.height + 2 : font.height;
}

// Every character half as wide as the font is high, in whole pixels.
int text_width(const FontSpec& font, const Text& text) {
    {
        std::lock_guard lock(desktop().mutex);
        if (desktop().font_failure) throw Error("FontError", *desktop().font_failure);
    }
    // The halving rounds down before the multiplication: ten characters at height -11 give 10 *
    // (13 / 2) = 60, not 65. A surrogate pair counts as two characters.
    return static_cast<int>(text.size()) * (text_height(font, text) / 2);
}

}  // namespace screen

}  // namespace quorvin::platform
