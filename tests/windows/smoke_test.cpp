// The device object on the real platform with no driver of ours installed: nothing is found.
#include "TolvaneUsb.h"

#include <gtest/gtest.h>

TEST(WindowsDevice, FindsNothingWithoutTheDriver)
{
    TolvaneUsb device;
    device.SetKsMode(true);
    EXPECT_FALSE(device.Detect());
    EXPECT_FALSE(device.IsConnected());
    EXPECT_FALSE(device.RefreshPresence());
}
