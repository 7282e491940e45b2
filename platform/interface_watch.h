// A watch on the PC's network: it tells the main thread when the IPv4
// interfaces, their addresses or the default routes change (Wi-Fi switched,
// DHCP renewed, cable pulled), with the list read afresh. It costs nothing
// while nothing changes: no polling, no timer.
//   Windows: NotifyIpInterfaceChange, NotifyUnicastIpAddressChange and
//   NotifyRouteChange2; the list is read on the system's notification
//   thread and posted to the main thread.
//   Linux: a netlink route socket watched by the Qt event loop; the list is
//   read on the main thread, as it is cheap there.
// Part of the desktop layer, since it calls back through the main thread's
// message loop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/net.h"

namespace quorvin::platform {

class InterfaceWatch {
public:
    using Handler = std::function<void(const std::vector<net::Ipv4Interface>&)>;

    // Main thread, once the Application exists. `on_change` runs on the main
    // thread, from its message loop or a modal one, within a moment of a
    // change; several changes close together may come as one call with the
    // newest list. It must not throw. When the system offers no watch,
    // nothing is ever called.
    explicit InterfaceWatch(Handler on_change);
    ~InterfaceWatch();
    InterfaceWatch(const InterfaceWatch&) = delete;
    InterfaceWatch& operator=(const InterfaceWatch&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvin::platform
