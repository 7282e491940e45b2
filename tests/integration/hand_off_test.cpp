#include "receiver/hand_off.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

#include "server_fixture.h"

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

}  // namespace
}  // namespace quorvin::receiver
