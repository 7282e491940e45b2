// The network watch on Linux: a netlink route socket that the kernel tells
// of every change of a link, an IPv4 address or an IPv4 route (rtnetlink(7)),
// watched by the Qt event loop. Nothing is read while nothing changes. The
// first change starts a single-shot timer, and the socket is not watched
// until it fires: changes meanwhile cost nothing, and the list is read at
// most once per interval, however fast the network changes (a VPN pushing
// routes, a DHCP server renewing many addresses).
#include "platform/interface_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <exception>

namespace quorvin::platform {

namespace {

// The netlink socket, owned; invalid (-1) when the system refuses one.
class RouteSocket {
public:
    RouteSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
        if (fd_ < 0) return;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RouteSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    int fd() const { return fd_; }

    // Reads every message waiting. What they say is not needed: the list is
    // read afresh. ENOBUFS (messages lost while the queue was full) says the
    // same, that something changed.
    void drain() const {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
            if (got <= 0) return;
        }
    }

private:
    int fd_;
};

}  // namespace

struct InterfaceWatch::Impl {
    Handler on_change;
    RouteSocket socket;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer settle;

    // A change: the read waits for the timer, and the socket is left alone
    // until then, its messages queueing in the kernel (or lost there once
    // its queue is full, which says no more than they would).
    void changed() {
        notifier->setEnabled(false);
        settle.start();
    }

    // The timer. The messages are drained before the list is read, so that
    // a change after the drain is in this read or wakes the socket again.
    // A read that fails (memory) skips this delivery: nothing may leave a
    // slot of the event loop by a throw.
    void read() noexcept {
        socket.drain();
        notifier->setEnabled(true);
        std::vector<net::Ipv4Interface> list;
        try {
            list = net::ipv4_interfaces();
        } catch (const std::exception&) {
            return;
        }
        on_change(list);
    }
};

InterfaceWatch::InterfaceWatch(Handler on_change) : impl_(std::make_unique<Impl>()) {
    impl_->on_change = std::move(on_change);
    if (impl_->socket.fd() < 0) return;
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->socket.fd(), QSocketNotifier::Read);
    impl_->settle.setSingleShot(true);
    impl_->settle.setInterval(settle_ms);
    Impl* impl = impl_.get();
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [impl] { impl->changed(); });
    QObject::connect(&impl_->settle, &QTimer::timeout, [impl] { impl->read(); });
}

InterfaceWatch::~InterfaceWatch() = default;

}  // namespace quorvin::platform
