/*
 * Calls the main window's timer handler by hand over simulated devices and checks the row tried,
 * the timer's interval, the presence text and what reaches the driver. A disconnected tick moves
 * currentRow on and looks for that row's model, while a connected one refreshes and keeps the row.
 * Device and currentRow are globals, so a test that searches again must first unplug, let Device
 * notice, and reset the row where the starting point matters. Further tests compare the window
 * with TPollingCycle and check what closing it does to the device.
 */
#include "Unit1.h"

#include "SupportedModels.h"
#include "form_test.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using Polling = qelt::test::FormTest;

// Indexed by row, so the order must be that of the table and of the products plugged below.
const char *const kFragments[] = {kAlphaFragment, kBetaFragment, kGammaFragment};

TEST_F(Polling, SearchesRowsOneTwoZeroEvery300Milliseconds)
{
    // A tick advances the row before it looks, so from row 0 the first try is row 1 and row 0
    // comes third.
    const int rows[] = {1, 2, 0, 1, 2, 0, 1};
    for (int row : rows) {
        Tick();
        EXPECT_EQ(currentRow, row);
        EXPECT_EQ(Form1->Timer1->Interval, 300u);
        EXPECT_EQ(Presence(), "No USB Audio device");
    }
}

TEST_F(Polling, ARowsTickLooksForItsModelAloneThroughTheKernelStreamingClass)
{
    // Each model is found on the tick of its row, rows 1, 2, 0 from the start, and probed on the
    // interface of the driver's class.
    const std::uint16_t products[] = {QELT_PRODUCT_ID_ALPHA, QELT_PRODUCT_ID_BETA, QELT_PRODUCT_ID_GAMMA};
    // Starting at row 0 the search goes 1, 2, 0, so row 0 needs three ticks, row 1 one and row 2
    // two.
    const int ticksToFind[] = {3, 1, 2};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        bus.plug(QELT_VENDOR_ID, products[row], "1-2");
        recorder.clear();
        int ticks = 0;
        // Three ticks are one full turn; the limit ends the loop when a model is never found.
        while (!Device.IsConnected() && ticks < 3) {
            Tick();
            ++ticks;
        }
        EXPECT_EQ(ticks, ticksToFind[row]);
        EXPECT_EQ(currentRow, row);
        ASSERT_FALSE(recorder.opens.empty());
        EXPECT_EQ(recorder.opens.front().path, pathOf(kFragments[row], "1-2", kKsClassText));
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(recorder.calls.front().in, ksHeader(0, kKsSetSupport)) << "the probe";
        bus.unplug("1-2");
        // Makes Device notice the unplug. Still connected, it would keep the next row's loop from
        // ticking at all.
        Device.RefreshPresence();
        currentRow = 0;
    }
}

TEST_F(Polling, FindsRowZeroOnTheThirdTickThenTestsPresenceEverySecond)
{
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "1-2");
    // The interval follows the state at the start of a tick. The tick that finds Alpha still has
    // 300 and the next sets 1000; the tick that notices the unplug still has 1000 and keeps row 0,
    // and the one after it returns to 300 and row 1.
    const struct {
        bool unplugBefore;
        int row;
        unsigned interval;
        bool restarted; // the tick set a new interval, so the count began again
        const char *presence;
    } ticks[] = {
        {false, 1, 300, true, "No USB Audio device"},
        {false, 2, 300, false, "No USB Audio device"},
        {false, 0, 300, false, "Alpha Audio device is available"},
        {false, 0, 1000, true, "Alpha Audio device is available"},
        {false, 0, 1000, false, "Alpha Audio device is available"},
        {true, 0, 1000, false, "No USB Audio device"},
        {false, 1, 300, true, "No USB Audio device"},
    };
    int step = 0;
    for (const auto &tick : ticks) {
        SCOPED_TRACE(++step);
        if (tick.unplugBefore)
            bus.unplug("1-2");
        const int before = Form1->Timer1->RemainingTime();
        Tick();
        EXPECT_EQ(currentRow, tick.row);
        EXPECT_EQ(Form1->Timer1->Interval, tick.interval);
        const int after = Form1->Timer1->RemainingTime();
        // A new interval starts the countdown afresh, so nearly all of it remains: more than 950
        // of 1000 ms, with 50 ms allowed for the tick itself. An unchanged interval must not
        // restart it, so the remaining time cannot have grown.
        if (tick.restarted)
            EXPECT_GT(after, static_cast<int>(tick.interval) - 50);
        else
            EXPECT_LE(after, before);
        EXPECT_EQ(Presence(), tick.presence);
    }
}

