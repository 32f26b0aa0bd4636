// A fourth model is one row. This program links the window, qelt-status and the driver's served
// list from the libraries the programs link, built once for them; only the table is its own, with
// a fourth row. Defined here, SupportedDevices is never taken from the library that holds the
// shipped table, so every count below comes from this table's size at run time: a count written
// anywhere as 3 would leave the fourth model unpolled here.
#include "SupportedModels.h"
#include "Status.h"
#include "form_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint16_t kDeltaProduct = 0x1004;

constexpr TSupportedDevice kRows[] = {
    SupportedDevice(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "Alpha"),
    SupportedDevice(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "Beta"),
    SupportedDevice(QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA, "Gamma"),
    SupportedDevice(QELT_VENDOR_ID, kDeltaProduct, "Delta"),
};

} // namespace

constinit const std::span<const TSupportedDevice> SupportedDevices = kRows;

namespace {

using FourthModel = qelt::test::FormTest;

TEST_F(FourthModel, TheWindowsSearchTriesItInTurnAndShowsItFound)
{
    for (int row : {1, 2, 3, 0, 1}) {
        Tick();
        EXPECT_EQ(currentRow, row);
    }
    currentRow = 0;
    bus.plug(QELT_VENDOR_ID, kDeltaProduct, "1-2");
    for (int ticks = 1; ticks <= 3; ++ticks) {
        Tick();
        EXPECT_EQ(Device.IsConnected(), ticks == 3) << ticks;
    }
    EXPECT_EQ(currentRow, 3);
    EXPECT_EQ(Presence(), "Delta Audio device is available");
}

TEST_F(FourthModel, QeltStatusFindsItAndNamesItsIds)
{
    // A look tries every row: one that finds nothing ends where it began, and the next tries the
    // fourth row last.
    TStatusPoller poller;
    ASSERT_EQ(poller.Look().kind, TReading::Absent);
    bus.plug(QELT_VENDOR_ID, kDeltaProduct, "1-2");
    bus.setRegister("1-2", 0xA6, 0x01);
    const TReading reading = poller.Look();
    ASSERT_EQ(reading.kind, TReading::Read);
    EXPECT_EQ(reading.row, 3);
    EXPECT_EQ(TextLine(reading).rfind("Delta: ", 0), 0u) << TextLine(reading);
    const std::string json = JsonLine(reading);
    const std::string device = R"("device":{"name":"Delta","vendor_id":"7a51","product_id":"1004"})";
    EXPECT_NE(json.find(device), std::string::npos) << json;
}

} // namespace
