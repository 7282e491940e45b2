/*
 * Takes a scanned code from the parameters by position: swapped entries give none.
 */
#include "receiver/scan.h"

namespace quorvin::receiver {

std::optional<Text> scanned_code(const ParameterList& params) {
    constexpr std::u16string_view flag = u"vuq=true";
    constexpr std::u16string_view code_name = u"linhadig=";
    // The size test guards both index reads.
    if (params.size() < 2 || params[0] != flag) return std::nullopt;
    if (!params[1].starts_with(code_name)) return std::nullopt;
    return Text(params[1].substr(code_name.size()));
}

}  // namespace quorvin::receiver
