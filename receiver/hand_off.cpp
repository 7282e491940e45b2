#include "receiver/hand_off.h"

#include <utility>

namespace quorvin::receiver {

void HandOff::set_wake(std::function<void()> wake) {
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
    // One wake-up serves every job queued until the main thread drains, so a
    // burst of senders posts one message, not one each.
    const bool must_wake = !wake_pending_;
    wake_pending_ = true;
    if (must_wake && wake_) {
        // Called under the lock: stop() cannot slip in between, and the wake
        // callback only posts a message.
        try {
            wake_();
        } catch (...) {
            // `job` lives in the caller's frame, which the failure leaves.
            // It is still the last one queued.
            Job* before = nullptr;
            for (Job* each = head_; each != &job; each = each->next) before = each;
            (before != nullptr ? before->next : head_) = nullptr;
            tail_ = before;
            wake_pending_ = false;
            throw;
        }
    }
    job.finished.wait(lock, [&] { return job.state != Job::State::waiting; });
    if (job.state == Job::State::dropped) return false;
    if (job.failure) std::rethrow_exception(job.failure);
    return true;
}

void HandOff::finish(Job& job, Job::State state) {
    job.state = state;
    job.finished.notify_one();
}

void HandOff::start() {
    std::lock_guard lock(mutex_);
    started_ = true;
    // Work that arrived earlier has already asked for a wake-up, which the
    // main thread may have taken before start(); ask again so that it runs
    // from the message loop.
    if (head_ != nullptr && wake_) {
        wake_pending_ = true;
        wake_();
    }
}

void HandOff::run_pending() {
    std::unique_lock lock(mutex_);
    if (!started_ || stopped_) return;
    // Work that arrives while a batch runs is taken in the same wake-up, so
    // that under load the main thread does not go back through its event
    // loop (and repaint) once per handful of requests. A bounded number of
    // rounds keeps the loop's own events from waiting behind a steady stream.
    constexpr int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        Job* batch = std::exchange(head_, nullptr);
        tail_ = nullptr;
        if (batch == nullptr) {
            wake_pending_ = false;
            return;
        }
        lock.unlock();
        while (batch != nullptr) {
            Job& job = *batch;
            batch = job.next;
            try {
                job.execute();
            } catch (...) {
                job.failure = std::current_exception();
            }
            lock.lock();
            finish(job, Job::State::done);
            lock.unlock();
        }
        lock.lock();
        if (stopped_) return;
    }
    // Still more: leave it to the next wake-up, after the loop's other events.
    wake_pending_ = head_ != nullptr;
    if (wake_pending_ && wake_) wake_();
}

void HandOff::resume() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

void HandOff::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (Job* job = std::exchange(head_, nullptr); job != nullptr;) {
        Job* next = job->next;
        finish(*job, Job::State::dropped);
        job = next;
    }
    tail_ = nullptr;
}

}  // namespace quorvin::receiver
