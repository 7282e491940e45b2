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

    // The room closes a peer that stays silent for the idle time, as a
    // thread does.
    for (const platform::net::Socket& socket : silent) {
        pollfd ended{static_cast<int>(socket.handle()), POLLIN, 0};
        if (::poll(&ended, 1, 15'000) != 1) fail("the room held a silent peer past the idle time");
    }
    silent.clear();
    for (int i = 0; i < 5; ++i) silent.push_back(test_support::connect_to_loopback(server.port()));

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

// Whether the peer has ended `socket` (it reads the end, or a reset), within
// `timeout_ms`.
bool ended(const platform::net::Socket& socket, int timeout_ms) {
    pollfd waiting{static_cast<int>(socket.handle()), POLLIN, 0};
    return ::poll(&waiting, 1, timeout_ms) == 1;
}

// With few descriptors, and threads refused (`room`), every connection goes
// through the room. Its connections give their descriptors back as they end, so
// ten times more scans than there are descriptors are all served; when the
// descriptors are all held by silent peers, the one silent longest gives
// way to each new connection once past its second of grace, the oldest
// first. With threads, each connection on a thread of its own, the same
// holds.
[[noreturn]] void descriptors_come_back_and_the_silent_give_way(bool room) {
    constexpr int slots = 24;
    HttpServer server;
    server.settings.accepting_threads = 1;
    // Longer than the test waits for an answer: a scan is never answered
    // because the silent peers' time ran out.
    server.settings.limits.idle_timeout_ms = 30'000;
    server.settings.limits.request_timeout_ms = 30'000;
    // The test's own ends of the connections count against the same limit:
    // the reserve leaves room for them.
    server.settings.descriptor_reserve = 200;
    server.settings.OnCommandGet = [](const RequestInfo& request, ResponseInfo& response) {
        if (scanned_code(request.params)) response.content_text = u"OK";
    };
    const auto limit = platform::net::descriptor_limit();
    if (!limit) fail("cannot read the descriptor limit");
    // The listening socket is opened before the server counts what is open.
    rlimit lowered{};
    lowered.rlim_cur = lowered.rlim_max = limit->open + 1 + 200 + slots;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) fail("cannot lower the descriptor limit");
    MainThread main_thread(server.hand_off());
    server.set_active(true);
    main_thread.start();
    if (room) {
        if (::getuid() == 0 && (::setgid(unprivileged_user) != 0 || ::setuid(unprivileged_user) != 0)) {
            fail("cannot drop to an unprivileged user");
        }
        if (!set_thread_limit(true)) fail("cannot lower the thread limit");
        if (can_start_thread()) fail("threads can still be started: the limit does not hold here");
    }

    // A peer that trickles its request, and one that holds its drain open,
    // cost the room only their own time: the scans beside them are all
    // answered while both are still open.
    platform::net::Socket trickler = test_support::connect_to_loopback(server.port());
    platform::net::Socket drain_holder = test_support::connect_to_loopback(server.port());
    if (!trickler.write_all("GET /?vuq=true&linhadig=") || !drain_holder.write_all(scan_request)) {
        fail("cannot send to the room");
    }
    if (wait_for_end(drain_holder, 2'000).bytes != scan_ok) fail("the drain holder was not answered");
    for (int i = 0; i < 10 * slots; ++i) {
        if (!trickler.write_all("1") || !drain_holder.write_all("x")) fail("the room closed a trickler");
        if (exchange(server.port(), scan_request) != scan_ok)
            fail("a scan through the room was not answered");
    }
    // The drain holder has read its answer's end already; a connection the
    // server has closed answers what it sends with a reset.
    pollfd reset{static_cast<int>(drain_holder.handle()), 0, 0};
    const bool held = !ended(trickler, 0) && ::poll(&reset, 1, 0) == 0;
    if (!held) fail("the scans waited for a trickler or a drain holder to end");
    trickler = platform::net::Socket{};
    drain_holder = platform::net::Socket{};

    // One slot is the acceptor's; the rest, and a few more that wait in the
    // listen queue, are taken by silent peers.
    std::vector<platform::net::Socket> silent;
    for (int i = 0; i < slots + 4; ++i) {
        silent.push_back(test_support::connect_to_loopback(server.port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
    if (exchange(server.port(), scan_request) != scan_ok) fail("a scan waited behind silent peers");
    std::size_t gave_way = 0;
    while (gave_way < silent.size() && ended(silent[gave_way], 0)) ++gave_way;
    if (gave_way == 0) fail("no silent peer gave way to the scan");
    if (gave_way == silent.size()) fail("the scan waited until the silent peers' idle time was up");
    for (std::size_t i = gave_way; i < silent.size(); ++i) {
        if (ended(silent[i], 0)) fail("a silent peer gave way before an older one");
    }
    std::printf("%zu of %zu silent peers gave way\n", gave_way, silent.size());
    silent.clear();
    if (exchange(server.port(), scan_request) != scan_ok) fail("no answer once the silent peers had gone");
    server.set_active(false);
    main_thread.stop();
    std::_Exit(0);
}

TEST(ThreadCreationFailure, TheRoomGivesDescriptorsBackAndTheSilentLongestGivesWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(descriptors_come_back_and_the_silent_give_way(true), ::testing::ExitedWithCode(0), "");
}

TEST(DescriptorSlots, ConnectionsOnThreadsGiveDescriptorsBackAndTheSilentLongestGivesWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(descriptors_come_back_and_the_silent_give_way(false), ::testing::ExitedWithCode(0), "");
}

TEST(ThreadCreationFailure, ConnectionsRefusedAThreadWaitInTheRoomAndAreServed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(serve_while_threads_are_refused(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvin::receiver
