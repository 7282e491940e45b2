// Inputs the fuzz targets turned up, kept as cases so that what the reader
// makes of them stays as it is now.
#include <gtest/gtest.h>

#include "receiver/request.h"

namespace quorvin::receiver {
namespace {

// A request line that starts with a space has a space, so it is a request:
// its method is empty, which no handler matches, so the server answers it as
// a method that does not reach the handler. Read whole and byte by byte, it
// gives the same request.
TEST(FuzzRegressions, RequestLineStartingWithASpace) {
    const struct {
        const char* name;
        std::string bytes;
        Text target;
        std::string version;
    } cases[] = {
        {"space then target", " /?vuq=true&linhadig=7 HTTP/1.1\r\n\r\n", u"/?vuq=true&linhadig=7",
         "HTTP/1.1"},
        {"space, bare line feeds", " /?linhadig=7\nAccept: */*\n\n", u"/?linhadig=7", ""},
        {"two spaces", "  HTTP/1.1\r\n\r\n", u"", "HTTP/1.1"},
    };
    for (const auto& c : cases) {
        Request whole;
        ASSERT_EQ(read_request(c.bytes, whole), ReadStatus::complete) << c.name;
        EXPECT_EQ(whole.method, "") << c.name;
        EXPECT_EQ(whole.target, c.target) << c.name;
        EXPECT_EQ(whole.version, c.version) << c.name;

        Request piece;
        ReadStatus status = ReadStatus::partial;
        for (std::size_t size = 1; size <= c.bytes.size() && status == ReadStatus::partial; ++size) {
            status = read_request(std::string_view(c.bytes).substr(0, size), piece);
        }
        EXPECT_EQ(status, ReadStatus::complete) << c.name;
        EXPECT_EQ(piece.target, whole.target) << c.name;
    }
}

}  // namespace
}  // namespace quorvin::receiver
