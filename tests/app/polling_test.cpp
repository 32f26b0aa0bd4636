#include "Unit1.h"

#include "SupportedModels.h"
#include "form_test.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Polling = qelt::test::FormTest;

const char *const kFragments[] = {QELT_FRAGMENT_ALPHA, QELT_FRAGMENT_BETA, QELT_FRAGMENT_GAMMA};

TEST_F(Polling, TableRowsCarryTheSupportedFragments)
{
    for (int row = 0; row < 3; ++row) {
        EXPECT_STREQ(SupportedDevices[row].hardwareId, kFragments[row]);
        EXPECT_EQ(SupportedDevices[row].hardwareId[19], '\0');
    }
    EXPECT_STREQ(SupportedDevices[0].name, "Alpha");
    EXPECT_STREQ(SupportedDevices[1].name, "Beta");
    EXPECT_STREQ(SupportedDevices[2].name, "Gamma");
}

TEST_F(Polling, SearchesRowsOneTwoZeroEvery300Milliseconds)
{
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
    const int ticksToFind[] = {3, 1, 2};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        bus.plug(QELT_VENDOR_ID, products[row], "1-2");
        recorder.clear();
        int ticks = 0;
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
        Device.RefreshPresence();
        currentRow = 0;
    }
}

TEST_F(Polling, FindsRowZeroOnTheThirdTickThenTestsPresenceEverySecond)
{
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "1-2");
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
        if (tick.restarted)
            EXPECT_GT(after, static_cast<int>(tick.interval) - 50);
        else
            EXPECT_LE(after, before);
        EXPECT_EQ(Presence(), tick.presence);
    }
}

TEST_F(Polling, ConnectedTicksLeaveTheSearchAlone)
{
    // Connected over the pass-through transport, which no tick of the search would choose: a
    // connected tick must not choose it either.
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
    currentRow = 1;
    Device.SetKsMode(false);
    Device.SetHardwareId(QELT_FRAGMENT_BETA);
    Device.Detect();
    ASSERT_TRUE(Device.IsConnected());
    recorder.clear();
    Tick();
    Tick();
    EXPECT_EQ(currentRow, 1);
    // Both refreshes read the pass-through interface in its own form.
    EXPECT_EQ(recorder.opened, std::vector<std::string>(2, pathOf(QELT_FRAGMENT_BETA, "1-2", kUsbClassText)));
    ASSERT_EQ(recorder.calls.size(), 10u);
    for (const auto &call : recorder.calls)
        EXPECT_TRUE(call.code == kIoctlToHost || call.code == kIoctlToDevice) << call.code;
    EXPECT_EQ(Presence(), "Beta Audio device is available");
}

TEST_F(Polling, ClosingWhileConnectedSendsNothing)
{
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
    Tick();
    ASSERT_TRUE(Device.IsConnected());
    recorder.clear();
    Form1->Close();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(recorder.opened.empty());
    EXPECT_EQ(recorder.closed, 0);
    EXPECT_EQ(recorder.openHandles(), 0u);
}

TEST_F(Polling, ClosingWhileConnectedClosesAHeldHandle)
{
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
    Tick();
    ASSERT_TRUE(Device.Open());
    recorder.clear();
    Form1->Close();
    EXPECT_EQ(recorder.closed, 1);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(recorder.openHandles(), 0u);
}

} // namespace
