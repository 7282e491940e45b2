#include "receiver/hand_off.h"

#include <chrono>
#include <thread>
#include <utility>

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
    work_waiting_.store(true, std::memory_order_relaxed);
    // One wake-up serves every job queued until the main thread drains, so a
    // burst of senders posts one message, not one each. A main thread that
    // sleeps in await_work() is woken there instead of through its loop.
    if (main_awaits_) {
        wake_pending_ = true;
        work_queued_.notify_one();
    } else if (!wake_pending_ && wake_) {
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
    // Work finished meanwhile is seen by the wait, which looks before it
    // sleeps.
    lock.unlock();
    std::unique_lock job_lock(job.mutex);
    job.finished.wait(job_lock, [&] { return job.state != Job::State::waiting; });
    return outcome(job);
}

bool HandOff::outcome(Job& job) {
    if (job.state == Job::State::dropped) return false;
    if (job.failure) std::rethrow_exception(job.failure);
    return true;
}

// Once the job is off the queue. Each waiter sleeps under its own job's
// lock, so that a waiter that wakes contends with nobody but the thread
// that woke it, not with the senders queueing work and the main thread
// taking it. The waiter cannot return before it has that lock again, so
// its job is still there to be notified.
void HandOff::finish(Job& job, Job::State state) {
    std::lock_guard lock(job.mutex);
    job.state = state;
    job.finished.notify_one();
}

void HandOff::start() {
    std::lock_guard lock(mutex_);
    started_ = true;
    // Work that arrived earlier has already asked for a wake-up, which the
    // main thread may have taken before start(); ask again so that it runs
    // from the message loop.
    if (head_ != nullptr && wake_) wake_pending_ = wake_();
}

bool HandOff::run_pending() {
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
    const bool back_to_back = began - drained_at_ < back_to_back_gap;
    bool ran = false;
    for (;;) {
        while (Job* job = head_) {
            head_ = job->next;
            if (head_ == nullptr) tail_ = nullptr;
            work_waiting_.store(head_ != nullptr, std::memory_order_relaxed);
            const bool others_waiting = head_ != nullptr;
            lock.unlock();
            try {
                job->execute(others_waiting);
            } catch (...) {
                job->failure = std::current_exception();
            }
            finish(*job, Job::State::done);
            lock.lock();
            ran = true;
            if (stopped_) return false;
            // Still more after the budget: the caller comes back for it after
            // its loop's own events. Until then wake_pending_ stays set, so no
            // sender asks for a wake-up that would go ahead of those events.
            if (head_ != nullptr && std::chrono::steady_clock::now() - began >= budget) return true;
        }
        if (!ran || !back_to_back || std::chrono::steady_clock::now() - began >= budget) break;
        lock.unlock();
        wait_briefly_for_work();
        lock.lock();
        if (stopped_) return false;
        if (head_ == nullptr) break;
    }
    drained_at_ = std::chrono::steady_clock::now();
    wake_pending_ = false;
    lock.unlock();
    // The work just run woke threads from this one: its waiters, and
    // whatever reads what the work wrote (a sender on the same machine reads
    // its answer). The system tends to run a woken thread on its waker's
    // processor (Linux does, and a socket's reader is woken so), and what
    // the main thread does next (Edit1's repaint, hundreds of microseconds)
    // would keep them waiting; a yield lets them go first. After a wait for
    // back-to-back work the main thread has yielded at every look already.
    if (ran && !back_to_back) std::this_thread::yield();
    return false;
}

void HandOff::await_work(std::chrono::microseconds timeout) {
    std::unique_lock lock(mutex_);
    main_awaits_ = true;
    work_queued_.wait_for(lock, timeout, [&] { return head_ != nullptr || stopped_; });
    main_awaits_ = false;
}

// One sender sending again as soon as it has its answer (a script, a
// scanner's queue of codes) brings its next request a little after the
// main thread has answered the last one: the client reads, connects again
// and sends, and a connection thread reads and queues. Going back to the
// event loop in between costs the wake-up of a sleeping main thread for
// every request, the larger part of such a request's time on a machine
// whose idle processors sleep; so, when the work came within
// back_to_back_gap of the last drain, the main thread waits as long again
// for more, awake and still counted as woken (so no sender asks for a
// wake-up), and gives up its processor at each look, since the threads it
// woke may be waiting for that very processor. Work that comes further
// apart (a phone's scans, paced ones, a large body that takes longer to
// arrive) never waits here and costs no processor time.
void HandOff::wait_briefly_for_work() {
    const auto until = std::chrono::steady_clock::now() + back_to_back_gap;
    do {
        std::this_thread::yield();
        if (work_waiting_.load(std::memory_order_relaxed)) return;
    } while (std::chrono::steady_clock::now() < until);
}

void HandOff::resume() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

void HandOff::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    work_queued_.notify_one();
    // A wake-up still on its way belongs to the work dropped here: work that
    // comes after resume() asks for one of its own.
    wake_pending_ = false;
    work_waiting_.store(false, std::memory_order_relaxed);
    for (Job* job = std::exchange(head_, nullptr); job != nullptr;) {
        Job* next = job->next;
        finish(*job, Job::State::dropped);
        job = next;
    }
    tail_ = nullptr;
}

}  // namespace quorvin::receiver
