// The network watch on Windows. The IP Helper's change notifications
// (interfaces, unicast addresses, routes) call back on threads of the
// system's. A callback only arms a thread-pool timer, the first one after a
// quiet spell; the others find it armed and return. When the timer fires,
// the list is read on the pool's thread, since GetAdaptersAddresses may take
// a while, and a message posted to a message-only window of the main thread
// hands it over. Route changes count only for default routes: a VPN that
// pushes hundreds of routes calls back once per row.
#include "platform/interface_watch.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <atomic>
#include <exception>
#include <mutex>

#include "platform/win32/handles.h"

namespace quorvin::platform {

namespace {

constexpr wchar_t watch_class[] = L"QuorvinInterfaceWatch";
constexpr UINT changed_message = WM_APP + 1;

// A registration for change notifications. CancelMibChangeNotify2 waits
// for a callback that is running, so it must not be called from one, nor
// while holding what a callback waits for (Microsoft's documentation).
struct NotificationTraits {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { ::CancelMibChangeNotify2(handle); }
};
using UniqueNotification = win32::Unique<NotificationTraits>;

// A thread-pool timer. Closing it first disarms it and waits for a callback
// that is running, and cancels one queued, so that none runs afterwards
// (CloseThreadpoolTimer's documentation).
struct TimerTraits {
    using Handle = PTP_TIMER;
    static Handle invalid() { return nullptr; }
    static void close(Handle timer) {
        ::SetThreadpoolTimer(timer, nullptr, 0, 0);
        ::WaitForThreadpoolTimerCallbacks(timer, TRUE);
        ::CloseThreadpoolTimer(timer);
    }
};
using UniqueTimer = win32::Unique<TimerTraits>;

}  // namespace

struct InterfaceWatch::Impl {
    Handler on_change;
    win32::UniqueWindow window;

    std::mutex reading;  // one read at a time, so that an older list never replaces a newer one
    std::mutex mutex;    // guards `latest`, the main thread's only lock here
    std::vector<net::Ipv4Interface> latest;
    std::atomic<bool> armed{false};   // a read is due
    std::atomic<bool> posted{false};  // a message is under way
    UniqueTimer timer;

    // Last, so that they are cancelled first, before anything they use goes.
    UniqueNotification interfaces, addresses, routes;

    // A notification thread: the first change arms the timer, and those
    // before it fires add nothing.
    void changed() noexcept {
        if (armed.exchange(true)) return;
        // A negative due time is relative, in units of 100 ns.
        ULARGE_INTEGER due{};
        due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(settle_ms) * 10'000);
        FILETIME due_time{due.LowPart, due.HighPart};
        ::SetThreadpoolTimer(timer.get(), &due_time, 0, 0);
    }

    // The pool's thread. `armed` is cleared before the read, so that a
    // change during it arms the timer again. The list is read outside
    // `mutex` and swapped in under it. A read that fails (memory) is
    // skipped: no exception may leave a callback of the system's.
    void read() noexcept {
        armed = false;
        const std::lock_guard serialized(reading);
        try {
            std::vector<net::Ipv4Interface> list = net::ipv4_interfaces();
            const std::lock_guard lock(mutex);
            latest.swap(list);
        } catch (const std::exception&) {
            return;
        }
        if (!posted.exchange(true) && !::PostMessageW(window.get(), changed_message, 0, 0)) posted = false;
    }

    // The main thread; a list it cannot copy (memory) is not delivered.
    void deliver() noexcept {
        posted = false;
        std::vector<net::Ipv4Interface> list;
        try {
            const std::lock_guard lock(mutex);
            list = latest;
        } catch (const std::exception&) {
            return;
        }
        on_change(list);
    }

    static void CALLBACK interface_changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
        static_cast<Impl*>(context)->changed();
    }
    static void CALLBACK address_changed(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
        static_cast<Impl*>(context)->changed();
    }
    // The row is optional (none comes with an initial notification); a
    // call without one is taken as a change.
    static void CALLBACK route_changed(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE) {
        if (row != nullptr && row->DestinationPrefix.PrefixLength != 0) return;
        static_cast<Impl*>(context)->changed();
    }
    static void CALLBACK timer_fired(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER) {
        static_cast<Impl*>(context)->read();
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        auto* impl = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == changed_message && impl != nullptr) {
            impl->deliver();
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
};

InterfaceWatch::InterfaceWatch(Handler on_change) : impl_(std::make_unique<Impl>()) {
    impl_->on_change = std::move(on_change);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Impl::procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = watch_class;
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
    impl_->window.reset(
        ::CreateWindowExW(0, watch_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, impl_.get()));
    if (!impl_->window) return;
    Impl* context = impl_.get();
    impl_->timer.reset(::CreateThreadpoolTimer(&Impl::timer_fired, context, nullptr));
    if (!impl_->timer) return;
    // No initial notification: the owner reads the list itself at start-up.
    // A registration the system refuses leaves that kind of change unseen.
    HANDLE handle = nullptr;
    if (::NotifyIpInterfaceChange(AF_INET, &Impl::interface_changed, context, FALSE, &handle) == NO_ERROR) {
        impl_->interfaces.reset(handle);
    }
    handle = nullptr;
    if (::NotifyUnicastIpAddressChange(AF_INET, &Impl::address_changed, context, FALSE, &handle) ==
        NO_ERROR) {
        impl_->addresses.reset(handle);
    }
    handle = nullptr;
    if (::NotifyRouteChange2(AF_INET, &Impl::route_changed, context, FALSE, &handle) == NO_ERROR) {
        impl_->routes.reset(handle);
    }
}

InterfaceWatch::~InterfaceWatch() = default;

}  // namespace quorvin::platform
