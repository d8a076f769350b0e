/*
 * Checks WaitGate as a gate that is either open or closed. take closes it and blocks while it is
 * already closed, tryTake closes it only if it is open, and give reopens it without counting.
 */
#include "core/WaitGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(WaitGate, StartsOpenAndTakeCloses)
{
    WaitGate gate;
    EXPECT_TRUE(gate.isOpen());
    gate.take();
    EXPECT_FALSE(gate.isOpen());
    EXPECT_FALSE(gate.tryTake());
}

TEST(WaitGate, GivingAnOpenGateStoresNothingUp)
{
    WaitGate gate;
    gate.give();
    gate.give();
    EXPECT_TRUE(gate.tryTake());
    EXPECT_FALSE(gate.tryTake()) << "two gives in a row must not let two takes pass";
}

TEST(WaitGate, TakeBlocksUntilAnotherThreadGives)
{
    WaitGate gate;
    gate.take();
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        gate.take();
        passed = true;
    });
    // The pause gives the waiter time to reach take; the check can only catch a take that returns
    // early.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(passed.load()) << "take on a closed gate must block";
    gate.give();
    waiter.join();
    EXPECT_TRUE(passed.load());
    EXPECT_FALSE(gate.isOpen()) << "the waiter closed the gate again";
}
