/*
 * Decides from a decoded parameter list whether a request carries a scan, and if so returns its
 * code. The first entry must be exactly vuq=true and the second must start with linhadig=, both
 * case-sensitive; later entries are ignored.
 */
#include "receiver/scan.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

TEST(Scan, WhichParameterListsAreScans) {
    const struct {
        const char* name;
        std::vector<Text> params;
        // An empty text is still a scan with an empty code; only nullopt means no scan.
        std::optional<Text> code;
    } cases[] = {
        {"scan", {u"vuq=true", u"linhadig=23790.50400"}, u"23790.50400"},
        {"empty code", {u"vuq=true", u"linhadig="}, u""},
        {"third entry ignored", {u"vuq=true", u"linhadig=1", u"x=2"}, u"1"},
        {"code keeps equals", {u"vuq=true", u"linhadig=a=b"}, u"a=b"},
        {"no parameters", {}, std::nullopt},
        {"one parameter", {u"vuq=true"}, std::nullopt},
        {"flag in capitals", {u"vuq=TRUE", u"linhadig=1"}, std::nullopt},
        {"flag with more", {u"vuq=true1", u"linhadig=1"}, std::nullopt},
        {"opposite order", {u"linhadig=1", u"vuq=true"}, std::nullopt},
        {"name too short", {u"vuq=true", u"linhadig"}, std::nullopt},
        {"name in capitals", {u"vuq=true", u"LINHADIG=1"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scanned_code(ParameterList(c.params)), c.code) << c.name;
}

}  // namespace
}  // namespace quorvin::receiver