// A program without the window (qelt-status, a tray indicator) polls with TPollingCycle: over the
// same plugs and unplugs, its ticks try the rows the window's do, and take its intervals.
TEST_F(Polling, TheCycleWithoutTheWindowTicksAsTheWindowDoes)
{
    struct Step {
        int row;
        unsigned interval;
        bool connected;
        bool operator==(const Step &) const = default;
        std::string Text() const
        {
            return "row " + std::to_string(row) + ", " + std::to_string(interval) + " ms" +
                   (connected ? ", connected" : "");
        }
    };
    // Plays one fixed schedule of 14 ticks for whichever poller is passed in. A change is applied
    // just before the tick with its number, so both runs meet it at the same point.
    const auto run = [this](const std::function<Step()> &tick) {
        const struct {
            int at;
            std::uint16_t plug; // 0 unplugs
        } changes[] = {{2, QELT_PRODUCT_ID_ALPHA}, {6, 0}, {8, QELT_PRODUCT_ID_GAMMA}, {11, 0}};
        std::vector<Step> steps;
        for (int i = 0; i < 14; ++i) {
            for (const auto &change : changes)
                if (change.at == i && change.plug != 0)
                    bus.plug(QELT_VENDOR_ID, change.plug, "1-2");
                else if (change.at == i)
                    bus.unplug("1-2");
            steps.push_back(tick());
        }
        return steps;
    };
    const std::vector<Step> window = run([this] {
        Tick();
        return Step{currentRow, Form1->Timer1->Interval, Device.IsConnected()};
    });
    // Both runs use the same Device, so the second has to start disconnected as the first did.
    Device.RefreshPresence();
    ASSERT_FALSE(Device.IsConnected());
    TPollingCycle cycle;
    const std::vector<Step> alone = run([&cycle] {
        const unsigned interval = cycle.Tick();
        return Step{cycle.Row(), interval, Device.IsConnected()};
    });
    ASSERT_EQ(alone.size(), window.size());
    for (std::size_t i = 0; i < window.size(); ++i)
        EXPECT_EQ(alone[i], window[i]) << "tick " << i << ": " << alone[i].Text() << ", the window's "
                                       << window[i].Text();
    // The run met both states and a find after a search that wrapped.
    EXPECT_EQ(window[2], (Step{0, 300, true}));
    // Tick 6 notices the unplug yet keeps row 0 and 1000 ms. Tick 7 tries row 1, and tick 8 finds
    // Gamma on row 2, still at 300 ms.
    EXPECT_EQ(window[6], (Step{0, 1000, false}));
    EXPECT_EQ(window[8], (Step{2, 300, true}));
}

TEST_F(Polling, ConnectedTicksLeaveTheSearchAlone)
{
    // Connected over the pass-through transport, which no tick of the search would choose: a
    // connected tick must not choose it either.
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
    currentRow = 1;
    Device.SetKsMode(false);
    // Detect works with the mode and fragment already set, so both come before it.
    Device.SetHardwareId(kBetaFragment);
    Device.Detect();
    ASSERT_TRUE(Device.IsConnected());
    recorder.clear();
    Tick();
    Tick();
    EXPECT_EQ(currentRow, 1);
    // Both refreshes read the pass-through interface in its own form.
    EXPECT_EQ(recorder.opened, std::vector<std::string>(2, pathOf(kBetaFragment, "1-2", kUsbClassText)));
    // Two refreshes of five requests each; the recorder was cleared after Detect, so its requests
    // are not counted.
    ASSERT_EQ(recorder.calls.size(), 10u);
    for (const auto &call : recorder.calls)
        EXPECT_TRUE(call.code == kIoctlToHost || call.code == kIoctlToDevice) << call.code;
    EXPECT_EQ(Presence(), "Beta Audio device is available");
}

TEST_F(Polling, ClosingWhileConnectedSendsNothing)
{
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
    // Beta is row 1, the first row tried, so a single tick connects.
    Tick();
    ASSERT_TRUE(Device.IsConnected());
    recorder.clear();
    Form1->Close();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(recorder.opened.empty());
    // No handle is held between ticks, so closing the window has none to close.
    EXPECT_EQ(recorder.closed, 0);
    EXPECT_EQ(recorder.openHandles(), 0u);
}

TEST_F(Polling, ClosingWhileConnectedClosesAHeldHandle)
{
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
    Tick();
    // Unlike a tick, this leaves a handle open, so the window closes with one still held.
    ASSERT_TRUE(Device.Open());
    recorder.clear();
    Form1->Close();
    // Exactly the held handle is closed, and no request is sent to the device first.
    EXPECT_EQ(recorder.closed, 1);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(recorder.openHandles(), 0u);
}

} // namespace
