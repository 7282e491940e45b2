// The Win32 desktop's window procedures, through the real controls: a
// failure that reaches one must not leave it, since no exception may cross
// the system's frames of the message dispatch (the process would end).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "platform/ui.h"

namespace quorvin::platform {
namespace {

// The text of the shown message box with `caption`, pressing its OK button;
// empty when none shows within 30 s.
std::wstring press_ok_in_box(const wchar_t* caption) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        const HWND box = ::FindWindowW(L"#32770", caption);
        if (box != nullptr && ::IsWindowVisible(box)) {
            std::wstring text;
            for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
                 child = ::GetWindow(child, GW_HWNDNEXT)) {
                wchar_t name[16] = {};
                ::GetClassNameW(child, name, 16);
                wchar_t shown[256] = {};
                ::GetWindowTextW(child, shown, 256);
                if (std::wstring(name) == L"Static" && shown[0] != L'\0') text = shown;
            }
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// The check box's click handler shows its own failures; what can still get
// out of it is a lack of memory while that box is made. The window
// procedure then shows the standard box with a fixed text, and the program
// goes on with the box ticked.
TEST(Win32WindowProcedure, NoMemoryForTheErrorBoxStaysInsideIt) {
    int argc = 1;
    char name[] = "win32_window_procedure_tests";
    char* argv[] = {name, nullptr};
    Application application(argc, argv);
    application.set_title(u"Quorvin test");
    Form form(application, {u"Quorvin form", 442, 52, {u"Tahoma", -11}});
    application.set_main_form(form);
    CheckBox box(form, {8, 32, 281, 17}, u"Copiar");
    std::atomic<int> clicks{0};
    box.set_click_handler([&] {
        ++clicks;
        throw std::bad_alloc();
    });
    form.show_as_started();

    std::wstring shown;
    std::thread presser([&] { shown = press_ok_in_box(L"Quorvin test"); });
    const HWND window = ::FindWindowW(nullptr, L"Quorvin form");
    ASSERT_NE(window, nullptr);
    const HWND button = ::FindWindowExW(window, nullptr, L"BUTTON", nullptr);
    ASSERT_NE(button, nullptr);
    // Returns once the box is dismissed.
    ::SendMessageW(button, BM_CLICK, 0, 0);
    presser.join();
    EXPECT_EQ(clicks.load(), 1);
    EXPECT_EQ(shown, L"Out of memory.");
    EXPECT_TRUE(box.checked());
}

}  // namespace
}  // namespace quorvin::platform
