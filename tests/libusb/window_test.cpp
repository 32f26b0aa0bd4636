// The monitor's window over real USB access on Linux: the window unit, the device object, the
// driver stand-in and the libusb transport, with an emulated device behind usbfs.
#include "SupportedModels.h"
#include "TolvaneUsb.h"
#include "Unit1.h"
#include "emulated_bus.h"
#include "form_test.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "simulated_stack.h"
#include "tolvane_driver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using qelt::test::Firmware;
using qelt::test::SetupBytes;

// Listing the tests needs no application; running them does.
class ApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override { Application->Initialize(); }
};
// The initializer registers the environment before main runs, and SetUp is called later from
// RUN_ALL_TESTS. GoogleTest takes ownership of the object, so it must not be deleted here.
const testing::Environment *const kApplication = testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// The emulated bus, libusb and the driver stand-in with a recorder in front, installed for as long
// as the test lives.
class LibusbStack : public testing::Test {
protected:
    LibusbStack() { qelt::winapi::installDriver(&recorder); }
    ~LibusbStack() override
    {
        Device.Close();
        qelt::winapi::installDriver(nullptr);
    }

    qelt::test::EmulatedBus bus;
    qelt::libusb::LibusbTransport transport{std::chrono::milliseconds(200)};
    qelt::driver::TolvaneDriver driver{transport, ServedModels()};
    qelt::test::RecordingDriver recorder{driver};

    // The interface the window's device object opened last: the one it keeps.
    std::string LastOpened() const { return recorder.opens.empty() ? std::string() : recorder.opens.back().path; }
};

class WindowOverLibusb : public qelt::test::FormTestOn<LibusbStack> {
protected:
    // Captions come in the order mute, format, frequency, bit depth; the expected vectors in the
    // tests follow it.
    std::vector<std::string> Status() const
    {
        return {String(Form1->lblMute->Caption), String(Form1->lblCurrentFormat1->Caption),
                String(Form1->lblCurrentFreq1->Caption), String(Form1->lblCurrentBit1->Caption)};
    }
    // True if even one of the four labels is enabled, so a false result proves that all four are
    // greyed.
    bool AnyStatusEnabled() const
    {
        return Form1->lblMute->Enabled || Form1->lblCurrentFormat1->Enabled || Form1->lblCurrentFreq1->Enabled ||
               Form1->lblCurrentBit1->Enabled;
    }
    // These register values together show as "Playing", "PCM", "176.4KHz" and "32 bits". Register
    // 0xA5 is also read by the refresh but is not set here. Keep the returned reference to unplug
    // the device or inspect its requests.
    Firmware &PlugBeta(const std::string &port, int address)
    {
        Firmware &beta = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, port, address);
        beta.setRegister(0xA4, 0x04);
        beta.setRegister(0xA6, 0x01);
        beta.setRegister(0xA7, 0x02);
        return beta;
    }
};

