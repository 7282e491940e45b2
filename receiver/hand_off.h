// Hands work from connection threads to the main thread and waits for it.
//
// A connection thread calls run(); the work is queued, the main thread is
// woken through the callback given to set_wake(), and the main thread runs
// every waiting piece of work at each wake-up, in arrival order, through
// run_pending(). Nothing runs before start(), so work that arrives during
// start-up waits for the message loop. stop() drops whatever still waits and
// releases its waiters, so stopping never waits on the main thread.
//
// One wake-up is asked for at a time: until the main thread has drained the
// queue, later work rides on the wake-up already asked for. A wake-up that
// was not delivered does not count, so the next piece of work asks again;
// where the main thread's loop can lose a wake-up, its own safety net
// (calling run_pending() every so often) takes the work for which no later
// piece asks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <type_traits>

namespace quorvin::receiver {

class HandOff {
public:
    HandOff() = default;
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Sets the callback that makes the main thread call run_pending() soon;
    // it returns false when the wake-up could not be delivered. It is called
    // from connection threads, under the hand-off's lock, so it must only
    // post. Set it before the first run().
    void set_wake(std::function<bool()> wake);

    // From a connection thread: runs `work` on the main thread and waits
    // until it has run. Returns false, without running it, when the hand-off
    // is stopped first. An exception thrown by `work` is rethrown here, and
    // so is one thrown by the wake callback, with `work` taken off the queue.
    // Work that takes a bool is told whether other work waits behind it as
    // it starts, so that it can leave to its own thread what would hold
    // that work up.
    template <class Work>
    bool run(Work&& work) {
        struct Bound final : Job {
            explicit Bound(Work& w) : work(w) {}
            void execute(bool others_waiting) override {
                if constexpr (std::is_invocable_v<Work&, bool>) {
                    work(others_waiting);
                } else {
                    work();
                }
            }
            Work& work;
        } job{work};
        return submit(job);
    }

    // Main thread, as the message loop starts: from now on run_pending()
    // runs work; work already waiting gets a wake-up.
    void start();

    // Main thread, on wake-up: runs every piece of work waiting now, and
    // what arrives while it runs, for a few milliseconds at most. Returns
    // true when work still waits after that: the caller then calls again
    // once its loop has served its own events (input, painting, timers), and
    // no wake-up is asked for meanwhile. Once the queue is empty after work,
    // it yields the processor once, so that the threads its work woke run
    // before the main thread goes on; when the work came hard on the heels
    // of the last (one sender back to back), it waits a moment for more
    // instead (see wait_briefly_for_work()). Calling it with nothing waiting
    // is cheap and returns false.
    bool run_pending();

    // Main thread, told that a connection has just come: sleeps until work
    // is queued, the hand-off stops, or `timeout` has passed; run_pending()
    // takes the work next. Work queued while the main thread sleeps here
    // wakes it directly, as a wake-up asked for, so the main thread is
    // already out of its sleep, woken with the thread that accepts the
    // connection, when that connection's request comes. It costs no
    // processor time while it sleeps.
    void await_work(std::chrono::microseconds timeout);

    // Any thread: drops the waiting work, releases its waiters, and makes
    // every later run() return false at once.
    void stop();

    // Undoes stop(): run() hands work over again (a server started again).
    void resume();

private:
    struct Job {
        virtual void execute(bool others_waiting) = 0;
        Job* next = nullptr;
        enum class State { waiting, done, dropped };
        std::mutex mutex;              // its waiter's, apart from the hand-off's mutex_
        State state = State::waiting;  // under mutex
        std::exception_ptr failure;
        std::condition_variable finished;

    protected:
        ~Job() = default;
    };

    bool submit(Job& job);
    void wait_briefly_for_work();
    // What run() returns or throws for a finished job.
    static bool outcome(Job& job);
    void finish(Job& job, Job::State state);

    std::mutex mutex_;
    std::function<bool()> wake_;
    Job* head_ = nullptr;  // waiting work, oldest first
    Job* tail_ = nullptr;
    bool wake_pending_ = false;              // a wake-up was delivered, or the main thread will call again
    bool main_awaits_ = false;               // the main thread sleeps in await_work()
    std::condition_variable work_queued_;    // wakes it there
    std::atomic<bool> work_waiting_{false};  // head_ != nullptr, for wait_briefly_for_work() without the lock
    std::chrono::steady_clock::time_point drained_at_;  // when run_pending() last left the queue empty
    // Work that comes within this of the last drain comes back to back, and
    // the main thread waits as long for the next.
    static constexpr auto back_to_back_gap = std::chrono::microseconds(200);
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace quorvin::receiver
