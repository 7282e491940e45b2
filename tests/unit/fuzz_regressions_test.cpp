// Inputs the fuzz targets turned up, kept as cases so that what the reader
// makes of them stays as it is now.
#include <gtest/gtest.h>

#include "receiver/request.h"

namespace quorvin::receiver {
namespace {

// A request line that starts with a space has a space, so it is a request,
// but not one of three parts at single spaces: it is refused with 400, read
// whole and at every prefix alike.
TEST(FuzzRegressions, RequestLineStartingWithASpace) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"space then target", " /?vuq=true&linhadig=7 HTTP/1.1\r\n\r\n"},
        {"space, bare line feeds", " /?linhadig=7\nAccept: */*\n\n"},
        {"two spaces", "  HTTP/1.1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        Request whole;
        EXPECT_EQ(read_request(c.bytes, whole), ReadStatus::bad_request) << c.name;

        Request piece;
        ReadStatus status = ReadStatus::partial;
        for (std::size_t size = 1; size <= c.bytes.size() && status == ReadStatus::partial; ++size) {
            status = read_request(std::string_view(c.bytes).substr(0, size), piece);
        }
        EXPECT_EQ(status, ReadStatus::bad_request) << c.name;
    }
}

}  // namespace
}  // namespace quorvin::receiver
