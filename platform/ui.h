// The desktop as the program sees it: the application object, the main form
// with its edit box and check box, the clipboard, the screen and the error
// boxes. One implementation per platform (win32/, qt/); nothing here names a
// toolkit. Everything in this header is for the main thread only, except
// Application::wake().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/text.h"

namespace quorvin::platform {

// Pixels; for windows, screen coordinates of the outer frame.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A font by face name and height in pixels. A negative height is the
// character height without internal leading (the LOGFONT convention), so
// -11 is 8 points at 96 pixels per inch.
struct FontSpec {
    Text name;
    int height = 0;
};

class Form;

// The application object. Exactly one exists; it is created first, on the
// main thread, and outlives every form.
class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // With `true`, the main form has a taskbar button of its own and no owner
    // window, and the application's own (hidden) window has none.
    void set_main_form_on_taskbar(bool value);

    void set_title(const Text& title);
    const Text& title() const;

    // The form whose closing ends run(), and which owns the standard error box.
    void set_main_form(Form& form);

    // Runs the message loop until the main form has been closed.
    void run();

    // Wake-up for work handed over by other threads. wake() may be called
    // from any thread at any time; each call makes the main thread call
    // `on_wake` soon after, from the message loop or from any modal loop that
    // is running at the time (an error box, for instance), and returns false
    // when the wake-up could not be delivered. Calls made before run() are
    // delivered once the main thread pumps messages.
    //
    // `on_wake` returns true when work still waits: the main thread then
    // serves the events waiting in its loop (input, painting, timers) and
    // calls it again. Where a wake-up can be lost (a full message queue), the
    // main thread also calls it every 50 ms while work flows, from the
    // message loop or a modal loop, until a call finds nothing waiting.
    void set_wake_handler(std::function<bool()> on_wake);
    bool wake();

    // From now on the main thread calls `on_readable` whenever `descriptor`
    // is readable, from the message loop or a modal loop, as it calls
    // `on_wake`, and a true result asks for the wake handler as wake() does.
    // `on_readable` must make the descriptor unreadable, or it is called
    // again at the loop's next pass. An invalid descriptor (-1) or an empty
    // function ends the watch. Linux only: the Win32 loop watches no
    // descriptor, and nothing passes it one (see net::ArrivalSignal).
    void watch(std::intptr_t descriptor, std::function<bool()> on_readable);

    // The standard error box: `message` as given, the application title as
    // caption, one OK button and the stop icon, owned by the main form when
    // there is one. Returns when the user has dismissed it.
    void show_error_box(const Text& message);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class Form;
};

// The start-up failure box: task-modal, no owner window, caption
// "Application Error", one OK button and the error icon. Usable with or
// without an Application.
void show_application_error_box(const Text& text);

// A top-level window of fixed size: caption bar with system menu, minimize
// and close buttons; no maximize button and no sizing border; the system's
// button-face colour as background.
class Form {
public:
    struct Design {
        Text caption;
        int client_width = 0;
        int client_height = 0;
        FontSpec font;
    };

    // Creates the native window hidden, at the position the system picks for
    // new windows. Controls created on it take its font; their creation order
    // is their tab order.
    Form(Application& application, const Design& design);
    ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // The outer rectangle, frame included, in screen coordinates. Valid also
    // before the window is first shown.
    Rect outer_rect() const;

    // Moves the window so that its outer top-left corner is at (left, top).
    void move_to(int left, int top);

    // Shows the window with the show command the process was started with:
    // normal, except that a start minimized or maximized is honoured.
    void show_as_started();

    // Closes the window as its close button does; closing the main form
    // ends Application::run().
    void close();

    // Whether a request to close has reached the window (its close button,
    // Alt+F4, or another program's close message), also one that came
    // before it became the main form, while it was being set up.
    bool closed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class Application;
    friend class EditBox;
    friend class CheckBox;
};

// A single-line edit box the user may select, edit and copy from.
class EditBox {
public:
    EditBox(Form& owner, const Rect& bounds);  // bounds in client coordinates
    ~EditBox();
    EditBox(const EditBox&) = delete;
    EditBox& operator=(const EditBox&) = delete;

    Text text() const;
    void set_text(const Text& text);

    // The grey hint the box shows while its text is empty, also while it has
    // the focus. It is not the box's text: text() stays empty, and nothing
    // of it can be selected or copied.
    void set_hint(const Text& hint);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A two-state check box without keyboard accelerator.
class CheckBox {
public:
    CheckBox(Form& owner, const Rect& bounds, const Text& caption);
    ~CheckBox();
    CheckBox(const CheckBox&) = delete;
    CheckBox& operator=(const CheckBox&) = delete;

    bool checked() const;

    // Changes the state; when it really changes, the click handler runs
    // before this returns. Setting the state it already has runs nothing.
    void set_checked(bool value);

    // Runs after every change of state, with the new state in place: a mouse
    // click, the space bar while the box has the focus, or set_checked().
    // The handler must not throw.
    void set_click_handler(std::function<void()> on_click);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace clipboard {

// Replaces the clipboard's content with `text` as Unicode text only.
// Throws Error with "Cannot open clipboard: %s" (the system's reason) when
// another program holds the clipboard, or "Out of system resources" when the
// text cannot be handed over.
void set_text(const Text& text);

}  // namespace clipboard

namespace screen {

// The primary monitor's work area: what the taskbar and docked bars leave free.
Rect work_area();

// The vertical resolution the system reports, in pixels per inch.
int pixels_per_inch();

// The height, in pixels, of `text` drawn in `font`.
int text_height(const FontSpec& font, const Text& text);

// The width, in pixels, of `text` drawn on one line in `font`.
int text_width(const FontSpec& font, const Text& text);

}  // namespace screen

}  // namespace quorvin::platform
