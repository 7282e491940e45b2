// The descriptors that the server's connections may hold, as slots: one is
// taken before each accept and moves with the accepted socket; destroying
// it gives it back, so a connection's descriptor is counted free exactly
// when its socket has been closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quorvin::receiver {

class DescriptorSlots {
public:
    class Slot {
    public:
        Slot() = default;
        ~Slot() { give_back(); }
        Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Slot& operator=(Slot&& other) noexcept {
            if (this != &other) {
                give_back();
                owner_ = other.owner_;
                other.owner_ = nullptr;
            }
            return *this;
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        friend class DescriptorSlots;
        explicit Slot(DescriptorSlots* owner) : owner_(owner) {}
        void give_back() noexcept;
        DescriptorSlots* owner_ = nullptr;  // null: nothing counted (moved from, or no limit)
    };

    DescriptorSlots() = default;
    DescriptorSlots(const DescriptorSlots&) = delete;
    DescriptorSlots& operator=(const DescriptorSlots&) = delete;

    // How many slots there are; nullopt where the system sets no limit,
    // and every take succeeds. Set while no slot is taken.
    void set_count(std::optional<long> count);

    // A slot, or nullopt when every one is taken. Never waits.
    std::optional<Slot> try_take();

    // Whether at least a quarter of the slots are free; always, with no
    // limit.
    bool quarter_free() const { return !count_ || 4 * (*count_ - taken_.load()) >= *count_; }

    // Waits until a slot is free, `until` comes, or interrupt() is called;
    // false once interrupted.
    bool wait_for_free(std::chrono::steady_clock::time_point until);

    // Ends every wait_for_free() now and later, until resume().
    void interrupt();
    void resume();

private:
    std::optional<long> count_;
    std::atomic<long> taken_{0};
    std::atomic<int> waiters_{0};
    std::mutex mutex_;  // for the waits
    std::condition_variable given_back_;
    bool interrupted_ = false;
};

}  // namespace quorvin::receiver
