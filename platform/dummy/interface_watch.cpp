// The do-nothing desktop's network watch: no system tells it of changes; a
// test delivers them (desktop.h).
#include "platform/interface_watch.h"

#include "platform/dummy/desktop.h"

namespace quorvin::platform {

namespace {

// The watch alive now, if any: the one TForm1 made.
InterfaceWatch::Handler* current = nullptr;

}  // namespace

struct InterfaceWatch::Impl {
    Handler on_change;
};

InterfaceWatch::InterfaceWatch(Handler on_change) : impl_(std::make_unique<Impl>()) {
    impl_->on_change = std::move(on_change);
    current = &impl_->on_change;
}

InterfaceWatch::~InterfaceWatch() {
    if (current == &impl_->on_change) current = nullptr;
}

namespace dummy {

bool deliver_network_change(const std::vector<net::Ipv4Interface>& interfaces) {
    if (current == nullptr) return false;
    (*current)(interfaces);
    return true;
}

}  // namespace dummy

}  // namespace quorvin::platform
