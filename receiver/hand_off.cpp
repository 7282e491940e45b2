#include "receiver/hand_off.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/cpu.h"

namespace quorvin::receiver {

void HandOff::set_wake(std::function<bool()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

bool HandOff::submit(Job& job) {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    if (tail_ != nullptr) {
        tail_->next = &job;
    } else {
        head_ = &job;
    }
    tail_ = &job;
    arrivals_.fetch_add(1, std::memory_order_relaxed);
    // One wake-up serves every job queued until the main thread drains, so a
    // burst of senders posts one message, not one each.
    if (!wake_pending_ && wake_) {
        // Called under the lock: stop() cannot slip in between, and the wake
        // callback only posts. A wake-up that was lost (a full message
        // queue) leaves the flag clear, so the next piece of work asks again.
        try {
            wake_pending_ = wake_();
        } catch (...) {
            // `job` lives in the caller's frame, which the failure leaves.
            // It is still the last one queued.
            Job* before = nullptr;
            for (Job* each = head_; each != &job; each = each->next) before = each;
            (before != nullptr ? before->next : head_) = nullptr;
            tail_ = before;
            throw;
        }
    }
    const bool spin = head_ == &job && tail_ == &job && !spinning_.load(std::memory_order_relaxed);
    if (spin) {
        spinning_.store(true, std::memory_order_relaxed);
        lock.unlock();
        const bool answered = spin_for_answer(job);
        spinning_.store(false, std::memory_order_relaxed);
        if (answered) return outcome(job);
        lock.lock();
    }
    // About to sleep, so the wait may last: the caller may do something
    // useful first. finish() notifies only a sleeping waiter, and the wait
    // below sees a job finished meanwhile.
    if (job.state.load(std::memory_order_relaxed) == Job::State::waiting) {
        lock.unlock();
        job.before_sleep();
        lock.lock();
    }
    // finish() reads `sleeping` under the lock, so from here on it notifies;
    // the wait gives the lock up only once the waiter sleeps.
    job.sleeping = true;
    job.finished.wait(lock, [&] { return job.state.load(std::memory_order_relaxed) != Job::State::waiting; });
    return outcome(job);
}

namespace {

// Spins until `done()` holds or `limit` has passed; returns whether it held.
template <class Done>
bool spin_until(Done&& done, std::chrono::microseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A few pauses between looks at the clock, which costs more than one.
        for (int i = 0; i < 16; ++i) {
            if (done()) return true;
            platform::cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        // The thread this one waits for may have been placed on this very
        // processor (Linux wakes a thread near its waker): let it run rather
        // than spin in its way.
        std::this_thread::yield();
    }
}

}  // namespace

bool HandOff::spin_for_answer(const Job& job) const {
    return spin_until([&] { return job.state.load(std::memory_order_acquire) != Job::State::waiting; },
                      spin_);
}

bool HandOff::outcome(Job& job) {
    if (job.state.load(std::memory_order_relaxed) == Job::State::dropped) return false;
    if (job.failure) std::rethrow_exception(job.failure);
    return true;
}

// Under mutex_. A waiter that spins reads the state without the lock and
// returns as soon as it sees it, and its job (on its stack) is gone then. So
// everything finish() needs of the job is read before the state is stored,
// and the store comes last: its release pairs with the spinner's acquire,
// which makes `failure` visible with it. A sleeping waiter cannot return
// before it has the lock again, so notifying it under the lock is safe;
// one that does not sleep is not notified, and its job not touched again.
void HandOff::finish(Job& job, Job::State state) {
    const bool sleeping = job.sleeping;
    job.state.store(state, std::memory_order_release);
    if (sleeping) job.finished.notify_one();
}

void HandOff::start() {
    std::lock_guard lock(mutex_);
    started_ = true;
    // Work that arrived earlier has already asked for a wake-up, which the
    // main thread may have taken before start(); ask again so that it runs
    // from the message loop.
    if (head_ != nullptr && wake_) wake_pending_ = wake_();
}

bool HandOff::run_pending(std::chrono::microseconds linger) {
    std::unique_lock lock(mutex_);
    if (!started_ || stopped_) return false;
    // Work that arrives while earlier work runs is taken in the same
    // wake-up, so that under load the main thread does not go back through
    // its event loop once per handful of requests. A time budget, after
    // which the caller serves its loop's own events first, keeps a click or
    // a repaint from waiting long behind a steady stream, also where each
    // piece is slow (under Wine, a piece can take a millisecond).
    constexpr auto budget = std::chrono::milliseconds(5);
    const auto began = std::chrono::steady_clock::now();
    bool ran = false;
    for (;;) {
        while (Job* job = head_) {
            head_ = job->next;
            if (head_ == nullptr) tail_ = nullptr;
            lock.unlock();
            try {
                job->execute();
            } catch (...) {
                job->failure = std::current_exception();
            }
            lock.lock();
            finish(*job, Job::State::done);
            ran = true;
            if (stopped_) return false;
            // Still more after the budget: the caller comes back for it after
            // its loop's own events. Until then wake_pending_ stays set, so no
            // sender asks for a wake-up that would go ahead of those events.
            if (head_ != nullptr && std::chrono::steady_clock::now() - began >= budget) return true;
        }
        // Scans come in streams: one answered, the sender's next follows
        // within a round trip. Waking a sleeping thread costs more than that
        // round trip's share of the main thread, so after work the main
        // thread stays awake a moment for the next piece. wake_pending_
        // stays set meanwhile, so senders post no wake-up. An idle program
        // never lingers: it takes work to start one.
        if (!ran || linger.count() <= 0) break;
        const auto seen = arrivals_.load(std::memory_order_relaxed);
        lock.unlock();
        spin_until([&] { return arrivals_.load(std::memory_order_relaxed) != seen; }, linger);
        lock.lock();
        if (stopped_) return false;
        if (head_ == nullptr) break;
        if (std::chrono::steady_clock::now() - began >= budget) return true;
    }
    wake_pending_ = false;
    return false;
}

void HandOff::resume() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

void HandOff::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // A wake-up still on its way belongs to the work dropped here: work that
    // comes after resume() asks for one of its own.
    wake_pending_ = false;
    for (Job* job = std::exchange(head_, nullptr); job != nullptr;) {
        Job* next = job->next;
        finish(*job, Job::State::dropped);
        job = next;
    }
    tail_ = nullptr;
    arrivals_.fetch_add(1, std::memory_order_relaxed);  // ends a linger at once
}

}  // namespace quorvin::receiver
