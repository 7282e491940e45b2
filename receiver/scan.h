// What makes a request a scan, and which code it carries.
#pragma once

#include <optional>

#include "common/text.h"
#include "receiver/parameters.h"

namespace quorvin::receiver {

// The scanned code when the parameter list is a scan: at least two entries,
// the first exactly "vuq=true", the second beginning with "linhadig=". The
// code is the rest of the second entry and may be empty. Later entries do
// not matter.
std::optional<Text> scanned_code(const ParameterList& params);

}  // namespace quorvin::receiver
