// Silent peers by the thousand against the real server in a child process:
// once inside a pids cgroup that refuses it new threads, and once with no
// limit at all. Scans sent meanwhile must all be answered; how long they
// took, and what the server cost, are printed as figures, not asserted.
//
// The limit is real: the child joins a pids cgroup of its own (cgroup v2 at
// the root of /sys/fs/cgroup, or the v1 pids hierarchy) before it starts
// the server, so every thread beyond pids.max fails to start with EAGAIN.
// Where no such group can be made (no root, no pids controller), the test
// is skipped with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/stress/descriptor_limit.h"
#include "tests/support/server_fixture.h"

namespace quorvin::receiver {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view scan_request = "GET /?vuq=true&linhadig=42 HTTP/1.1\r\n\r\n";

// ThreadSanitizer and AddressSanitizer give every thread memory of their
// own, and cannot hold eight thousand threads.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif
#else
constexpr bool under_sanitizer = false;
#endif

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

std::string read_text(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A pids cgroup made for the test and removed at the end (once its
// processes have ended). `reason` says why none could be made.
class PidsGroup {
public:
    explicit PidsGroup(int max) {
        const std::string name = "vuq-stress-" + std::to_string(::getpid());
        std::error_code ignored;
        // cgroup v2: the root has the pids controller, and a child group gets
        // it once the root hands it down.
        if (read_text("/sys/fs/cgroup/cgroup.controllers").find("pids") != std::string::npos) {
            write_text("/sys/fs/cgroup/cgroup.subtree_control", "+pids");
            if (make("/sys/fs/cgroup/" + name, max)) return;
        }
        if (fs::exists("/sys/fs/cgroup/pids/cgroup.procs") && make("/sys/fs/cgroup/pids/" + name, max))
            return;
        reason =
            "no pids cgroup can be made here (needs root and cgroup v2 with the pids controller at "
            "/sys/fs/cgroup, or the v1 pids hierarchy)";
    }
    ~PidsGroup() {
        if (path_.empty()) return;
        // The group can be removed only once empty: its one process is being
        // reaped, which the kernel may report a moment late.
        for (int i = 0; i < 100 && ::rmdir(path_.c_str()) != 0; ++i)
            std::this_thread::sleep_for(milliseconds(20));
    }
    PidsGroup(const PidsGroup&) = delete;
    PidsGroup& operator=(const PidsGroup&) = delete;

    bool made() const { return !path_.empty(); }
    // Moves the calling process, all its threads, into the group.
    bool join() const { return write_text(path_ / "cgroup.procs", std::to_string(::getpid())); }
    // How many times the group refused a new task ("max N" in pids.events).
    long refusals() const {
        const std::string events = read_text(path_ / "pids.events");
        const std::size_t at = events.find("max ");
        return at == std::string::npos ? -1 : std::atol(events.c_str() + at + 4);
    }

    std::string reason;

private:
    bool make(const fs::path& path, int max) {
        std::error_code error;
        if (!fs::create_directory(path, error)) return false;
        if (!write_text(path / "pids.max", std::to_string(max))) {
            fs::remove(path, error);
            return false;
        }
        path_ = path;
        return true;
    }
    fs::path path_;
};

// The server in a child process, with a thread standing in for the main
// thread. The child runs `before_start` first (joining a group), tells its
// port through a pipe, and stops when the parent closes the other pipe.
class ServerProcess {
public:
    template <class BeforeStart>
    ServerProcess(int listen_queue, BeforeStart before_start) {
        int port_pipe[2], stop_pipe[2];
        if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(port_pipe[0]);
            ::close(stop_pipe[1]);
            run_child(before_start(), listen_queue, port_pipe[1], stop_pipe[0]);
        }
        ::close(port_pipe[1]);
        ::close(stop_pipe[0]);
        stop_ = stop_pipe[1];
        std::uint16_t port = 0;
        pollfd ready{port_pipe[0], POLLIN, 0};
        if (::poll(&ready, 1, 20'000) == 1 && ::read(port_pipe[0], &port, sizeof port) == sizeof port)
            port_ = port;
        ::close(port_pipe[0]);
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

    // Stops the server; true when it stopped cleanly within 20 s.
    bool stop() {
        if (pid_ <= 0) return false;
        ::close(stop_);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 400 && (ended = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
            std::this_thread::sleep_for(milliseconds(50));
        }
        if (ended == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
        return ended == -1 ? false : ended != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // How many descriptors the child has open.
    long open_descriptors() const {
        std::error_code error;
        long count = 0;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", error), end;
             !error && it != end; it.increment(error)) {
            ++count;
        }
        return count;
    }

    // The ids of the child's threads.
    std::vector<long> thread_ids() const {
        std::vector<long> ids;
        std::error_code error;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/task", error), end;
             !error && it != end; it.increment(error)) {
            ids.push_back(std::atol(it->path().filename().c_str()));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // A field of the child's /proc status ("Threads", "VmRSS"), as a number.
    long status_field(const std::string& name) const {
        std::istringstream status(read_text("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
        }
        return -1;
    }

private:
    [[noreturn]] static void run_child(bool ready, int listen_queue, int port_pipe, int stop_pipe) {
        if (!ready) std::_Exit(2);
        {
            HttpServer server;
            server.settings.ListenQueue = listen_queue;
            server.settings.OnCommandGet = [](const RequestInfo& request, ResponseInfo& response) {
                if (scanned_code(request.params)) response.content_text = u"OK";
            };
            MainThread main_thread(server.hand_off());
            server.set_active(true);
            main_thread.start();
            const std::uint16_t port = server.port();
            if (::write(port_pipe, &port, sizeof port) != sizeof port) std::_Exit(3);
            char byte;
            while (::read(stop_pipe, &byte, 1) > 0) {
            }
            server.set_active(false);
            main_thread.stop();
        }
        std::_Exit(0);
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    std::uint16_t port_ = 0;
};

// Connections to the server that send nothing, opened without waiting for
// the handshake (the kernel's queue may be full), and reopened as the
// server closes them when `hold` runs. They are first opened a few at a
// time: a handshake that the kernel finished with a SYN cookie while the
// listen queue was full never reaches the server, since a peer that sends
// nothing sends no later segment to complete it. `pause` comes after every
// eight.
class SilentPeers {
public:
    SilentPeers(std::uint16_t port, int count, milliseconds pause = milliseconds(1))
        : port_(port), peers_(static_cast<std::size_t>(count)) {
        for (std::size_t i = 0; i < peers_.size(); ++i) {
            peers_[i] = open();
            if (i % 8 == 7) std::this_thread::sleep_for(pause);
        }
    }

    // Keeps the peers open until `until`: each one the server ends is
    // counted and opened again.
    void hold(Clock::time_point until) {
        std::vector<pollfd> waiting(peers_.size());
        while (Clock::now() < until) {
            for (std::size_t i = 0; i < peers_.size(); ++i) {
                waiting[i] = {static_cast<int>(peers_[i].handle()), POLLIN, 0};
            }
            if (::poll(waiting.data(), waiting.size(), 10) <= 0) continue;
            for (std::size_t i = 0; i < peers_.size(); ++i) {
                if (waiting[i].revents == 0) continue;
                char byte;
                const ssize_t count = ::recv(waiting[i].fd, &byte, 1, MSG_DONTWAIT);
                if (count < 0 && errno == EAGAIN) continue;
                if (count > 0) ++answered;
                ++ended;
                peers_[i] = open();
            }
        }
    }

    void close_all() { peers_.clear(); }

    long ended = 0;     // peers the server closed (or refused)
    long answered = 0;  // peers that got any byte back, which a silent one must not

private:
    platform::net::Socket open() const {
        platform::net::Socket socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        ::connect(static_cast<int>(socket.handle()), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address);
        return socket;
    }

    std::uint16_t port_;
    std::vector<platform::net::Socket> peers_;
};

// Scans sent one every `interval` for `duration`, each on a new connection
// and a thread of its own, each given up after 20 s.
struct ScanRun {
    std::vector<double> latencies_ms;  // of the scans answered OK
    int lost = 0;

    double percentile(double p) const {
        if (latencies_ms.empty()) return 0;
        std::vector<double> sorted = latencies_ms;
        std::sort(sorted.begin(), sorted.end());
        const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[at];
    }
};

ScanRun send_scans(std::uint16_t port, milliseconds interval, milliseconds duration) {
    ScanRun run;
    std::mutex mutex;
    std::vector<std::thread> scans;
    const auto start = Clock::now();
    for (auto at = start; at < start + duration; at += interval) {
        std::this_thread::sleep_until(at);
        scans.emplace_back([&] {
            const auto sent = Clock::now();
            const std::string answer = exchange(port, scan_request);
            const std::chrono::duration<double, std::milli> took = Clock::now() - sent;
            std::lock_guard lock(mutex);
            if (answer == scan_ok && took < std::chrono::seconds(20)) {
                run.latencies_ms.push_back(took.count());
            } else {
                ++run.lost;
            }
        });
    }
    for (std::thread& scan : scans) scan.join();
    return run;
}

TEST(TaskLimit, SilentPeersHeldAgainstAPidsLimitDoNotStarveScans) {
    stress::raise_descriptor_limit();
    PidsGroup group(200);
    if (!group.made()) GTEST_SKIP() << group.reason;
    // The program's own listen queue: the scans compete with the peers for
    // its 15 places.
    ServerProcess server(15, [&] { return group.join(); });
    ASSERT_NE(server.port(), 0) << "the server did not start inside the group";

    constexpr int peer_count = 1'000;
    constexpr auto duration = std::chrono::seconds(20);
    SilentPeers peers(server.port(), peer_count);
    std::thread holder([&] { peers.hold(Clock::now() + duration); });
    const ScanRun scans = send_scans(server.port(), milliseconds(250), duration);
    holder.join();
    const long refusals = group.refusals();
    peers.close_all();

    std::printf(
        "pids.max 200, %d silent peers held for 20 s: %zu scans answered, %d lost; p50 %.1f ms, "
        "p99 %.1f ms, max %.1f ms; %ld peers closed by the server, %ld threads refused\n",
        peer_count, scans.latencies_ms.size(), scans.lost, scans.percentile(0.5), scans.percentile(0.99),
        scans.percentile(1.0), peers.ended, refusals);
    EXPECT_EQ(scans.lost, 0);
    EXPECT_EQ(peers.answered, 0) << "a peer that sent nothing got an answer";
    EXPECT_GT(refusals, 0) << "the group never refused a thread: the limit was not reached";
    EXPECT_TRUE(server.stop()) << "the server did not stop cleanly";
}

// At a descriptor limit that cannot be raised (soft equal to hard), the
// server leaves its reserve free however many peers come: the rest wait in
// the listen queue, and a scan that comes while the silent peers hold every
// descriptor is answered, the peer silent longest giving way to it; so are
// scans once the peers have gone.
// The backlog of the socket listening on `port`, as ss(8) reports it (a
// listener's Send-Q column), or -1.
long listen_queue_length(std::uint16_t port) {
    const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    FILE* const pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char state[32];
    long queued = 0;
    long backlog = -1;
    if (std::fscanf(pipe, "%31s %ld %ld", state, &queued, &backlog) != 3) backlog = -1;
    ::pclose(pipe);
    return backlog;
}

// Silent peers hold every descriptor the server may take: it takes none of
// its reserve, a scan is still answered, and meanwhile the listen queue is
// the longest the system allows (in the settings' short one, the peers
// that give way and come back take the places, and a scan the kernel
// drops waits for its sender's next SYN), until descriptors are free again.
TEST(DescriptorLimit, ServerKeepsItsReserveFreeAtAHardLimit) {
    stress::raise_descriptor_limit();
    constexpr long limit = 256;
    constexpr int peer_count = 300;
    ServerProcess server(15, [] {
        const rlimit lowered{limit, limit};
        return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    });
    ASSERT_NE(server.port(), 0);
    const HttpServer::Settings defaults;
    // Slowly enough for a server built with a sanitizer to take them.
    std::optional<SilentPeers> peers(std::in_place, server.port(), peer_count, milliseconds(10));
    // Until the server has taken all it may, or 20 s.
    long most = 0;
    for (int i = 0; i < 400; ++i) {
        most = std::max(most, server.open_descriptors());
        if (most >= limit - defaults.descriptor_reserve) break;
        std::this_thread::sleep_for(milliseconds(50));
    }
    // A while longer, to see that it takes no more.
    for (int i = 0; i < 20; ++i) {
        most = std::max(most, server.open_descriptors());
        std::this_thread::sleep_for(milliseconds(50));
    }
    const long queue_during = listen_queue_length(server.port());
    const std::string during = exchange(server.port(), scan_request);
    peers.reset();
    const std::string after = exchange(server.port(), scan_request);
    // The queue is fitted as the next connection is waited for.
    long queue_after = -1;
    for (int i = 0; i < 40 && (queue_after = listen_queue_length(server.port())) != 15; ++i) {
        static_cast<void>(exchange(server.port(), scan_request));
        std::this_thread::sleep_for(milliseconds(50));
    }
    std::printf(
        "descriptor limit %ld, %d silent peers: at most %ld descriptors open; listen queue %ld, then %ld\n",
        limit, peer_count, most, queue_during, queue_after);
    EXPECT_GT(queue_during, 15) << "the listen queue stayed short while no descriptor was left";
    EXPECT_EQ(queue_after, 15) << "the listen queue stayed long once descriptors were free";
    EXPECT_LE(most, limit - defaults.descriptor_reserve) << "the server took descriptors of the reserve";
    EXPECT_GE(most, limit - defaults.descriptor_reserve - 2) << "the server left more free than its reserve";
    EXPECT_EQ(during, scan_ok) << "a scan waited behind silent peers";
    EXPECT_EQ(after, scan_ok);
    EXPECT_TRUE(server.stop());
}

// Scans one at a time, as a phone sends them, are served by the threads
// already waiting in accept, each going back there once it has answered:
// none is started or ended for them.
TEST(NoTaskLimit, ScansOneAtATimeStartNoThread) {
    ServerProcess server(15, [] { return true; });
    ASSERT_NE(server.port(), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(exchange(server.port(), scan_request), scan_ok);
    const std::vector<long> before = server.thread_ids();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(exchange(server.port(), scan_request), scan_ok);
    EXPECT_EQ(server.thread_ids(), before) << "threads were started or ended for scans one at a time";
    EXPECT_TRUE(server.stop());
}

// Without a limit every silent peer gets a thread of its own, while at
// least half the threads that wait in accept at rest still wait there, and
// the threads beyond those at rest end as soon as the peers go.
TEST(NoTaskLimit, EightThousandSilentPeersEachHoldAThreadUntilTheyLeave) {
    if (under_sanitizer) GTEST_SKIP() << "eight thousand threads are more than a sanitizer can hold";
    stress::raise_descriptor_limit();
    constexpr int peer_count = 8'000;
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2 * peer_count + 100) {
        GTEST_SKIP() << "the descriptor limit is too low for " << peer_count << " connections at both ends";
    }
    // Room in the accept queue for the peers to come at once, rather than
    // through the kernel's handshake retransmissions.
    ServerProcess server(8'192, [] { return true; });
    ASSERT_NE(server.port(), 0);
    const long idle_threads = server.status_field("Threads");
    const long held = idle_threads + peer_count - HttpServer::Settings{}.accepting_threads / 2;

    std::optional<SilentPeers> peers(std::in_place, server.port(), peer_count);
    // Until every peer has its thread, or 30 s.
    long threads = 0;
    for (int i = 0; i < 600 && (threads = server.status_field("Threads")) < held; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    const long rss_kib = server.status_field("VmRSS");
    const auto left = Clock::now();
    peers.reset();
    long remaining = 0;
    for (int i = 0; i < 4'000 && (remaining = server.status_field("Threads")) > idle_threads; ++i) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    const std::chrono::duration<double, std::milli> released = Clock::now() - left;

    std::printf(
        "no limit, %d silent peers at once: %ld threads (%ld idle), %.0f MB resident; back to %ld "
        "threads %.0f ms after the peers left\n",
        peer_count, threads, idle_threads, static_cast<double>(rss_kib) / 1024, remaining, released.count());
    EXPECT_GE(threads, held) << "not every silent peer got a thread, or too few were left to accept";
    EXPECT_LE(remaining, idle_threads) << "threads still held after the peers left";
    EXPECT_EQ(exchange(server.port(), scan_request), scan_ok);
    EXPECT_TRUE(server.stop());
}

}  // namespace
}  // namespace quorvin::receiver
