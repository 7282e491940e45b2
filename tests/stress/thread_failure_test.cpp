// The system refusing to create threads: the thread that accepted a
// connection cannot hand the accepting on to a new thread, so it stays the
// acceptor; it serves the connection it holds all the same, and the next
// ones after it, one at a time, until threads can be made again. No scan is
// lost, and none is left waiting.
//
// The refusal is real, not simulated: a child process starts the server,
// drops to an unprivileged user, and lowers its soft limit on processes
// (RLIMIT_NPROC) to zero, so that every pthread_create fails with EAGAIN.
// Root is exempt from that limit, hence the change of user; the hard limit
// stays high, so the child may raise the soft limit again afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/integration/server_fixture.h"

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

    if (!set_thread_limit(false)) fail("cannot raise the thread limit again");
    for (int i = 0; i < 20; ++i) {
        if (exchange(server.port(), scan_request) != scan_ok) fail("no answer after the limit was lifted");
    }
    server.set_active(false);
    main_thread.stop();
    std::_Exit(calls == 41 ? 0 : 1);
}

TEST(ThreadCreationFailure, AcceptorWithoutASuccessorStaysTheAcceptorAndServes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(serve_while_threads_are_refused(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvin::receiver
