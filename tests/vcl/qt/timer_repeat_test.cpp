// The Qt backend lets a timer's repeating ticks move a little, so that they can fall together
// with other programs' timers, but a count started on purpose must still end exactly one
// interval later. Driven through Qt's event loop, with real time: only lower bounds are
// asserted (a busy machine makes ticks late, never early).
#include <vcl.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the event loop until `ticks` ticks have come (or 10 s have passed).
void RunUntil(const std::vector<double> &ticks, std::size_t count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ticks.size() < count && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(ticks.size(), count);
}

TEST(TimerRepeat, ARestartAfterRepeatedTicksStillEndsOneIntervalLater)
{
    TTimer timer(nullptr);
    const auto start = Clock::now();
    std::vector<double> ticks;
    timer.OnTimer = [&](TObject *) { ticks.push_back(MsSince(start)); };
    timer.Interval = 200;
    RunUntil(ticks, 3);
    EXPECT_GE(ticks[0], 199.0) << "the first tick of a count came early";
    // Repeats, however they are timed, keep coming and keep their interval on average.
    EXPECT_GE(ticks[2] - ticks[0], 2 * 200 * 0.95 - 1);

    // The same value keeps the running count; a new one restarts it, exactly.
    const int before = timer.RemainingTime();
    timer.Interval = 200;
    EXPECT_LE(timer.RemainingTime(), before);
    for (int round = 0; round < 5; ++round) {
        const unsigned interval = round % 2 == 0 ? 300 : 250;
        timer.Interval = interval;
        const double restarted = MsSince(start);
        EXPECT_LE(timer.RemainingTime(), int(interval));
        const std::size_t seen = ticks.size();
        RunUntil(ticks, seen + 1);
        EXPECT_GE(ticks[seen] - restarted, interval - 1.0) << "a restarted count ended early";
    }
}

TEST(TimerRepeat, ANewIntervalSetByTheHandlerEndsOneNewIntervalLater)
{
    TTimer timer(nullptr);
    const auto start = Clock::now();
    struct Tick {
        double at;
        unsigned set; // the interval the handler set, new or not
        bool changed;
    };
    std::vector<double> times;
    std::vector<Tick> ticks;
    // Alternates as the polling cycle does between searching and re-checking: two ticks at 120,
    // then one at 250.
    timer.OnTimer = [&](TObject *) {
        const double at = MsSince(start);
        times.push_back(at);
        const unsigned next = times.size() % 3 == 0 ? 250 : 120;
        const bool changed = next != timer.Interval;
        timer.Interval = next;
        ticks.push_back({at, next, changed});
    };
    timer.Interval = 120;
    RunUntil(times, 10);
    for (std::size_t i = 0; i + 1 < ticks.size(); ++i) {
        if (ticks[i].changed) {
            EXPECT_GE(ticks[i + 1].at - ticks[i].at, ticks[i].set - 1.0) << "tick " << i + 1 << " came early";
        }
    }
}

} // namespace
