#include "platform/ui.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "common/error.h"
#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace quorvin::platform {

using win32::from_wide;
using win32::to_wide;
using win32::UniqueWindow;

namespace {

// Posted to the wake-up window; each one makes the main thread call the
// wake handler once.
constexpr UINT wake_message = WM_APP + 1;

// Timers of the wake-up window. The safety net calls the wake handler every
// 50 ms while work flows, so that work whose wake-up was lost still runs,
// and stops at the first tick that leaves none: an idle program gets no
// timer messages. The continuation fires once, when work is left after the
// loop's own events.
constexpr UINT_PTR safety_net_timer = 1;
constexpr UINT safety_net_ms = 50;
constexpr UINT_PTR continuation_timer = 2;

// What the message loop serves after posted messages (GetMessageW takes
// sent and posted messages first, then input, then WM_PAINT, then
// WM_TIMER). QS_INPUT is not used: on Windows 8 and later it includes the
// touch and pointer bits, which earlier versions reject.
constexpr UINT loop_events = QS_KEY | QS_MOUSE | QS_HOTKEY | QS_RAWINPUT | QS_PAINT | QS_TIMER;

constexpr wchar_t application_class[] = L"QuorvinApplication";
constexpr wchar_t wake_class[] = L"QuorvinWake";
constexpr wchar_t form_class[] = L"QuorvinForm";

// The program icon's resource name in the executable (resources/vuq.rc).
constexpr wchar_t icon_name[] = L"MAINICON";

// Control identifiers start above IDOK and IDCANCEL, which IsDialogMessageW
// sends for Enter and Escape.
constexpr int first_control_id = 100;

HINSTANCE instance() {
    return ::GetModuleHandleW(nullptr);
}

[[noreturn]] void throw_window_error() {
    throw Error("WindowError",
                format_message(u"Cannot create window: %s", {win32::system_error_text(::GetLastError())}));
}

// An object that receives the messages of a native window: its address is
// stored with the window at WM_NCCREATE, and every later message is handed
// to handle_message().
class MessageTarget {
public:
    virtual LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept = 0;

protected:
    ~MessageTarget() = default;
};

// The object behind a child control, stored with the control window, to
// which the form passes the control's WM_COMMAND notifications.
class CommandTarget {
public:
    virtual void handle_command(WORD notification) noexcept = 0;

protected:
    ~CommandTarget() = default;
};

// Handlers run from here must not throw: an exception cannot cross the
// system's frames of the message dispatch, so one that gets here ends the
// process (noexcept).
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* target = reinterpret_cast<MessageTarget*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (target == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    return target->handle_message(window, message, wparam, lparam);
}

void register_window_class(const wchar_t* name, HBRUSH background, bool with_icon) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance();
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = background;
    window_class.lpszClassName = name;
    if (with_icon) {
        // LR_SHARED: the system owns these icons and frees them with the module.
        window_class.hIcon =
            static_cast<HICON>(::LoadImageW(instance(), icon_name, IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                            ::GetSystemMetrics(SM_CYICON), LR_SHARED));
        window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance(), icon_name, IMAGE_ICON,
                                                               ::GetSystemMetrics(SM_CXSMICON),
                                                               ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    }
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw_window_error();
    }
}

HBRUSH system_brush(int colour) {
    // The documented way to name a system colour as a class background.
    return reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(colour + 1));
}

