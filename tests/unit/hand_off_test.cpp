// The hand-off's own rules, with threads but no server: lost wake-ups, a
// stop while a waiter spins, and the main thread's linger after work.
#include "receiver/hand_off.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "tests/integration/main_thread.h"

namespace quorvin::receiver {
namespace {

// Every wake-up the hand-off asks for is delivered, and counted.
void count_wakes(HandOff& hand_off, std::atomic<int>& wakes) {
    hand_off.set_wake([&wakes] {
        ++wakes;
        return true;
    });
}

// A waiter whose work is alone in the queue spins a little before it sleeps.
// A stop releases it, without running its work, whether it comes during the
// spin (here one that would last an hour, so the stop is sure to meet it) or
// once the waiter sleeps (here after no spin at all, once the waiter has
// said it is about to sleep).
TEST(HandOff, StopDuringTheWaitersSpinOrSleepReleasesIt) {
    struct Case {
        const char* name;
        std::chrono::microseconds spin;
        bool stop_once_asleep;
    } cases[] = {
        {"during the spin", std::chrono::hours(1), false},
        {"while the waiter sleeps", std::chrono::microseconds(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOff hand_off(c.spin);
        std::atomic<bool> queued{false};
        hand_off.set_wake([&] {
            queued = true;
            return true;
        });
        hand_off.start();
        std::atomic<bool> ran{false};
        std::atomic<bool> sleeping{false};
        auto waiter = std::async(std::launch::async, [&] {
            return hand_off.run([&] { ran = true; }, [&]() noexcept { sleeping = true; });
        });
        while (!queued.load()) std::this_thread::yield();
        while (c.stop_once_asleep && !sleeping.load()) std::this_thread::yield();
        hand_off.stop();
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(waiter.get());
        EXPECT_FALSE(ran.load());
        EXPECT_EQ(sleeping.load(), c.stop_once_asleep);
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

// After work the main thread lingers for more. Work that comes meanwhile
// runs in the same call with no wake-up of its own, and a stop ends the
// linger at once (here the linger would last an hour). A linger that ends
// with no work leaves the next piece to ask for a wake-up again.
TEST(HandOff, WorkThatComesWhileTheMainThreadLingersNeedsNoWakeUp) {
    HandOff hand_off;
    std::atomic<int> wakes{0};
    count_wakes(hand_off, wakes);
    hand_off.start();
    std::atomic<int> ran{0};
    auto serve = [&](std::chrono::microseconds linger) {
        return std::async(std::launch::async, [&hand_off, &wakes, linger, before = wakes.load()] {
            while (wakes.load() == before) std::this_thread::yield();
            // Past its time budget it returns true, and is called again at once.
            while (hand_off.run_pending(linger)) {
            }
        });
    };

    auto short_linger = serve(std::chrono::milliseconds(1));
    EXPECT_TRUE(hand_off.run([&] { ++ran; }));
    ASSERT_EQ(short_linger.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(wakes.load(), 1);

    auto long_linger = serve(std::chrono::hours(1));
    auto sender = std::async(std::launch::async, [&] {
        int released = 0;
        for (int i = 0; i < 3; ++i) released += hand_off.run([&] { ++ran; });
        hand_off.stop();
        return released;
    });
    ASSERT_EQ(long_linger.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(sender.get(), 3);
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(wakes.load(), 2);
}

}  // namespace
}  // namespace quorvin::receiver
