// The end-to-end tests' eyes and hands on the Windows desktop: a small Win32
// console program, run beside vuq.exe (under Wine, in the same prefix and on
// the same display), that reads what a person would see and acts as one
// would.
//
//   probe state                 the main window: rectangles, styles, controls, and the work area
//   probe windows CAPTION       every top-level window with that caption, shown or not
//   probe wait CAPTION MS       waits up to MS milliseconds for a shown window with that caption
//   probe click-check           clicks the check box (BM_CLICK) and reports its new state
//   probe clipboard             the clipboard's Unicode text and the formats it offers
//   probe set-clipboard TEXT    puts TEXT on the clipboard as Unicode text, as another program would
//   probe box CAPTION           the message box with that caption: its text, buttons, owner
//   probe press-ok CAPTION      presses OK in the message box with that caption
//   probe close CAPTION         posts WM_CLOSE to the shown window with that caption
//   probe measure FACE HEIGHT TEXT  the screen's pixels per inch, and the height of TEXT in that font
//   probe hold-clipboard MS     keeps the clipboard open for MS milliseconds, as a busy program would
//   probe press CAPTION TEXT    presses (BM_CLICK) the button showing TEXT in the shown message
//                               box with that caption
//   probe texts CAPTION         the texts of the shown controls inside the shown window whose
//                               caption starts with CAPTION, children's children included (a
//                               wizard's pages, whose caption changes from page to page)
//   probe cue                   the edit box's cue banner (its grey hint) and its text
//
// Each command prints one JSON object on one line, in UTF-8, then a line
// "exit N" with its exit code: 0, 2 when the window in question is not
// there, 1 on a usage error. The line tells the caller what the probe
// meant when Wine itself fails as the process ends, after the work is done.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "tests/e2e/windows/json_text.h"

