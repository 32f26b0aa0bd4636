/*
 * Checks how a timer's running count reacts to changes of Interval and Enabled, read through
 * RemainingTime. No event loop is run, so the tests look at the count and not at ticks. The bounds
 * leave some slack for time that passes between two statements.
 */
#include <vcl.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Lets the running count advance: waits until the timer has at most `below` ms left.
void WaitUntilRemainingBelow(const TTimer &timer, int below)
{
    // The deadline keeps a count that never moves from hanging the test; the assertion after the
    // loop then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (timer.RemainingTime() >= below && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_LT(timer.RemainingTime(), below);
}

TEST(Timer, StartsEnabledWithOneSecond)
{
    TTimer timer(nullptr);
    EXPECT_TRUE(timer.Enabled);
    EXPECT_EQ(timer.Interval, 1000u);
    EXPECT_GT(timer.RemainingTime(), 900);
    EXPECT_LE(timer.RemainingTime(), 1000);
}

TEST(Timer, SameIntervalKeepsTheCountAndANewOneRestartsIt)
{
    TTimer timer(nullptr);
    timer.Interval = 300;
    EXPECT_LE(timer.RemainingTime(), 300);
    EXPECT_GT(timer.RemainingTime(), 250);

    // Lets the count fall clearly below 300 first, so that a wrongly restarted count would show as
    // a larger value.
    WaitUntilRemainingBelow(timer, 270);
    const int before = timer.RemainingTime();
    timer.Interval = 300;
    EXPECT_LE(timer.RemainingTime(), before);

    timer.Interval = 1000;
    EXPECT_GT(timer.RemainingTime(), 900);

    WaitUntilRemainingBelow(timer, 970);
    timer.Interval = 300;
    EXPECT_LE(timer.RemainingTime(), 300);
}

TEST(Timer, ZeroIntervalOrDisabledStops)
{
    TTimer timer(nullptr);
    timer.Interval = 0;
    // -1 stands for a timer that is not counting, as distinct from 0 ms left.
    EXPECT_EQ(timer.RemainingTime(), -1);
    timer.Interval = 500;
    EXPECT_GT(timer.RemainingTime(), 400);

    timer.Enabled = false;
    EXPECT_EQ(timer.RemainingTime(), -1);
    // While disabled the new interval is only remembered; enabling then starts a full count of
    // 700.
    timer.Interval = 700;
    EXPECT_EQ(timer.RemainingTime(), -1);
    timer.Enabled = true;
    EXPECT_GT(timer.RemainingTime(), 600);
    EXPECT_LE(timer.RemainingTime(), 700);
}

} // namespace
