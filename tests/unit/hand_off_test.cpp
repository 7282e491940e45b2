// The hand-off's own rules, with threads but no server: lost wake-ups, a
// stop while a waiter sleeps, a restart, the time budget, and the main
// thread's wait for a connection's work.
#include "receiver/hand_off.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/main_thread.h"

namespace quorvin::receiver {
namespace {

// Every wake-up the hand-off asks for is delivered, and counted.
void count_wakes(HandOff& hand_off, std::atomic<int>& wakes) {
    hand_off.set_wake([&wakes] {
        ++wakes;
        return true;
    });
}

// A waiter sleeps until its work has run. A stop releases it, without
// running its work, whether it comes as the work is queued or once the
// waiter has had time to fall asleep.
TEST(HandOff, StopReleasesASleepingWaiter) {
    for (const bool once_asleep : {false, true}) {
        SCOPED_TRACE(once_asleep ? "once asleep" : "once queued");
        HandOff hand_off;
        std::atomic<bool> queued{false};
        hand_off.set_wake([&] {
            queued = true;
            return true;
        });
        hand_off.start();
        std::atomic<bool> ran{false};
        auto waiter = std::async(std::launch::async, [&] { return hand_off.run([&] { ran = true; }); });
        while (!queued.load()) std::this_thread::yield();
        if (once_asleep) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hand_off.stop();
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(waiter.get());
        EXPECT_FALSE(ran.load());
    }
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

// A stop that comes after a wake-up was delivered, but before the main
// thread served it, takes that wake-up's work with it. Work that comes after
// resume() then asks for a wake-up of its own; with no safety net here,
// nothing else would ever run it.
TEST(HandOff, WorkAfterAStopAndResumeAsksForItsOwnWakeUp) {
    HandOff hand_off;
    std::atomic<int> wakes{0};
    count_wakes(hand_off, wakes);
    hand_off.start();
    auto dropped = std::async(std::launch::async, [&] { return hand_off.run([] {}); });
    while (wakes.load() == 0) std::this_thread::yield();
    hand_off.stop();
    EXPECT_FALSE(dropped.get());

    hand_off.resume();
    std::atomic<bool> ran{false};
    auto after = std::async(std::launch::async, [&] { return hand_off.run([&] { ran = true; }); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (wakes.load() < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(wakes.load(), 2) << "the work after resume() asked for no wake-up";
    hand_off.run_pending();
    hand_off.stop();  // releases the waiter when it was never run
    EXPECT_TRUE(after.get());
    EXPECT_TRUE(ran.load());
}

// Past its time budget the main thread leaves the rest for after its loop's
// own events: run_pending() says that work is left, and no wake-up is asked
// for meanwhile, not even by work that comes then. Once the queue is empty,
// the next piece asks for one again. Each piece here outlasts the budget;
// each sender is given time to queue its piece before the next step.
TEST(HandOff, WorkLeftPastTheBudgetWaitsForTheNextCallWithoutAWakeUp) {
    HandOff hand_off;
    std::atomic<int> wakes{0};
    count_wakes(hand_off, wakes);
    hand_off.start();
    std::vector<std::future<bool>> waiters;
    auto send = [&] {
        waiters.push_back(std::async(std::launch::async, [&] {
            return hand_off.run([] { std::this_thread::sleep_for(std::chrono::milliseconds(6)); });
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    for (int i = 0; i < 3; ++i) send();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(hand_off.run_pending());
    send();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(hand_off.run_pending());
    EXPECT_TRUE(hand_off.run_pending());
    EXPECT_FALSE(hand_off.run_pending());
    for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
    waiters.clear();
    send();
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_FALSE(hand_off.run_pending());
    EXPECT_TRUE(waiters.front().get());
}

// A main thread told of a connection sleeps in await_work() until work
// comes, and the work wakes it there, not through its loop: no wake-up is
// asked for, and the work runs at the next run_pending(). Work that comes
// once it has stopped waiting asks for a wake-up again. A stop wakes it too,
// and with nothing coming it gives up at its timeout. Each wait here is
// ended by another thread 50 ms in, well before its timeout of a minute.
TEST(HandOff, AwaitWorkIsWokenByTheWorkItAwaitsAndByAStop) {
    using namespace std::chrono_literals;
    HandOff hand_off;
    std::atomic<int> wakes{0};
    count_wakes(hand_off, wakes);
    hand_off.start();
    const auto await_while = [&](const std::function<void()>& meanwhile) {
        std::thread other([&] {
            std::this_thread::sleep_for(50ms);
            meanwhile();
        });
        const auto began = std::chrono::steady_clock::now();
        hand_off.await_work(60s);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
        other.join();
    };
    hand_off.await_work(20ms);

    std::atomic<bool> ran{false};
    std::future<bool> waiter;
    await_while(
        [&] { waiter = std::async(std::launch::async, [&] { return hand_off.run([&] { ran = true; }); }); });
    EXPECT_EQ(wakes.load(), 0);
    EXPECT_FALSE(hand_off.run_pending());
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(ran.load());
    const int wakes_before = wakes.load();
    waiter = std::async(std::launch::async, [&] { return hand_off.run([] {}); });
    while (wakes.load() == wakes_before) std::this_thread::yield();
    EXPECT_FALSE(hand_off.run_pending());
    EXPECT_TRUE(waiter.get());

    await_while([&] { hand_off.stop(); });
}

}  // namespace
}  // namespace quorvin::receiver
