// The server under the soft limit on open descriptors that desktops commonly
// give a program (1024): it raises the limit itself when it starts, so more
// than a thousand slow connections do not keep a scan out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/server_fixture.h"

namespace quorvin::receiver {
namespace {

constexpr std::string_view scan_request = "GET /?vuq=true&linhadig=42 HTTP/1.1\r\n\r\n";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// The child's whole run: exits 0 when every check holds, else 1 with the
// failed check on stderr.
[[noreturn]] void scan_while_many_connections_are_open() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) fail("cannot read the descriptor limit");
    if (limit.rlim_max < 4'096) fail("the hard descriptor limit is too low for this test");
    limit.rlim_cur = 1'024;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("cannot lower the descriptor limit");

    HttpServer server;
    server.settings.OnCommandGet = [&](const RequestInfo& request, ResponseInfo& response) {
        if (scanned_code(request.params)) response.content_text = u"OK";
    };
    server.settings.ListenQueue = 2'048;
    MainThread main_thread(server.hand_off());
    server.set_active(true);
    main_thread.start();

    // Both ends of each connection are in this process: 2400 descriptors.
    constexpr int slow_count = 1'200;
    std::vector<platform::net::Socket> slow;
    slow.reserve(slow_count);
    for (int i = 0; i < slow_count; ++i) {
        slow.push_back(test_support::connect_to_loopback(server.port()));
        if (!slow.back().valid() || !slow.back().write_all("GET /?vuq=true&linha"))
            fail("cannot open a connection");
    }
    for (int i = 0; i < 20; ++i) {
        if (exchange(server.port(), scan_request) != scan_ok) fail("a scan was not answered");
    }
    slow.clear();
    server.set_active(false);
    main_thread.stop();
    std::_Exit(0);
}

TEST(DescriptorLimit, ScanIsAnsweredWhile1200SlowConnectionsAreOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(scan_while_many_connections_are_open(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvin::receiver
