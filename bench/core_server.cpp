// The scan server without the desktop, for the benchmark: the same
// HttpServer, hand-off and scan check as vuq, with a plain thread standing in
// for the main thread and no window to update. Comparing it with vuq in the
// same run separates what the receiver costs from what the desktop costs.
//
//   vuq_core_server [PORT]     (default 8097; ends on SIGINT or SIGTERM)
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "receiver/http_server.h"
#include "receiver/scan.h"

using namespace quorvin;
using namespace quorvin::receiver;

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 8097;

    // Only the waiting thread below takes the ending signals.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    HttpServer server;
    server.settings.DefaultPort = static_cast<std::uint16_t>(port);
    server.settings.OnCommandGet = [](const RequestInfo& request, ResponseInfo& response) {
        if (scanned_code(request.params)) response.content_text = u"OK";
    };

    // The stand-in main thread: runs the hand-off's work on each wake-up.
    std::mutex mutex;
    std::condition_variable woken;
    bool wake = false, stopping = false;
    server.hand_off().set_wake([&] {
        std::lock_guard lock(mutex);
        wake = true;
        woken.notify_one();
        return true;
    });
    server.set_active(true);
    std::thread main_thread([&] {
        server.hand_off().start();
        std::unique_lock lock(mutex);
        for (;;) {
            woken.wait(lock, [&] { return wake || stopping; });
            if (stopping) return;
            wake = false;
            lock.unlock();
            while (server.hand_off().run_pending()) {
            }
            lock.lock();
        }
    });
    std::printf("listening on %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&ending, &signal_number);
    server.set_active(false);
    {
        std::lock_guard lock(mutex);
        stopping = true;
        woken.notify_one();
    }
    main_thread.join();
    return 0;
}