win32::UniqueFont create_font(const FontSpec& font) {
    const std::wstring face = to_wide(font.name);
    win32::UniqueFont handle(::CreateFontW(font.height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
    if (!handle) throw Error("OutOfResources", u"Out of system resources");
    return handle;
}

Rect rect_of(const RECT& rect) {
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// ---------------------------------------------------------------------------
// Application

struct Application::Impl final : MessageTarget {
    Text title;
    std::wstring wide_title;  // converted once, for the box that must not allocate
    bool main_form_on_taskbar = false;
    Form* main_form = nullptr;
    std::function<bool()> on_wake;
    UniqueWindow window;       // the application's own window: hidden, no taskbar button
    UniqueWindow wake_window;  // message-only; receives wake_message and its timers, which go with it

    DWORD main_thread = ::GetCurrentThreadId();
    bool safety_net_running = false;
    bool continuation_wanted = false;

    LRESULT handle_message(HWND target, UINT message, WPARAM wparam, LPARAM lparam) noexcept override {
        if (target == wake_window.get()) {
            if (message == wake_message) {
                serve(false);
                if (!safety_net_running) {
                    safety_net_running = ::SetTimer(target, safety_net_timer, safety_net_ms, nullptr) != 0;
                }
                return 0;
            }
            if (message == WM_TIMER && wparam == continuation_timer) {
                continue_now();
                return 0;
            }
            if (message == WM_TIMER && wparam == safety_net_timer) {
                if (!serve(true)) {
                    ::KillTimer(target, safety_net_timer);
                    safety_net_running = false;
                }
                return 0;
            }
        }
        return ::DefWindowProcW(target, message, wparam, lparam);
    }

    // Runs waiting work, but never ahead of the loop's own events. A wake
    // message is a posted message, which the loop takes before input,
    // painting and timers; under a steady stream of scans another one would
    // always be waiting, and the window would neither repaint nor answer a
    // click until the stream ended. So when any of those events waits, the
    // work is continued later: by run() as soon as its queue is empty, or,
    // inside a modal loop, by the continuation timer, which the system
    // delivers only once input and painting are done, and after timers that
    // expired earlier. When none waits, more work goes on at once, through a
    // posted message, so that a quiet desktop costs scans no time.
    // `after_events`: called when the loop had nothing else to do. Returns
    // whether work is left.
    bool serve(bool after_events) {
        if (!on_wake) return false;
        if (!after_events && loop_events_waiting()) {
            continue_later();
            return true;
        }
        if (!on_wake()) return false;
        if (loop_events_waiting() || !::PostMessageW(wake_window.get(), wake_message, 0, 0)) continue_later();
        return true;
    }

    static bool loop_events_waiting() { return HIWORD(::GetQueueStatus(loop_events)) != 0; }

    // Should the timer fail, the safety net still comes within 50 ms.
    void continue_later() {
        continuation_wanted = true;
        ::SetTimer(wake_window.get(), continuation_timer, USER_TIMER_MINIMUM, nullptr);
    }

    void continue_now() {
        continuation_wanted = false;
        ::KillTimer(wake_window.get(), continuation_timer);
        serve(true);
    }

    HWND main_window() const;
    bool main_form_closed() const;
};

namespace {

// The application's window, which owns what the program puts on the
// clipboard (there is only one application object).
HWND clipboard_owner = nullptr;

}  // namespace

Application::Application(int&, char**) : impl_(std::make_unique<Impl>()) {
    // Loads the common controls, so that the manifest's version 6 (visual
    // styles) serves the edit box and the check box.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    register_window_class(application_class, nullptr, true);
    register_window_class(wake_class, nullptr, false);
    register_window_class(form_class, system_brush(COLOR_BTNFACE), true);

    MessageTarget* target = impl_.get();
    impl_->window.reset(::CreateWindowExW(WS_EX_TOOLWINDOW, application_class, L"", WS_POPUP, 0, 0, 0, 0,
                                          nullptr, nullptr, instance(), target));
    if (!impl_->window) throw_window_error();
    impl_->wake_window.reset(
        ::CreateWindowExW(0, wake_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance(), target));
    if (!impl_->wake_window) throw_window_error();
    clipboard_owner = impl_->window.get();
}

Application::~Application() {
    if (clipboard_owner == impl_->window.get()) clipboard_owner = nullptr;
}

void Application::set_main_form_on_taskbar(bool value) {
    impl_->main_form_on_taskbar = value;
}

void Application::set_title(const Text& title) {
    impl_->title = title;
    impl_->wide_title = to_wide(title);
    ::SetWindowTextW(impl_->window.get(), impl_->wide_title.c_str());
}

const Text& Application::title() const {
    return impl_->title;
}

void Application::set_main_form(Form& form) {
    impl_->main_form = &form;
}

void Application::run() {
    if (impl_->main_form_closed()) return;
    MSG message;
    for (;;) {
        // Work left for later goes on as soon as nothing else waits: without
        // the timer's 10 ms, so that fairness costs scans little.
        if (impl_->continuation_wanted && !::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            impl_->continue_now();
            continue;
        }
        if (::GetMessageW(&message, nullptr, 0, 0) <= 0) break;
        // Tab and Shift+Tab move between the form's controls, as in a dialog.
        const HWND form = impl_->main_window();
        if (form != nullptr && ::IsDialogMessageW(form, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void Application::set_wake_handler(std::function<bool()> on_wake) {
    impl_->on_wake = std::move(on_wake);
}

bool Application::wake() {
    // Posted and sent messages and timers are dispatched by every message
    // loop of the thread, including the modal one of MessageBoxW. Posting
    // fails when the thread's queue is full (10 000 messages by default).
    // A sent notification is outside that quota: it comes ahead of input,
    // but only while the queue is full. From the main thread itself it would
    // run the handler at once, inside the hand-off's lock, so there it is
    // not sent; the hand-off then asks again with its next piece of work.
    const HWND target = impl_->wake_window.get();
    if (::PostMessageW(target, wake_message, 0, 0)) return true;
    return ::GetCurrentThreadId() != impl_->main_thread && ::SendNotifyMessageW(target, wake_message, 0, 0);
}

// GetMessageW waits for messages alone, and nothing passes a descriptor
// here (net::ArrivalSignal has none on Windows).
void Application::watch(std::intptr_t, std::function<bool()>) {}

void Application::show_error_box(const Text& message) {
    ::MessageBoxW(impl_->main_window(), to_wide(message).c_str(), impl_->wide_title.c_str(),
                  MB_OK | MB_ICONSTOP);
}

void show_application_error_box(const Text& text) {
    ::MessageBoxW(nullptr, to_wide(text).c_str(), L"Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

// ---------------------------------------------------------------------------
// Form

struct Form::Impl final : MessageTarget {
    explicit Impl(Application::Impl& owner) : application(owner) {}

    Application::Impl& application;
    win32::UniqueFont font;
    int next_control_id = first_control_id;
    HWND focused_control = nullptr;  // the control that had the focus when the form was deactivated
    bool closed = false;             // a close request has reached it (see WM_CLOSE)
    UniqueWindow window;             // last, so that it goes before the font

    bool is_main() const { return application.main_window() == window.get(); }

    UniqueWindow create_control(const wchar_t* control_class, const Text& text, DWORD style, DWORD ex_style,
                                const Rect& bounds) {
        const int id = next_control_id++;
        UniqueWindow control(
            ::CreateWindowExW(ex_style, control_class, to_wide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                              bounds.left, bounds.top, bounds.width, bounds.height, window.get(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance(), nullptr));
        if (!control) throw_window_error();
        ::SendMessageW(control.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
        return control;
    }

    // Gives the focus back to the control that had it, or to the first one
    // in tab order, as a dialog does on activation.
    void restore_focus() {
        HWND target = focused_control;
        if (target == nullptr || !::IsWindow(target) || !::IsChild(window.get(), target)) {
            target = ::GetNextDlgTabItem(window.get(), nullptr, FALSE);
        }
        if (target != nullptr) ::SetFocus(target);
    }

    LRESULT handle_message(HWND target, UINT message, WPARAM wparam, LPARAM lparam) noexcept override {
        switch (message) {
            case WM_COMMAND:
                if (lparam != 0) {
                    const HWND control = reinterpret_cast<HWND>(lparam);
                    auto* command_target =
                        reinterpret_cast<CommandTarget*>(::GetWindowLongPtrW(control, GWLP_USERDATA));
                    if (command_target != nullptr) command_target->handle_command(HIWORD(wparam));
                }
                return 0;
            case WM_ACTIVATE:
                if (LOWORD(wparam) == WA_INACTIVE) {
                    const HWND focus = ::GetFocus();
                    if (focus != nullptr && ::IsChild(target, focus)) focused_control = focus;
                } else if (HIWORD(wparam) == 0) {  // not minimized
                    restore_focus();
                }
                return 0;
            case WM_SETFOCUS:
                restore_focus();
                return 0;
            case WM_CLOSE:
                // Closing asks nothing. The main form's closing ends the
                // message loop; the window itself goes with its owner object.
                // A close that comes earlier, while the form is being set up
                // (a modal box of the set-up pumps the messages), is kept,
                // and ends the program once the set-up is done.
                ::ShowWindow(target, SW_HIDE);
                closed = true;
                if (is_main()) ::PostQuitMessage(0);
                return 0;
            default:
                return ::DefWindowProcW(target, message, wparam, lparam);
        }
    }
};

HWND Application::Impl::main_window() const {
    return main_form != nullptr ? main_form->impl_->window.get() : nullptr;
}

bool Application::Impl::main_form_closed() const {
    return main_form != nullptr && main_form->impl_->closed;
}

Form::Form(Application& application, const Design& design)
    : impl_(std::make_unique<Impl>(*application.impl_)) {
    impl_->font = create_font(design.font);

    const bool on_taskbar = application.impl_->main_form_on_taskbar;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD ex_style = on_taskbar ? WS_EX_APPWINDOW : 0;
    RECT frame{0, 0, design.client_width, design.client_height};
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    // Without a taskbar button of its own the form is owned by the
    // application's window, which then stands for it.
    const HWND owner = on_taskbar ? nullptr : application.impl_->window.get();
    MessageTarget* target = impl_.get();
    impl_->window.reset(::CreateWindowExW(ex_style, form_class, to_wide(design.caption).c_str(), style,
                                          CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                          frame.bottom - frame.top, owner, nullptr, instance(), target));
    if (!impl_->window) throw_window_error();
}

Form::~Form() {
    if (impl_->application.main_form == this) impl_->application.main_form = nullptr;
}

Rect Form::outer_rect() const {
    RECT rect{};
    ::GetWindowRect(impl_->window.get(), &rect);
    return rect_of(rect);
}

void Form::move_to(int left, int top) {
    ::SetWindowPos(impl_->window.get(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::show_as_started() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    int command = SW_SHOWNORMAL;
    if ((startup.dwFlags & STARTF_USESHOWWINDOW) != 0) {
        switch (startup.wShowWindow) {
            case SW_SHOWMINNOACTIVE:
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
                command = SW_SHOWMINNOACTIVE;
                break;
            case SW_SHOWMAXIMIZED:
                command = SW_SHOWMAXIMIZED;
                break;
            default:
                break;
        }
    }
    ::ShowWindow(impl_->window.get(), command);
    ::UpdateWindow(impl_->window.get());
}

void Form::close() {
    ::SendMessageW(impl_->window.get(), WM_CLOSE, 0, 0);
}

bool Form::closed() const {
    return impl_->closed;
}

// ---------------------------------------------------------------------------
// EditBox

struct EditBox::Impl {
    UniqueWindow window;
};

EditBox::EditBox(Form& owner, const Rect& bounds) : impl_(std::make_unique<Impl>()) {
    impl_->window = owner.impl_->create_control(L"EDIT", {}, WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT,
                                                WS_EX_CLIENTEDGE, bounds);
    // No limit on what the user may type (the default stops at 32767).
    ::SendMessageW(impl_->window.get(), EM_SETLIMITTEXT, 0, 0);
}

EditBox::~EditBox() = default;

Text EditBox::text() const {
    const HWND window = impl_->window.get();
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return from_wide(text);
}

void EditBox::set_text(const Text& text) {
    ::SetWindowTextW(impl_->window.get(), to_wide(text).c_str());
}

// EM_SETCUEBANNER (common controls version 6, which the manifest asks for):
// wParam TRUE keeps the cue shown while the box has the focus. The system
// copies the text.
void EditBox::set_hint(const Text& hint) {
    const std::wstring wide = to_wide(hint);
    ::SendMessageW(impl_->window.get(), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
}

// ---------------------------------------------------------------------------
// CheckBox

struct CheckBox::Impl final : CommandTarget {
    explicit Impl(const std::wstring& title) : application_title(title) {}

    const std::wstring& application_title;  // the error boxes' caption
    bool state = false;                     // the state the click handler last saw
    std::function<void()> on_click;
    UniqueWindow window;  // last, so that it goes first

    bool checked() const { return ::SendMessageW(window.get(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

    // Runs the click handler when the state differs from the one it last saw.
    void notice_state() {
        const bool now = checked();
        if (now == state) return;
        state = now;
        if (on_click) on_click();
    }

    void handle_command(WORD notification) noexcept override {
        // BS_AUTOCHECKBOX has already toggled the state when BN_CLICKED comes.
        if (notification != BN_CLICKED) return;
        // The handler shows its own failures in the error box; only a lack
        // of memory while that box is being made can get here, and it must
        // not leave this window procedure.
        try {
            notice_state();
        } catch (const std::bad_alloc&) {
            // The standard error box, with fixed texts: nothing allocated.
            ::MessageBoxW(::GetParent(window.get()), L"Out of memory.", application_title.c_str(),
                          MB_OK | MB_ICONSTOP);
        }
    }
};

CheckBox::CheckBox(Form& owner, const Rect& bounds, const Text& caption)
    : impl_(std::make_unique<Impl>(owner.impl_->application.wide_title)) {
    impl_->window = owner.impl_->create_control(L"BUTTON", caption, WS_TABSTOP | BS_AUTOCHECKBOX, 0, bounds);
    CommandTarget* target = impl_.get();
    ::SetWindowLongPtrW(impl_->window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(target));
}

CheckBox::~CheckBox() {
    ::SetWindowLongPtrW(impl_->window.get(), GWLP_USERDATA, 0);
}

bool CheckBox::checked() const {
    return impl_->checked();
}

void CheckBox::set_checked(bool value) {
    if (value == impl_->checked()) return;
    // BM_SETCHECK sends no notification, so the handler is called from here.
    ::SendMessageW(impl_->window.get(), BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
    impl_->notice_state();
}

void CheckBox::set_click_handler(std::function<void()> on_click) {
    impl_->on_click = std::move(on_click);
}

// ---------------------------------------------------------------------------
// Clipboard

namespace clipboard {

namespace {

[[noreturn]] void throw_out_of_resources() {
    throw Error("OutOfResources", u"Out of system resources");
}

// Keeps the clipboard open, and emptied for a new owner, while it lives.
class ClipboardSession {
public:
    explicit ClipboardSession(HWND owner) {
        // Another program often holds the clipboard for a few milliseconds
        // (clipboard managers, remote desktop); try for 50 ms, by the clock,
        // before reporting it as taken. An EmptyClipboard that fails counts
        // as a failed open: the old owner's other formats would stay beside
        // the text.
        constexpr auto patience = std::chrono::milliseconds(50);
        const auto give_up = std::chrono::steady_clock::now() + patience;
        for (;;) {
            DWORD reason = 0;
            if (!::OpenClipboard(owner)) {
                reason = ::GetLastError();
            } else if (::EmptyClipboard()) {
                return;
            } else {
                reason = ::GetLastError();
                ::CloseClipboard();
            }
            if (std::chrono::steady_clock::now() >= give_up) {
                throw Error("ClipboardError",
                            format_message(u"Cannot open clipboard: %s", {win32::system_error_text(reason)}));
            }
            ::Sleep(5);
        }
    }
    ~ClipboardSession() { ::CloseClipboard(); }
    ClipboardSession(const ClipboardSession&) = delete;
    ClipboardSession& operator=(const ClipboardSession&) = delete;
};

}  // namespace

void set_text(const Text& text) {
    // The text with its terminating null, in memory the system takes over.
    const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
    win32::UniqueGlobal memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!memory) throw_out_of_resources();
    void* data = ::GlobalLock(memory.get());
    if (data == nullptr) throw_out_of_resources();
    std::memcpy(data, text.c_str(), bytes);
    ::GlobalUnlock(memory.get());

    // EmptyClipboard makes the window given to OpenClipboard the owner;
    // without one, SetClipboardData would fail.
    UniqueWindow own_window;
    HWND owner = clipboard_owner;
    if (owner == nullptr) {
        own_window.reset(
            ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance(), nullptr));
        owner = own_window.get();
    }
    const ClipboardSession session(owner);
    if (::SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) throw_out_of_resources();
    memory.release();  // the clipboard owns it now
}

}  // namespace clipboard

// ---------------------------------------------------------------------------
// Screen

namespace screen {

Rect work_area() {
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return rect_of(area);
}

int pixels_per_inch() {
    const win32::ScreenDc dc;
    return ::GetDeviceCaps(dc.get(), LOGPIXELSY);
}

namespace {

SIZE text_extent(const FontSpec& font, const Text& text) {
    const win32::UniqueFont handle = create_font(font);
    const win32::ScreenDc dc;
    const win32::SelectedObject selected(dc.get(), handle.get());
    const std::wstring wide = to_wide(text);
    SIZE size{};
    ::GetTextExtentPoint32W(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &size);
    return size;
}

}  // namespace

int text_height(const FontSpec& font, const Text& text) {
    return text_extent(font, text).cy;
}

int text_width(const FontSpec& font, const Text& text) {
    return text_extent(font, text).cx;
}

}  // namespace screen

}  // namespace quorvin::platform