namespace {

namespace e2e = quorvin::e2e;

constexpr wchar_t main_caption[] = L"Quorvin";
constexpr wchar_t dialog_class[] = L"#32770";  // the class of message boxes

// --- JSON output ----------------------------------------------------------

using e2e::quoted;
using e2e::utf8;

std::string number(long long value) {
    return std::to_string(value);
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

std::string handle_text(HWND window) {
    char text[32];
    std::snprintf(text, sizeof text, "\"0x%llx\"",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    return text;
}

std::string rect_json(const RECT& rect) {
    return "{\"left\":" + number(rect.left) + ",\"top\":" + number(rect.top) +
           ",\"right\":" + number(rect.right) + ",\"bottom\":" + number(rect.bottom) +
           ",\"width\":" + number(rect.right - rect.left) + ",\"height\":" + number(rect.bottom - rect.top) +
           "}";
}

// A JSON object built field by field.
class Object {
public:
    Object& field(const char* name, const std::string& json) {
        text_ += text_.size() > 1 ? "," : "";
        text_ += "\"";
        text_ += name;
        text_ += "\":";
        text_ += json;
        return *this;
    }
    std::string str() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

std::string array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

int print(const std::string& json, int code = 0) {
    const std::string line = json + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return code;
}

// --- Windows --------------------------------------------------------------

// Messages to another process's windows wait at most this long, so that a
// program that is starting (or hung) cannot hang the probe.
constexpr UINT message_patience_ms = 5000;

LRESULT send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0, LRESULT failed = 0) {
    DWORD_PTR result = 0;
    if (::SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, message_patience_ms,
                              &result) == 0) {
        return failed;
    }
    return static_cast<LRESULT>(result);
}

// A top-level window's caption, as the system keeps it: no message is sent.
std::wstring caption(HWND window) {
    wchar_t text[512] = {};
    ::GetWindowTextW(window, text, 512);
    return text;
}

// A control's text: only WM_GETTEXT reaches what another process's edit box holds.
std::wstring window_text(HWND window) {
    const LRESULT length = send(window, WM_GETTEXTLENGTH);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied =
        send(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

bool checked(HWND button) {
    return send(button, BM_GETCHECK) == BST_CHECKED;
}

std::wstring class_name(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

bool class_is(HWND window, const wchar_t* name) {
    // Version 6 of the common controls may prefix a version ("6.0.0.0!Edit").
    std::wstring actual = class_name(window);
    const std::size_t bang = actual.rfind(L'!');
    if (bang != std::wstring::npos) actual = actual.substr(bang + 1);
    return ::_wcsicmp(actual.c_str(), name) == 0;
}

struct Search {
    std::wstring caption;
    bool shown_only;
    bool dialogs;  // true: message boxes only; false: anything but message boxes
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    if (search.shown_only && !::IsWindowVisible(window)) return TRUE;
    if (class_is(window, dialog_class) != search.dialogs) return TRUE;
    if (caption(window) == search.caption) search.found.push_back(window);
    return TRUE;
}

std::vector<HWND> top_level_windows(const std::wstring& caption, bool shown_only, bool dialogs) {
    Search search{caption, shown_only, dialogs, {}};
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND shown_window(const std::wstring& caption, bool dialog) {
    const std::vector<HWND> found = top_level_windows(caption, true, dialog);
    return found.empty() ? nullptr : found.front();
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> found;
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        found.push_back(child);
    }
    return found;
}

HWND child_of_class(HWND parent, const wchar_t* name) {
    for (HWND child : children(parent)) {
        if (class_is(child, name)) return child;
    }
    return nullptr;
}

bool has_style(HWND window, LONG_PTR style) {
    return (::GetWindowLongPtrW(window, GWL_STYLE) & style) == style;
}

std::string window_json(HWND window) {
    RECT outer{};
    ::GetWindowRect(window, &outer);
    RECT client{};
    ::GetClientRect(window, &client);
    POINT client_origin{0, 0};
    ::ClientToScreen(window, &client_origin);
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR ex_style = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ::GetWindowPlacement(window, &placement);
    return Object()
        .field("handle", handle_text(window))
        .field("class", quoted(class_name(window)))
        .field("caption", quoted(caption(window)))
        .field("visible", boolean(::IsWindowVisible(window) != FALSE))
        .field("minimized", boolean(::IsIconic(window) != FALSE))
        .field("maximized", boolean(::IsZoomed(window) != FALSE))
        .field("active", boolean(::GetForegroundWindow() == window))
        .field("outer", rect_json(outer))
        .field("normal", rect_json(placement.rcNormalPosition))  // where it stands when not minimized
        .field("client", rect_json(client))
        .field("client_origin", "[" + number(client_origin.x) + "," + number(client_origin.y) + "]")
        .field("caption_bar", boolean((style & WS_CAPTION) == WS_CAPTION))
        .field("system_menu", boolean((style & WS_SYSMENU) != 0))
        .field("minimize_box", boolean((style & WS_MINIMIZEBOX) != 0))
        .field("maximize_box", boolean((style & WS_MAXIMIZEBOX) != 0))
        .field("sizing_frame", boolean((style & WS_THICKFRAME) != 0))
        .field("topmost", boolean((ex_style & WS_EX_TOPMOST) != 0))
        .field("tool_window", boolean((ex_style & WS_EX_TOOLWINDOW) != 0))
        .field("app_window", boolean((ex_style & WS_EX_APPWINDOW) != 0))
        .field("owner", handle_text(::GetWindow(window, GW_OWNER)))
        .field("enabled", boolean(::IsWindowEnabled(window) != FALSE))
        .str();
}

std::string control_json(HWND control, HWND parent) {
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    Object object;
    object.field("class", quoted(class_name(control)))
        .field("id", number(::GetDlgCtrlID(control)))
        .field("text", quoted(window_text(control)))
        .field("rect", rect_json(rect))
        .field("tab_stop", boolean(has_style(control, WS_TABSTOP)))
        .field("client_edge", boolean((::GetWindowLongPtrW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0));
    if (class_is(control, L"Button")) {
        object.field("checked", boolean(checked(control)));
    }
    return object.str();
}

RECT work_area() {
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

// --- Commands -------------------------------------------------------------

int state() {
    const HWND window = shown_window(main_caption, false);
    Object object;
    object.field("work_area", rect_json(work_area()));
    object.field("screen", "[" + number(::GetSystemMetrics(SM_CXSCREEN)) + "," +
                               number(::GetSystemMetrics(SM_CYSCREEN)) + "]");
    if (window == nullptr) return print(object.field("window", "null").str(), 2);
    object.field("window", window_json(window));
    std::vector<std::string> controls;
    for (HWND child : children(window)) controls.push_back(control_json(child, window));
    object.field("controls", array(controls));
    // The keyboard focus of the window's own thread, as its user sees it.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    const bool have_focus = ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &gui) != FALSE;
    object.field("focus",
                 have_focus && gui.hwndFocus != nullptr ? number(::GetDlgCtrlID(gui.hwndFocus)) : "null");
    const HWND edit = child_of_class(window, L"Edit");
    const HWND check = child_of_class(window, L"Button");
    object.field("edit", edit != nullptr ? quoted(window_text(edit)) : "null");
    object.field("checked", check != nullptr ? boolean(checked(check)) : "null");
    return print(object.str());
}

int windows(const std::wstring& caption) {
    std::vector<std::string> found;
    for (const bool dialogs : {false, true}) {
        for (HWND window : top_level_windows(caption, false, dialogs)) found.push_back(window_json(window));
    }
    return print(Object().field("windows", array(found)).str());
}

int wait(const std::wstring& caption, DWORD patience_ms) {
    const ULONGLONG deadline = ::GetTickCount64() + patience_ms;
    for (;;) {
        for (const bool dialog : {false, true}) {
            const HWND window = shown_window(caption, dialog);
            if (window != nullptr) return print(Object().field("window", window_json(window)).str());
        }
        if (::GetTickCount64() > deadline) return print(Object().field("window", "null").str(), 2);
        ::Sleep(50);
    }
}

int click_check() {
    const HWND window = shown_window(main_caption, false);
    const HWND check = window != nullptr ? child_of_class(window, L"Button") : nullptr;
    if (check == nullptr) return print(Object().field("checked", "null").str(), 2);
    // BM_CLICK presses and releases the button as the mouse would; the
    // program's handler has run when the message returns.
    send(check, BM_CLICK);
    return print(Object().field("checked", boolean(checked(check))).str());
}

std::wstring clipboard_format_name(UINT format) {
    switch (format) {
        case CF_TEXT:
            return L"CF_TEXT";
        case CF_OEMTEXT:
            return L"CF_OEMTEXT";
        case CF_UNICODETEXT:
            return L"CF_UNICODETEXT";
        case CF_LOCALE:
            return L"CF_LOCALE";
        default:
            break;
    }
    wchar_t name[256] = {};
    if (::GetClipboardFormatNameW(format, name, 256) > 0) return name;
    return L"#" + std::to_wstring(format);
}

// Opens the clipboard, which another process may hold for a moment.
bool open_clipboard() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::OpenClipboard(nullptr)) return true;
        ::Sleep(10);
    }
    return false;
}

int clipboard_not_open() {
    return print(Object().field("error", quoted(L"cannot open the clipboard")).str(), 2);
}

int clipboard() {
    if (!open_clipboard()) return clipboard_not_open();
    std::vector<std::string> formats;
    for (UINT format = ::EnumClipboardFormats(0); format != 0; format = ::EnumClipboardFormats(format)) {
        formats.push_back(quoted(clipboard_format_name(format)));
    }
    std::string text = "null";
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
            const SIZE_T capacity = ::GlobalSize(data) / sizeof(wchar_t);
            std::size_t length = 0;
            while (length < capacity && chars[length] != L'\0') ++length;
            text = quoted(std::wstring(chars, length));
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return print(Object().field("text", text).field("formats", array(formats)).str());
}

int set_clipboard(const std::wstring& text) {
    if (!open_clipboard()) return clipboard_not_open();
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    bool set = false;
    if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* target = ::GlobalLock(memory)) {
            std::memcpy(target, text.c_str(), bytes);
            ::GlobalUnlock(memory);
            set = ::EmptyClipboard() && ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
        if (!set) ::GlobalFree(memory);  // the clipboard owns it once set
    }
    ::CloseClipboard();
    return print(Object().field("set", boolean(set)).str(), set ? 0 : 2);
}

int box(const std::wstring& caption) {
    const HWND window = shown_window(caption, true);
    if (window == nullptr) return print(Object().field("box", "null").str(), 2);
    std::wstring text;
    std::vector<std::string> buttons;
    for (HWND child : children(window)) {
        if (class_is(child, L"Static") && text.empty()) text = window_text(child);
        if (class_is(child, L"Button")) buttons.push_back(quoted(window_text(child)));
    }
    return print(Object()
                     .field("box", window_json(window))
                     .field("text", quoted(text))
                     .field("buttons", array(buttons))
                     .str());
}

int press_ok(const std::wstring& caption) {
    const HWND window = shown_window(caption, true);
    if (window == nullptr) return print(Object().field("pressed", "false").str(), 2);
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return print(Object().field("pressed", "true").str());
}

int close(const std::wstring& caption) {
    HWND window = shown_window(caption, false);
    if (window == nullptr) window = shown_window(caption, true);
    if (window == nullptr) return print(Object().field("closed", "false").str(), 2);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    return print(Object().field("closed", "true").str());
}

int measure(const std::wstring& face, int height, const std::wstring& text) {
    const quorvin::platform::win32::ScreenDc screen;
    const quorvin::platform::win32::UniqueFont font(
        ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
    const quorvin::platform::win32::SelectedObject selected(screen.get(), font.get());
    SIZE size{};
    ::GetTextExtentPoint32W(screen.get(), text.c_str(), static_cast<int>(text.size()), &size);
    const int pixels_per_inch = ::GetDeviceCaps(screen.get(), LOGPIXELSY);
    return print(
        Object().field("pixels_per_inch", number(pixels_per_inch)).field("height", number(size.cy)).str());
}

int hold_clipboard(DWORD duration_ms) {
    if (!::OpenClipboard(nullptr)) return print(Object().field("held", "false").str(), 2);
    print(Object().field("held", "true").str());
    ::Sleep(duration_ms);
    ::CloseClipboard();
    return 0;
}

BOOL CALLBACK collect_shown_text(HWND control, LPARAM context) {
    if (::IsWindowVisible(control)) {
        reinterpret_cast<std::vector<std::string>*>(context)->push_back(quoted(window_text(control)));
    }
    return TRUE;
}

int press(const std::wstring& caption, const std::wstring& text) {
    const HWND window = shown_window(caption, true);
    if (window != nullptr) {
        for (HWND child : children(window)) {
            if (!class_is(child, L"Button") || window_text(child) != text) continue;
            // Posted: the box may end, and its owner go on, before a sent
            // message would return.
            ::PostMessageW(child, BM_CLICK, 0, 0);
            return print(Object().field("pressed", "true").str());
        }
    }
    return print(Object().field("pressed", "false").str(), 2);
}

struct CaptionStart {
    std::wstring start;
    HWND found = nullptr;
};

BOOL CALLBACK find_caption_start(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<CaptionStart*>(context);
    if (!::IsWindowVisible(window) || caption(window).rfind(search.start, 0) != 0) return TRUE;
    search.found = window;
    return FALSE;
}

int texts(const std::wstring& caption_start) {
    CaptionStart search{caption_start};
    ::EnumWindows(find_caption_start, reinterpret_cast<LPARAM>(&search));
    const HWND window = search.found;
    if (window == nullptr) return print(Object().field("texts", "null").str(), 2);
    std::vector<std::string> found;
    ::EnumChildWindows(window, collect_shown_text, reinterpret_cast<LPARAM>(&found));
    return print(Object().field("window", window_json(window)).field("texts", array(found)).str());
}

// Memory in another process, freed with it.
class RemoteMemory {
public:
    RemoteMemory(HANDLE process, SIZE_T size)
        : process_(process),
          address_(::VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~RemoteMemory() {
        if (address_ != nullptr) ::VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;
    void* get() const { return address_; }

private:
    HANDLE process_;
    void* address_;
};

// EM_GETCUEBANNER writes into a buffer whose address it is given, and the
// system carries no such message's buffer between processes: the buffer is
// made in the program's own address space and read back from there.
int cue() {
    const HWND window = shown_window(main_caption, false);
    const HWND edit = window != nullptr ? child_of_class(window, L"Edit") : nullptr;
    if (edit == nullptr) return print(Object().field("cue", "null").str(), 2);
    DWORD process_id = 0;
    ::GetWindowThreadProcessId(edit, &process_id);
    const quorvin::platform::win32::UniqueHandle process(
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process_id));
    if (!process) {
        return print(Object().field("error", quoted(L"cannot open the program's process")).str(), 2);
    }
    constexpr SIZE_T capacity = 1024;
    wchar_t text[capacity] = {};
    const RemoteMemory remote(process.get(), sizeof text);
    if (remote.get() == nullptr ||
        !::WriteProcessMemory(process.get(), remote.get(), text, sizeof text, nullptr)) {
        return print(Object().field("error", quoted(L"cannot make a buffer in the program")).str(), 2);
    }
    const bool got = send(edit, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(remote.get()),
                          static_cast<LPARAM>(capacity)) != 0;
    ::ReadProcessMemory(process.get(), remote.get(), text, sizeof text, nullptr);
    text[capacity - 1] = L'\0';
    return print(
        Object().field("cue", got ? quoted(text) : "null").field("text", quoted(window_text(edit))).str());
}

int usage() {
    std::fputs(
        "usage: probe state | windows CAPTION | wait CAPTION MS | click-check | clipboard |"
        " set-clipboard TEXT | box CAPTION | press-ok CAPTION | close CAPTION | measure FACE HEIGHT TEXT |"
        " hold-clipboard MS | texts CAPTION | press CAPTION TEXT | cue\n",
        stderr);
    return 1;
}

int run(int argc, wchar_t** argv) {
    if (argc < 2) return usage();
    const std::wstring command = argv[1];
    if (command == L"state" && argc == 2) return state();
    if (command == L"click-check" && argc == 2) return click_check();
    if (command == L"clipboard" && argc == 2) return clipboard();
    if (command == L"cue" && argc == 2) return cue();
    if (argc == 3) {
        if (command == L"windows") return windows(argv[2]);
        if (command == L"box") return box(argv[2]);
        if (command == L"press-ok") return press_ok(argv[2]);
        if (command == L"close") return close(argv[2]);
        if (command == L"set-clipboard") return set_clipboard(argv[2]);
        if (command == L"texts") return texts(argv[2]);
    }
    if (command == L"hold-clipboard" && argc == 3) {
        return hold_clipboard(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    }
    if (command == L"press" && argc == 4) return press(argv[2], argv[3]);
    if (command == L"measure" && argc == 5) return measure(argv[2], std::stoi(argv[3]), argv[4]);
    if (command == L"wait" && argc == 4)
        return wait(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    return usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int code = run(argc, argv);
    std::printf("exit %d\n", code);
    std::fflush(stdout);
    return code;
}
