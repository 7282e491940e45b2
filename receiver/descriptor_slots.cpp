#include "receiver/descriptor_slots.h"

namespace quorvin::receiver {

void DescriptorSlots::set_count(std::optional<long> count) {
    count_ = count;
    taken_ = 0;
}

std::optional<DescriptorSlots::Slot> DescriptorSlots::try_take() {
    if (!count_) return Slot{};
    long taken = taken_.load();
    do {
        if (taken >= *count_) return std::nullopt;
    } while (!taken_.compare_exchange_weak(taken, taken + 1));
    return Slot{this};
}

// A waiter counts itself before it tests for a free slot, and a giver gives
// back before it looks for waiters (both sequentially consistent), so that
// either the waiter sees the slot free or the giver sees the waiter and
// wakes it under the lock it sleeps with.
void DescriptorSlots::Slot::give_back() noexcept {
    if (owner_ == nullptr) return;
    DescriptorSlots& owner = *owner_;
    owner_ = nullptr;
    owner.taken_.fetch_sub(1);
    if (owner.waiters_.load() > 0) {
        const std::lock_guard lock(owner.mutex_);
        owner.given_back_.notify_all();
    }
}

bool DescriptorSlots::wait_for_free(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    given_back_.wait_until(lock, until, [&] { return interrupted_ || !count_ || taken_.load() < *count_; });
    --waiters_;
    return !interrupted_;
}

void DescriptorSlots::interrupt() {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    given_back_.notify_all();
}

void DescriptorSlots::resume() {
    const std::lock_guard lock(mutex_);
    interrupted_ = false;
}

}  // namespace quorvin::receiver
