// What makes a request a scan, and which code it carries.
#pragma once

#include <optional>
#include <vector>

#include "common/text.h"

namespace quorvin::receiver {

// The scanned code when the parameter list is a scan: at least two entries,
// the first exactly "vuq=true", the second beginning with "linhadig=". The
// code is the rest of the second entry and may be empty. Later entries do
// not matter.
std::optional<Text> scanned_code(const std::vector<Text>& params);

}  // namespace quorvin::receiver
