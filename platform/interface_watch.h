// A watch on the PC's network: it tells the main thread when the IPv4
// interfaces, their addresses or the default routes change (Wi-Fi switched,
// DHCP renewed, cable pulled), with the list read afresh. It costs nothing
// while nothing changes: no polling. The first change of a quiet network
// arms a single-shot timer of settle_ms, and the list is read when it fires;
// changes meanwhile add nothing. So the list is read at most once per
// settle_ms, however fast the system reports changes.
//   Windows: NotifyIpInterfaceChange, NotifyUnicastIpAddressChange and
//   NotifyRouteChange2 (default routes only); the list is read on a thread
//   pool's timer and posted to the main thread.
//   Linux: a netlink route socket watched by the Qt event loop, and a
//   QTimer; the list is read on the main thread, as it is cheap there.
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

    // How long the first change waits for those that follow it.
    static constexpr int settle_ms = 250;

    // Main thread, once the Application exists. `on_change` runs on the main
    // thread, from its message loop or a modal one, about settle_ms after a
    // change, with the newest list; the changes within that time come as
    // one call. It must not throw. A list that cannot be read (memory) is
    // not delivered. When the system offers no watch, nothing is ever
    // called.
    explicit InterfaceWatch(Handler on_change);
    ~InterfaceWatch();
    InterfaceWatch(const InterfaceWatch&) = delete;
    InterfaceWatch& operator=(const InterfaceWatch&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvin::platform
