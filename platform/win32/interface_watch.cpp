// The network watch on Windows. The IP Helper's change notifications
// (interfaces, unicast addresses, routes) call back on a thread of the
// system's; there the list is read, since GetAdaptersAddresses may take a
// while, and a message posted to a message-only window of the main thread
// hands it over. Calls for one registration come one at a time, but those
// of the three may overlap, so the reads are serialized.
#include "platform/interface_watch.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <atomic>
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

}  // namespace

struct InterfaceWatch::Impl {
    Handler on_change;
    win32::UniqueWindow window;

    std::mutex mutex;  // guards `latest` and serializes the reads
    std::vector<net::Ipv4Interface> latest;
    std::atomic<bool> posted{false};

    // Last, so that they are cancelled first, before anything they use goes.
    UniqueNotification interfaces, addresses, routes;

    // A notification thread: reads the list and hands it to the main thread,
    // with at most one message under way.
    void changed() noexcept {
        {
            const std::lock_guard lock(mutex);
            latest = net::ipv4_interfaces();
        }
        if (!posted.exchange(true) && !::PostMessageW(window.get(), changed_message, 0, 0)) posted = false;
    }

    // The main thread.
    void deliver() {
        posted = false;
        std::vector<net::Ipv4Interface> list;
        {
            const std::lock_guard lock(mutex);
            list = latest;
        }
        on_change(list);
    }

    static void CALLBACK interface_changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
        static_cast<Impl*>(context)->changed();
    }
    static void CALLBACK address_changed(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
        static_cast<Impl*>(context)->changed();
    }
    static void CALLBACK route_changed(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {
        static_cast<Impl*>(context)->changed();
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
    // No initial notification: the owner reads the list itself at start-up.
    // A registration the system refuses leaves that kind of change unseen.
    Impl* context = impl_.get();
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
