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

// Wake-ups that are lost (a full message queue) strand no work: the next
// piece of work asks again, and the main thread's safety net takes what no
// later piece asks for.
TEST(HandOff, LostWakeUpsStrandNoWork) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::function<bool(int)> deliver;
        milliseconds safety_net;
        int threads, each;
    } cases[] = {
        // Without a safety net: the first sender's wake-up is lost, and the
        // later senders' wake-ups bring its work along with theirs.
        {"first lost, no safety net", [](int number) { return number != 1; }, milliseconds(0), 4, 1},
        {"all lost, safety net only", [](int) { return false; }, milliseconds(20), 16, 10},
        {"one in three lost", [](int number) { return number % 3 != 0; }, milliseconds(20), 64, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOff hand_off;
        MainThread main_thread(hand_off, c.deliver, c.safety_net);
        main_thread.start();
        std::atomic<int> ran{0};
        std::vector<std::future<int>> senders;
        for (int t = 0; t < c.threads; ++t) {
            senders.push_back(std::async(std::launch::async, [&] {
                int released = 0;
                for (int i = 0; i < c.each; ++i) released += hand_off.run([&] { ++ran; });
                return released;
            }));
            // The first sender asks (and loses its wake-up) before the others come.
            if (t == 0) {
                while (main_thread.wakes_asked() == 0) std::this_thread::sleep_for(milliseconds(1));
            }
        }
        int released = 0;
        for (auto& sender : senders) {
            // Stranded work would leave its sender waiting for ever: bound the wait.
            ASSERT_EQ(sender.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            released += sender.get();
        }
        EXPECT_EQ(released, c.threads * c.each);
        EXPECT_EQ(ran.load(), c.threads * c.each);
        hand_off.stop();
        main_thread.stop();
    }
}

}  // namespace
}  // namespace quorvin::receiver
