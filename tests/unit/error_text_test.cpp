/*
 * Checks the wording of error messages: the closing dot, the layout of an exception report, and
 * the filling of %s slots.
 */
#include "app/error_text.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

// The last character's code decides: ) and ! come before the dot (0x2E) and get none, while /
// (0x2F), digits and letters come after it and do. An empty message stays empty.
TEST(ErrorText, StandardBoxAppendsDotAfterCharactersAboveIt) {
    const struct {
        Text message;
        Text shown;
    } cases[] = {
        {u"List index out of bounds (0)", u"List index out of bounds (0)"},
        {u"Stream write error", u"Stream write error."},
        {u"done.", u"done."},
        {u"wow!", u"wow!"},
        {u"path/", u"path/."},
        {u"version 2", u"version 2."},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(standard_error_text(c.message), c.shown) << to_utf8(c.message);
}

// The address is padded to eight upper-case hex digits, so 0x2A becomes 0000002A. The message
// follows the same dot rule, and an empty one still leaves its line end.
TEST(ErrorText, ApplicationErrorText) {
    EXPECT_EQ(application_error_text("BindError", u"vuq.exe", 0x2A,
                                     u"Could not bind socket. Address and port are already in use."),
              u"Exception BindError in module vuq.exe at 0000002A.\r\n"
              u"Could not bind socket. Address and port are already in use.\r\n");
    EXPECT_EQ(application_error_text("SocketError", u"vuq", 0xABCDEF12, u"no dot"),
              u"Exception SocketError in module vuq at ABCDEF12.\r\nno dot.\r\n");
    EXPECT_EQ(application_error_text("E", u"vuq", 0, u""), u"Exception E in module vuq at 00000000.\r\n\r\n");
}

TEST(ErrorText, FormatMessageFillsSlotsInOrder) {
    EXPECT_EQ(format_message(u"Cannot open file \"%s\". %s", {u"C:\\a\\vuq.ini", u"Access denied"}),
              u"Cannot open file \"C:\\a\\vuq.ini\". Access denied");
    // A % not followed by s is plain text, and a slot without an argument stays as it is.
    EXPECT_EQ(format_message(u"100% %s %s", {u"x"}), u"100% x %s");
}

}  // namespace
}  // namespace quorvin
