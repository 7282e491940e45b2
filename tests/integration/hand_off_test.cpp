#include "receiver/hand_off.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/server_fixture.h"

namespace quorvin::receiver {
namespace {

TEST(HandOff, RunsEachPieceOnTheMainThreadAndPassesFailuresBack) {
    HandOff hand_off;
    MainThread main_thread(hand_off);
    main_thread.start();
    std::thread::id ran_on;
    EXPECT_TRUE(hand_off.run([&] { ran_on = std::this_thread::get_id(); }));
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_THROW(hand_off.run([] { throw std::runtime_error("x"); }), std::runtime_error);

    std::vector<int> order;
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 32; ++i) {
        waiters.push_back(
            std::async(std::launch::async, [&, i] { return hand_off.run([&, i] { order.push_back(i); }); }));
    }
    for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
    EXPECT_EQ(order.size(), 32u);
    hand_off.stop();
    main_thread.stop();
}

// Work runs in the order it arrived, and each piece but the last is told
// that other work waits behind it. Each wake-up here is lost, so every
// piece asks for one as it is queued, which tells the test that it is; the
// next sender starts only then. The main thread (this one) then runs the
// whole queue.
TEST(HandOff, RunsWorkInArrivalOrder) {
    HandOff hand_off;
    std::atomic<int> queued{0};
    hand_off.set_wake([&] {
        ++queued;
        return false;
    });
    hand_off.start();
    std::vector<std::pair<int, bool>> order;  // each piece, and whether others waited behind it
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 16; ++i) {
        waiters.push_back(std::async(std::launch::async, [&, i] {
            return hand_off.run([&, i](bool others_waiting) { order.emplace_back(i, others_waiting); });
        }));
        while (queued.load() <= i) std::this_thread::yield();
    }
    while (hand_off.run_pending()) {
    }
    for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
    std::vector<std::pair<int, bool>> expected;
    for (int i = 0; i < 16; ++i) expected.emplace_back(i, i < 15);
    EXPECT_EQ(order, expected);
}

TEST(HandOff, StopReleasesWaitersWithoutRunningTheirWork) {
    HandOff hand_off;
    std::atomic<int> wakes{0};
    hand_off.set_wake([&] {
        ++wakes;
        return true;
    });
    std::atomic<int> ran{0};
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] { return hand_off.run([&] { ++ran; }); }));
    }
    while (wakes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hand_off.run_pending();  // not started: runs nothing
    hand_off.stop();
    for (auto& waiter : waiters) EXPECT_FALSE(waiter.get());
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(hand_off.run([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 0);
}

// A wake callback that fails leaves nothing of the failed piece queued: the
// main thread never runs work whose caller has already gone, and the next
// pieces are handed over as usual. Stopped, then resumed, it hands work over
// again.
TEST(HandOff, FailedWakeUnlinksItsWorkAndResumeAfterStopHandsOverAgain) {
    HandOff hand_off;
    std::atomic<bool> fail_wake{true};
    std::atomic<int> wakes{0};
    hand_off.set_wake([&] {
        ++wakes;
        if (fail_wake) throw std::runtime_error("no wake");
        return true;
    });
    hand_off.start();
    std::atomic<int> ran{0};
    EXPECT_THROW(hand_off.run([&] { ++ran; }), std::runtime_error);
    hand_off.run_pending();
    EXPECT_EQ(ran.load(), 0);

    fail_wake = false;
    auto waiter = std::async(std::launch::async, [&] { return hand_off.run([&] { ++ran; }); });
    while (wakes.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hand_off.run_pending();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(ran.load(), 1);

    hand_off.stop();
    EXPECT_FALSE(hand_off.run([&] { ++ran; }));
    hand_off.resume();
    waiter = std::async(std::launch::async, [&] { return hand_off.run([&] { ++ran; }); });
    while (wakes.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hand_off.run_pending();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace quorvin::receiver
