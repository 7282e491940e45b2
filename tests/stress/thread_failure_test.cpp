// The system refusing to create threads: the thread that accepted a
// connection cannot hand the accepting on to a new thread, so it stays the
// acceptor, and the connection waits in the server's waiting room, whose one
// thread serves each as its request comes. No scan is lost, none is left
// waiting, and a silent connection is held there as a thread would hold it,
// not closed at once.
//
// The refusal is real, not simulated: a child process starts the server,
// drops to an unprivileged user, and lowers its soft limit on processes
// (RLIMIT_NPROC) to zero, so that every pthread_create fails with EAGAIN.
// Root is exempt from that limit, hence the change of user; the hard limit
// stays high, so the child may raise the soft limit again afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/server_fixture.h"

namespace quorvin::receiver {
namespace {

constexpr std::string_view scan_request = "GET /?vuq=true&linhadig=42 HTTP/1.1\r\n\r\n";
constexpr uid_t unprivileged_user = 65534;  // "nobody"

// Sets the soft limit on processes to zero (`lowered`) or to the hard limit.
bool set_thread_limit(bool lowered) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
    limit.rlim_cur = lowered ? 0 : limit.rlim_max;
    return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// Whether this process can still start a thread.
bool can_start_thread() {
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// The child's whole run; exits 0 when every check holds, else 1 with the
// failed check on stderr.
[[noreturn]] void serve_while_threads_are_refused() {
    HttpServer server;
    std::atomic<int> calls{0};
    server.settings.OnCommandGet = [&](const RequestInfo& request, ResponseInfo& response) {
        ++calls;
        if (scanned_code(request.params)) response.content_text = u"OK";
    };
    MainThread main_thread(server.hand_off());
    server.set_active(true);
    main_thread.start();

    if (exchange(server.port(), scan_request) != scan_ok) fail("no answer before the limit");

    if (::getuid() == 0 && (::setgid(unprivileged_user) != 0 || ::setuid(unprivileged_user) != 0)) {
        fail("cannot drop to an unprivileged user");
    }
    if (!set_thread_limit(true)) fail("cannot lower the thread limit");
    if (can_start_thread()) fail("threads can still be started: the limit does not hold here");

    for (int i = 0; i < 20; ++i) {
        if (exchange(server.port(), scan_request) != scan_ok) fail("no answer while threads were refused");
    }
    if (calls != 21) fail("the handler did not run once for each scan while threads were refused");

    // Silent connections wait in the room, well past the few milliseconds
    // that would close them if a thread had to sit on each, while scans
    // are still served beside them.
    std::vector<platform::net::Socket> silent;
    for (int i = 0; i < 30; ++i) silent.push_back(test_support::connect_to_loopback(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (exchange(server.port(), scan_request) != scan_ok) fail("no answer beside silent connections");
    for (const platform::net::Socket& socket : silent) {
        pollfd ended{static_cast<int>(socket.handle()), POLLIN, 0};
        if (::poll(&ended, 1, 0) != 0) fail("a silent connection was closed while threads were refused");
    }
    if (calls != 22) fail("the handler did not run for the scan beside silent connections");

    // Run by foreign_senders.py, in a network namespace: senders from
    // another network get their 403 from the room at once, also one that
    // sends nothing, and a scan from the server's own subnet is served.
    const bool senders = std::getenv("VUQ_FOREIGN_SENDERS") != nullptr;
    if (senders) {
        std::printf("port %u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        char line[64] = {};
        if (std::fgets(line, sizeof line, stdin) == nullptr || std::string_view(line) != "senders done\n") {
            fail("the senders did not say they were done");
        }
        if (calls != 23) fail("the handler did not run once for the scan from the server's own subnet");
    }

    if (!set_thread_limit(false)) fail("cannot raise the thread limit again");
    for (int i = 0; i < 20; ++i) {
        if (exchange(server.port(), scan_request) != scan_ok) fail("no answer after the limit was lifted");
    }
    // Stopping closes what still waits in the room.
    server.set_active(false);
    for (const platform::net::Socket& socket : silent) {
        pollfd ended{static_cast<int>(socket.handle()), POLLIN, 0};
        if (::poll(&ended, 1, 1'000) != 1) fail("a waiting connection was left open by the stop");
    }
    main_thread.stop();
    std::_Exit(calls == (senders ? 43 : 42) ? 0 : 1);
}

TEST(ThreadCreationFailure, ConnectionsRefusedAThreadWaitInTheRoomAndAreServed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(serve_while_threads_are_refused(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvin::receiver
