#include "Unit1.h"

#include "SupportedModels.h"
#include "form_test.h"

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
        EXPECT_STREQ(Device.HardwareId(), kFragments[row]);
        EXPECT_TRUE(Device.KsMode());
        EXPECT_EQ(Form1->Timer1->Interval, 300u);
        EXPECT_EQ(Presence(), "No USB Audio device");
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
    const std::string path = Device.DevicePath();
    Tick();
    Tick();
    EXPECT_EQ(currentRow, 1);
    EXPECT_FALSE(Device.KsMode());
    EXPECT_EQ(Device.DevicePath(), path);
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
    EXPECT_EQ(Device.Handle(), nullptr);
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
    EXPECT_EQ(Device.Handle(), nullptr);
}

} // namespace
