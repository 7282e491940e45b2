// Hands work from connection threads to the main thread and waits for it.
//
// A connection thread calls run(); the work is queued, the main thread is
// woken through the callback given to set_wake(), and the main thread runs
// every waiting piece of work at each wake-up, in arrival order, through
// run_pending(). Nothing runs before start(), so work that arrives during
// start-up waits for the message loop. stop() drops whatever still waits and
// releases its waiters, so stopping never waits on the main thread.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace quorvin::receiver {

class HandOff {
public:
    HandOff() = default;
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Sets the callback that makes the main thread call run_pending() soon.
    // It is called from connection threads. Set it before the first run().
    void set_wake(std::function<void()> wake);

    // From a connection thread: runs `work` on the main thread and waits
    // until it has run. Returns false, without running it, when the hand-off
    // is stopped first. An exception thrown by `work` is rethrown here, and
    // so is one thrown by the wake callback, with `work` taken off the queue.
    template <class Work>
    bool run(Work&& work) {
        struct Bound final : Job {
            explicit Bound(Work& w) : work(w) {}
            void execute() override { work(); }
            Work& work;
        } job{work};
        return submit(job);
    }

    // Main thread, as the message loop starts: from now on run_pending()
    // runs work; work already waiting gets a wake-up.
    void start();

    // Main thread, on wake-up: runs every piece of work waiting now, and
    // what arrives while it runs, for a bounded number of rounds; work still
    // waiting after that gets a fresh wake-up.
    void run_pending();

    // Any thread: drops the waiting work, releases its waiters, and makes
    // every later run() return false at once.
    void stop();

    // Undoes stop(): run() hands work over again (a server started again).
    void resume();

private:
    struct Job {
        virtual void execute() = 0;
        Job* next = nullptr;
        enum class State { waiting, done, dropped } state = State::waiting;
        std::exception_ptr failure;
        std::condition_variable finished;

    protected:
        ~Job() = default;
    };

    bool submit(Job& job);
    void finish(Job& job, Job::State state);

    std::mutex mutex_;
    std::function<void()> wake_;
    Job* head_ = nullptr;  // waiting work, oldest first
    Job* tail_ = nullptr;
    bool wake_pending_ = false;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace quorvin::receiver
