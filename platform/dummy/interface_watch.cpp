// The do-nothing desktop's network watch: no system tells it of changes.
#include "platform/interface_watch.h"

namespace quorvin::platform {

struct InterfaceWatch::Impl {};

InterfaceWatch::InterfaceWatch(Handler) {}

InterfaceWatch::~InterfaceWatch() = default;

}  // namespace quorvin::platform
