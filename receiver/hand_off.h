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
// the main thread's own safety net (calling run_pending() every so often)
// takes the work for which no later piece asks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace quorvin::receiver {

class HandOff {
public:
    // `spin`: how long a waiter whose work is alone in the queue spins for
    // its answer before it sleeps (see run()).
    static constexpr std::chrono::microseconds default_spin{50};
    explicit HandOff(std::chrono::microseconds spin = default_spin) : spin_(spin) {}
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
    // A waiter whose work is alone in the queue spins for up to `spin` (about
    // 50 us) before it sleeps, one waiter at a time: at one sender the answer
    // often comes within that, and the waiter then needs no wake-up of its own.
    template <class Work>
    bool run(Work&& work) {
        return run(work, [] {});
    }

    // As run(), and calls `before_sleep()` (which must not throw) on this
    // thread, outside the lock, when this thread is about to sleep waiting
    // for the main thread (so the wait may last), so that it can do
    // something useful first. Not called when the work is done by then.
    template <class Work, class BeforeSleep>
    bool run(Work&& work, BeforeSleep&& before_sleep) {
        struct Bound final : Job {
            Bound(Work& w, BeforeSleep& b) : work(w), before(b) {}
            void execute() override { work(); }
            void before_sleep() noexcept override { before(); }
            Work& work;
            BeforeSleep& before;
        } job{work, before_sleep};
        return submit(job);
    }

    // Main thread, as the message loop starts: from now on run_pending()
    // runs work; work already waiting gets a wake-up.
    void start();

    // Main thread, on wake-up: runs every piece of work waiting now, and
    // what arrives while it runs, for a few milliseconds at most. Once the
    // queue is empty after work, it stays up to `linger` watching for more
    // (a stream of scans then finds the main thread awake, and needs no
    // wake-up each); it never lingers when it ran nothing, and stop() ends a
    // linger at once. Returns true when work still waits after that: the
    // caller then calls again once its loop has served its own events
    // (input, painting, timers), and no wake-up is asked for meanwhile.
    // Calling it with nothing waiting is cheap and returns false.
    static constexpr std::chrono::microseconds default_linger{200};
    bool run_pending(std::chrono::microseconds linger = default_linger);

    // Any thread: drops the waiting work, releases its waiters, and makes
    // every later run() return false at once.
    void stop();

    // Undoes stop(): run() hands work over again (a server started again).
    void resume();

private:
    struct Job {
        virtual void execute() = 0;
        virtual void before_sleep() noexcept = 0;
        Job* next = nullptr;
        enum class State { waiting, done, dropped };
        // Written last by finish(), under mutex_; read by a spinning waiter
        // without it.
        std::atomic<State> state{State::waiting};
        bool sleeping = false;  // the waiter sleeps on `finished`; under mutex_
        std::exception_ptr failure;
        std::condition_variable finished;

    protected:
        ~Job() = default;
    };

    bool submit(Job& job);
    // Spins for up to spin_; true when the job's state was set meanwhile.
    bool spin_for_answer(const Job& job) const;
    // What run() returns or throws for a finished job.
    static bool outcome(Job& job);
    void finish(Job& job, Job::State state);

    const std::chrono::microseconds spin_;
    std::mutex mutex_;
    std::function<bool()> wake_;
    Job* head_ = nullptr;  // waiting work, oldest first
    Job* tail_ = nullptr;
    // Counts the work queued and the stops: a lingering main thread watches
    // it change, without the lock. Added to under mutex_.
    std::atomic<unsigned> arrivals_{0};
    std::atomic<bool> spinning_{false};  // a waiter spins; claimed under mutex_
    bool wake_pending_ = false;          // a wake-up was delivered, or the main thread will call again
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace quorvin::receiver
