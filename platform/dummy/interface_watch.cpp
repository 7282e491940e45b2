// The do-nothing desktop's network watch: no system tells it of changes; a
// test does, through dummy::change_network().
#include "platform/interface_watch.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/dummy/desktop.h"

namespace quorvin::platform {

struct InterfaceWatch::Impl {
    Handler on_change;
};

namespace {

// The watches alive now. Like the real ones, they are made, called and
// ended on the main thread only.
std::vector<const InterfaceWatch::Handler*>& watches() {
    static std::vector<const InterfaceWatch::Handler*> live;
    return live;
}

}  // namespace

InterfaceWatch::InterfaceWatch(Handler on_change) : impl_(std::make_unique<Impl>()) {
    impl_->on_change = std::move(on_change);
    watches().push_back(&impl_->on_change);
}

InterfaceWatch::~InterfaceWatch() {
    std::erase(watches(), &impl_->on_change);
}

namespace dummy {

bool change_network(const std::vector<net::Ipv4Interface>& interfaces) {
    // A copy: a handler may end its watch (the form closing).
    const std::vector<const InterfaceWatch::Handler*> live = watches();
    for (const InterfaceWatch::Handler* on_change : live) (*on_change)(interfaces);
    return !live.empty();
}

}  // namespace dummy

}  // namespace quorvin::platform
