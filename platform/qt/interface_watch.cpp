// The network watch on Linux: a netlink route socket that the kernel tells
// of every change of a link, an IPv4 address or an IPv4 route (rtnetlink(7)),
// watched by the Qt event loop. Nothing is read while nothing changes.
#include "platform/interface_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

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
};

InterfaceWatch::InterfaceWatch(Handler on_change) : impl_(std::make_unique<Impl>()) {
    impl_->on_change = std::move(on_change);
    if (impl_->socket.fd() < 0) return;
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->socket.fd(), QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [impl = impl_.get()] {
        impl->socket.drain();
        impl->on_change(net::ipv4_interfaces());
    });
}

InterfaceWatch::~InterfaceWatch() = default;

}  // namespace quorvin::platform
