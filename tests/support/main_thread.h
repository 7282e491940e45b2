// A thread of its own standing in for the main thread: it runs the
// hand-off's work as the message loop does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "receiver/hand_off.h"

namespace quorvin::receiver {

// Runs the hand-off's work, as the message loop does, on a thread of its own.
// `deliver` decides, by the wake-up's number (from 1), whether it reaches the
// thread or is lost; with a `safety_net`, the thread also takes the waiting
// work that often without being woken.
class MainThread {
public:
    explicit MainThread(HandOff& hand_off, std::function<bool(int)> deliver = {},
                        std::chrono::milliseconds safety_net = {})
        : hand_off_(hand_off), deliver_(std::move(deliver)), safety_net_(safety_net) {
        hand_off_.set_wake([this] {
            std::lock_guard lock(mutex_);
            ++asked_;
            if (deliver_ && !deliver_(asked_)) return false;
            ++wakes_;
            woken_.notify_one();
            return true;
        });
    }
    ~MainThread() { stop(); }

    void start() {
        thread_ = std::thread([this] {
            hand_off_.start();
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                const auto ready = [&] { return wakes_ > 0 || stopping_; };
                if (safety_net_.count() > 0) {
                    woken_.wait_for(lock, safety_net_, ready);
                } else {
                    woken_.wait(lock, ready);
                }
                wakes_ = 0;
                lock.unlock();
                // More work after a batch: a message loop would serve its
                // own events first; this thread has none.
                while (hand_off_.run_pending()) {
                }
                lock.lock();
            }
        });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            woken_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

    // How many wake-ups the hand-off has asked for, delivered or not.
    int wakes_asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    HandOff& hand_off_;
    std::function<bool(int)> deliver_;
    std::chrono::milliseconds safety_net_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable woken_;
    int asked_ = 0;
    int wakes_ = 0;
    bool stopping_ = false;
};

}  // namespace quorvin::receiver