TEST_F(WindowOverLibusb, FindsTheModelOnItsRowAndShowsItsStatus)
{
    Firmware &beta = PlugBeta("2", 2);
    Tick(); // row 1
    EXPECT_EQ(Presence(), "Beta Audio device is available");
    EXPECT_EQ(Status(), (std::vector<std::string>{"Playing", "PCM", "176.4KHz", "32 bits"}));
    EXPECT_TRUE(Form1->lblCurrentBit1->Enabled);
    EXPECT_NE(LastOpened().find("#1-2#"), std::string::npos);

    // The kernel-streaming probe is the driver's own business; the refresh reaches the device.
    const std::vector<SetupBytes> refresh = {{0x43, 0x90, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
                                             {0xC3, 0x91, 0x00, 0x00, 0xA4, 0x00, 0x01, 0x00},
                                             {0xC3, 0x91, 0x00, 0x00, 0xA5, 0x00, 0x01, 0x00},
                                             {0xC3, 0x91, 0x00, 0x00, 0xA6, 0x00, 0x01, 0x00},
                                             {0xC3, 0x91, 0x00, 0x00, 0xA7, 0x00, 0x01, 0x00}};
    EXPECT_EQ(beta.setups(), refresh);
    EXPECT_EQ(recorder.openHandles(), 0u);
}

TEST_F(WindowOverLibusb, UnplugIsSeenAtTheNextTickAndAReplugOnAnotherPortIsFound)
{
    Firmware &beta = PlugBeta("2", 2);
    Tick();
    ASSERT_EQ(Presence(), "Beta Audio device is available");

    bus.unplug(beta);
    Tick();
    EXPECT_EQ(Presence(), "No USB Audio device");
    EXPECT_FALSE(AnyStatusEnabled());

    PlugBeta("3", 5);
    Tick(); // row 2
    Tick(); // row 0
    EXPECT_EQ(Presence(), "No USB Audio device");
    Tick(); // row 1
    EXPECT_EQ(Presence(), "Beta Audio device is available");
    EXPECT_NE(LastOpened().find("#1-3#"), std::string::npos);
    EXPECT_EQ(Status(), (std::vector<std::string>{"Playing", "PCM", "176.4KHz", "32 bits"}));
}

// A move to another port and the unplug of the unit being read, between two ticks: the window
// never goes on showing the device that left, and shows the one that is there.
TEST_F(WindowOverLibusb, AfterAMoveOrTheUnplugOfTheUnitReadTheUnitThereIsShown)
{
    for (bool secondUnit : {false, true}) {
        SCOPED_TRACE(secondUnit ? "two units, the one read unplugged" : "moved to another port");
        const int address = secondUnit ? 10 : 2; // a fresh address for each plug, as the kernel gives
        Firmware *read = &PlugBeta("2", address);
        Firmware *other = secondUnit ? &PlugBeta("3", address + 1) : nullptr;
        Tick();
        ASSERT_EQ(Presence(), "Beta Audio device is available");
        if (other != nullptr && LastOpened().find("#1-3#") != std::string::npos)
            std::swap(read, other);
        ASSERT_EQ(Status(), (std::vector<std::string>{"Playing", "PCM", "176.4KHz", "32 bits"}));

        bus.unplug(*read);
        if (other == nullptr)
            other = &PlugBeta("4", address + 2);
        other->setRegister(0xA6, 0x05); // muted
        Tick();
        EXPECT_EQ(Presence(), "No USB Audio device");
        EXPECT_FALSE(AnyStatusEnabled());

        // The search resumes at the row after Beta's: Gamma, Alpha, then Beta again.
        for (int tick = 0; tick < 3; ++tick)
            Tick();
        EXPECT_EQ(Presence(), "Beta Audio device is available");
        EXPECT_EQ(Status()[0], "Mute");
        EXPECT_TRUE(Form1->lblMute->Enabled);
        EXPECT_FALSE(Form1->lblCurrentFormat1->Enabled);
        bus.unplug(*other);
        Tick();
        ASSERT_EQ(Presence(), "No USB Audio device");
        while (currentRow != 0)
            Tick();
    }
}

// One timed-out transfer a refresh, not five: the other requests of that open never reach the
// device. Nothing read, the status lines are greyed; answering again, the device is read in full.
TEST_F(WindowOverLibusb, ASilentDeviceCostsOneTimedOutTransferARefresh)
{
    Firmware &beta = PlugBeta("2", 2);
    Tick();
    ASSERT_EQ(beta.setups().size(), 5u);
    ASSERT_TRUE(Form1->lblMute->Enabled);

    beta.setBehaviour(qelt::test::Behaviour::Silent);
    const SetupBytes reset = {0x43, 0x90, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
    for (std::size_t refresh = 1; refresh <= 2; ++refresh) {
        Tick();
        const std::vector<SetupBytes> setups = beta.setups();
        ASSERT_EQ(setups.size(), 5 + refresh);
        EXPECT_EQ(setups.back(), reset);
        EXPECT_EQ(Presence(), "Beta Audio device is available");
        EXPECT_EQ(Status(), (std::vector<std::string>{"Playing", "PCM", "176.4KHz", "32 bits"}));
        EXPECT_FALSE(AnyStatusEnabled());
        EXPECT_EQ(recorder.openHandles(), 0u);
    }

    beta.setBehaviour(qelt::test::Behaviour::Answer);
    beta.setRegister(0xA4, 0x09);
    Tick();
    EXPECT_EQ(beta.setups().size(), 12u);
    EXPECT_EQ(Status(), (std::vector<std::string>{"Playing", "PCM", "768KHz  ", "32 bits"}));
    EXPECT_TRUE(Form1->lblCurrentFreq1->Enabled);
}

// A device that stops answering and is unplugged while a refresh waits for it: the refresh ends
// at the unplug, and the next tick finds no device. The unplug must land while the request is in
// flight; where a loaded machine let the request time out first, the device is plugged again and
// unplugged once more.
TEST_F(WindowOverLibusb, AHungDeviceUnpluggedDuringARefreshIsGoneAtTheNextTick)
{
    std::size_t givenBack = 0;
    for (int address = 2; address < 12 && givenBack == 0; ++address) {
        Firmware &beta = PlugBeta("2", address);
        for (int tick = 0; tick < 3 && Presence() != "Beta Audio device is available"; ++tick)
            Tick();
        ASSERT_EQ(Presence(), "Beta Audio device is available");
        ASSERT_TRUE(Form1->lblMute->Enabled);

        beta.setBehaviour(qelt::test::Behaviour::Silent);
        std::thread unplugger([&] {
            const bool inFlight = beta.waitForUrbInFlight(std::chrono::seconds(10));
            const std::size_t given = bus.unplug(beta);
            if (inFlight)
                givenBack = given;
        });
        Tick();
        unplugger.join();
        EXPECT_EQ(Presence(), "Beta Audio device is available");
        EXPECT_FALSE(AnyStatusEnabled());
        EXPECT_EQ(recorder.openHandles(), 0u);

        Tick();
        EXPECT_EQ(Presence(), "No USB Audio device");
        EXPECT_FALSE(AnyStatusEnabled());
    }
    EXPECT_EQ(givenBack, 1u);
}

TEST_F(WindowOverLibusb, ADeviceTheUserMayNotOpenIsShownPresentWithGreyedStatus)
{
    Firmware &beta = PlugBeta("2", 2);
    ASSERT_EQ(chmod(bus.nodeFile(2).c_str(), 0), 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        qelt::test::WithoutFileOverride asUser;
        Tick();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Presence(), "Beta Audio device is available");
    EXPECT_FALSE(AnyStatusEnabled());
    // Below the window, the one line that says why, however many refreshes were refused.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("7a51:1002 on bus 1 port 2: permission denied"), std::string::npos) << said;
    EXPECT_TRUE(beta.setups().empty());
    EXPECT_EQ(recorder.openHandles(), 0u);
}

} // namespace
