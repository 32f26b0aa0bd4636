// The timer's interval rules as the ticks show them, with the window system's own timer behind them.
// Margins are wide (a tick is told from the wrong one by 300 ms or more, or ticks are counted over
// seconds), so a loaded machine does not make them fail.
#include <vcl.h>
#include <vcl/Testing.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

class TimerTicks : public testing::Test {
protected:
    TimerTicks()
    {
        timer.OnTimer = [this](TObject *sender) {
            EXPECT_EQ(sender, &timer);
            ticks.push_back(Clock::now());
        };
    }
    // Runs the message loop for `duration`, or until `count` ticks have come.
    void Run(std::chrono::milliseconds duration, std::size_t count = SIZE_MAX)
    {
        const auto deadline = Clock::now() + duration;
        while (ticks.size() < count && Clock::now() < deadline) {
            ProcessMessages();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        }
    }
    TTimer timer{nullptr};
    std::vector<Clock::time_point> ticks;
};

TEST_F(TimerTicks, AnUnchangedIntervalKeepsTheRunningCount)
{
    timer.Interval = 600;
    const auto start = Clock::now();
    Run(std::chrono::milliseconds(300));
    timer.Interval = 600;
    Run(std::chrono::seconds(2), 1);
    ASSERT_EQ(ticks.size(), 1u);
    // One interval after the start; a restart would have put it at 900 ms.
    EXPECT_GE(MillisecondsBetween(start, ticks[0]), 590);
    EXPECT_LT(MillisecondsBetween(start, ticks[0]), 800);
}

TEST_F(TimerTicks, ANewIntervalRestartsTheCountFromThatMoment)
{
    timer.Interval = 600;
    Run(std::chrono::milliseconds(300));
    const auto change = Clock::now();
    timer.Interval = 900;
    Run(std::chrono::seconds(2), 1);
    ASSERT_EQ(ticks.size(), 1u);
    // Not the old count's rest (300 ms) nor a new count of the old interval (600 ms).
    EXPECT_GE(MillisecondsBetween(change, ticks[0]), 880);
    EXPECT_LT(MillisecondsBetween(change, ticks[0]), 1300);
}

// As the polling cycle does: every tick sets the interval it already has, and the ticks go on at
// that interval. Counted over a long run, not measured tick by tick: the window system never gives
// more ticks than intervals have passed, but a tick it delivers late is followed by one on time,
// closer than an interval to it, as a loaded machine often makes it. A second count started beside
// the first (or a tick for each start) would give about twice as many; a stopped one, one.
TEST_F(TimerTicks, KeepTheirIntervalWhileTheHandlerSetsTheSameInterval)
{
    timer.OnTimer = [this](TObject *) {
        ticks.push_back(Clock::now());
        timer.Interval = 150;
    };
    const auto start = Clock::now();
    timer.Interval = 150;
    Run(std::chrono::seconds(3));
    const long long intervals = MillisecondsBetween(start, Clock::now()) / 150;
    ASSERT_GE(intervals, 19);
    // One more for a clock that reads a millisecond apart from the window system's.
    EXPECT_LE(static_cast<long long>(ticks.size()), intervals + 1);
    // Ticks a busy machine delivers late are merged into the next, not all of them.
    EXPECT_GE(static_cast<long long>(ticks.size()), intervals / 3);
}

TEST_F(TimerTicks, ZeroOrDisabledStopsThemAndANewIntervalStartsThemAgain)
{
    timer.Interval = 100;
    Run(std::chrono::seconds(1), 1);
    ASSERT_EQ(ticks.size(), 1u);

    timer.Interval = 0;
    EXPECT_EQ(timer.RemainingTime(), -1);
    Run(std::chrono::milliseconds(350));
    EXPECT_EQ(ticks.size(), 1u);

    timer.Interval = 100;
    Run(std::chrono::seconds(1), 2);
    ASSERT_EQ(ticks.size(), 2u);

    timer.Enabled = false;
    Run(std::chrono::milliseconds(350));
    EXPECT_EQ(ticks.size(), 2u);
    timer.Enabled = true;
    Run(std::chrono::seconds(1), 3);
    EXPECT_EQ(ticks.size(), 3u);
}

} // namespace
