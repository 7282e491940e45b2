// The hand-off under a steady stream of work from many threads: every piece
// runs once, on the main thread, and every waiter is released, whether the
// main thread takes the work in one round per wake-up or in several.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/server_fixture.h"

namespace quorvin::receiver {
namespace {

TEST(HandOffStress, SteadyStreamFromManyThreadsRunsEveryPieceOnce) {
    HandOff hand_off;
    MainThread main_thread(hand_off);
    main_thread.start();

    constexpr int threads = 64, each = 300;
    std::thread::id main_id;
    ASSERT_TRUE(hand_off.run([&] { main_id = std::this_thread::get_id(); }));
    int ran = 0;  // touched on the main thread only
    std::atomic<int> elsewhere{0};
    std::vector<std::future<int>> senders;
    for (int t = 0; t < threads; ++t) {
        senders.push_back(std::async(std::launch::async, [&] {
            int released = 0;
            for (int i = 0; i < each; ++i) {
                released += hand_off.run([&] {
                    if (std::this_thread::get_id() != main_id) ++elsewhere;
                    ++ran;
                    // A little work, so that pieces pile up behind the running one.
                    std::this_thread::yield();
                });
            }
            return released;
        }));
    }
    int released = 0;
    for (auto& sender : senders) {
        // A lost wake-up would leave a sender waiting for ever: bound the wait.
        ASSERT_EQ(sender.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        released += sender.get();
    }
    EXPECT_EQ(released, threads * each);
    ASSERT_TRUE(hand_off.run([] {}));  // orders the main thread's writes before the reads below
    EXPECT_EQ(ran, threads * each);
    EXPECT_EQ(elsewhere.load(), 0);
    hand_off.stop();
    main_thread.stop();
}

// One sender at a time, and a stop at a different moment each round: as the
// work is queued, while its waiter goes to sleep or sleeps, while the main
// thread runs the work or finishes it. Every waiter is released, and each
// piece the hand-off reports as run has run once.
TEST(HandOffStress, StopAtAnyMomentOfAWaiter) {
    for (int round = 0; round < 300; ++round) {
        HandOff hand_off;
        MainThread main_thread(hand_off);
        main_thread.start();
        std::atomic<int> ran{0};
        auto sender = std::async(std::launch::async, [&] {
            int released = 0;
            while (hand_off.run([&] { ++ran; })) ++released;
            return released;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(round % 30 * 10));
        hand_off.stop();
        ASSERT_EQ(sender.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const int released = sender.get();
        main_thread.stop();
        EXPECT_EQ(ran.load(), released);
    }
}

}  // namespace
}  // namespace quorvin::receiver
