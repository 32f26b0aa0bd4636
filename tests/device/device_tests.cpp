// The device object against a scripted driver under the real Windows-shaped layer: any
// interface path can be listed, and the listing, opens and I/O controls can be made to fail. The
// recorder in front of the driver sees every open and I/O control byte for byte, as a driver
// does; what the object keeps shows only there, in what it opens and sends.
#include "SupportedModels.h"
#include "TolvaneUsb.h"
#include "device_cases.h"
#include "simulated_stack.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qelt::test::IoRecord;
using qelt::test::RecordingDriver;

class ScriptedDriver : public qelt::winapi::KernelDriver {
public:
    std::vector<qelt::winapi::DeviceInterface> present;
    DWORD listError = ERROR_SUCCESS;        // the listing fails with it
    std::vector<std::string> failingPaths; // I/O controls on these paths fail
    DWORD openError = ERROR_SUCCESS;
    DWORD ioError = ERROR_SUCCESS;
    BYTE reply = 0x5A; // what a device-to-host request returns

    void add(const GUID &cls, const std::string &path) { present.push_back({cls, path}); }

    DWORD interfaces(std::vector<qelt::winapi::DeviceInterface> &list) override
    {
        list = present;
        return listError;
    }

    DWORD open(std::string_view path, const qelt::winapi::OpenRequest &,
               std::unique_ptr<qelt::winapi::KernelDevice> &device) override
    {
        bool listed = false;
        for (const auto &i : present)
            listed = listed || i.path == path;
        if (!listed)
            return ERROR_FILE_NOT_FOUND;
        if (openError != ERROR_SUCCESS)
            return openError;
        device = std::make_unique<Device>(*this, std::string(path));
        return ERROR_SUCCESS;
    }

private:
    class Device final : public qelt::winapi::KernelDevice {
    public:
        Device(ScriptedDriver &driver, std::string path) : driver_(driver), path_(std::move(path)) {}
        DWORD ioControl(DWORD, const void *, DWORD, void *out, DWORD outSize, DWORD *bytesReturned) override
        {
            *bytesReturned = 0;
            for (const auto &p : driver_.failingPaths)
                if (p == path_)
                    return ERROR_GEN_FAILURE;
            if (driver_.ioError != ERROR_SUCCESS)
                return driver_.ioError;
            if (out != nullptr && outSize > 0) {
                std::memset(out, driver_.reply, outSize);
                *bytesReturned = outSize;
            }
            return ERROR_SUCCESS;
        }

    private:
        ScriptedDriver &driver_;
        std::string path_;
    };
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { qelt::winapi::installDriver(&recorder); }
    void TearDown() override { qelt::winapi::installDriver(nullptr); }

    std::string AddAlpha(const std::string &instance = "1-1")
    {
        std::string path = pathOf(kAlphaFragment, instance, kKsClassText);
        driver.add(kDriverClass, path);
        return path;
    }

    // The path an object keeps, as its Open asks the driver for it (listed or not). For an object
    // that holds no handle.
    std::string KeptPath(TolvaneUsb &object)
    {
        const std::size_t before = recorder.opens.size();
        object.Open();
        object.Close();
        EXPECT_EQ(recorder.opens.size(), before + 1) << "an Open asks the driver once";
        return recorder.opens.size() > before ? recorder.opens.back().path : std::string("(no open)");
    }

    ScriptedDriver driver;
    RecordingDriver recorder{driver};
    TolvaneUsb usb; // declared after the driver: its destructor may still close through it
};

} // namespace

TEST_F(DeviceTest, StartsDisconnectedHoldingNothingWithNoPathThePassThroughTransportAndTheFirstModelsFragment)
{
    EXPECT_FALSE(usb.IsConnected());
    BYTE value = 0x33;
    SetLastError(0);
    EXPECT_FALSE(usb.ControlRequest(0xC3, 0x91, 0, 0xA6, &value, 1));
    EXPECT_EQ(GetLastError(), 0u) << "nothing held, so nothing is called";
    EXPECT_EQ(KeptPath(usb), "");

    // Another model listed first under both classes, so that another fragment or class would show.
    for (const char *fragment : {kBetaFragment, kAlphaFragment}) {
        driver.add(kDriverClass, pathOf(fragment, "1-1", kKsClassText));
        driver.add(GUID_DEVINTERFACE_USB_DEVICE, pathOf(fragment, "1-1", kUsbClassText));
    }
    recorder.clear();
    EXPECT_TRUE(usb.Detect());
    EXPECT_EQ(recorder.opened, std::vector<std::string>{pathOf(kAlphaFragment, "1-1", kUsbClassText)});
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].code, kIoctlToHost);
}

TEST_F(DeviceTest, NoInterfaceLeavesConnectedAsItWasUntilPresenceIsRefreshed)
{
    usb.SetKsMode(true);
    AddAlpha();
    ASSERT_TRUE(usb.Detect());
    driver.present.clear();

    // A Detect that finds nothing returns false but leaves the connected flag alone. Whoever wants
    // to notice a removal has to call RefreshPresence.
    EXPECT_FALSE(usb.Detect());
    EXPECT_TRUE(usb.IsConnected());
    EXPECT_FALSE(usb.RefreshPresence());
    EXPECT_FALSE(usb.IsConnected());
}

TEST_F(DeviceTest, DetectSelectsTheLastMatchAndReturnsItsProbe)
{
    usb.SetKsMode(true);
    const std::string first = AddAlpha("1-1");
    driver.add(kDriverClass, pathOf(kBetaFragment, "1-2", kKsClassText));
    const std::string second = AddAlpha("1-3");

    struct Case {
        std::vector<std::string> failing;
        bool result;
    } cases[] = {{{first}, true}, {{second}, false}, {{first, second}, false}, {{}, true}};
    for (const auto &c : cases) {
        driver.failingPaths = c.failing;
        EXPECT_EQ(usb.Detect(), c.result);
        EXPECT_TRUE(usb.IsConnected());
        EXPECT_EQ(KeptPath(usb), second);
    }
}

TEST_F(DeviceTest, AFailedProbeStillConnects)
{
    usb.SetKsMode(true);
    const std::string path = AddAlpha();
    for (DWORD openError : {DWORD(ERROR_SUCCESS), DWORD(ERROR_ACCESS_DENIED)}) {
        TolvaneUsb fresh;
        fresh.SetKsMode(true);
        driver.openError = openError;
        driver.ioError = ERROR_GEN_FAILURE;
        EXPECT_FALSE(fresh.Detect());
        EXPECT_TRUE(fresh.IsConnected());
        EXPECT_EQ(recorder.openHandles(), 0u);
        EXPECT_EQ(KeptPath(fresh), path);
    }
}

// A path of the driver's class with text in place of the hardware IDs, which any fragment can be
// made to match.
std::string PathHolding(const std::string &text)
{
    return "\\\\?\\usb#" + text + "#1-1#" + kKsClassText;
}

TEST_F(DeviceTest, FragmentsThatMatchNothing)
{
    usb.SetKsMode(true);
    AddAlpha();
    // Fifty characters: dropped, neither cut to the 49 the field holds nor kept whole, so even a
    // path holding all of it does not match.
    const std::string tooLong = std::string(kAlphaFragment) + std::string(50 - 17, 'x');
    driver.add(kDriverClass, PathHolding(tooLong));
    for (const char *fragment : {"VID_7A51&PID_1001", "", kGammaFragment, tooLong.c_str(),
                                 static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(fragment != nullptr ? fragment : "null");
        usb.SetHardwareId(fragment);
        EXPECT_FALSE(usb.Detect());
        EXPECT_FALSE(usb.IsConnected());
        EXPECT_FALSE(usb.RefreshPresence());
        EXPECT_TRUE(recorder.opens.empty());
    }
}

TEST_F(DeviceTest, AFragmentOfFortyNineCharactersIsKeptWhole)
{
    usb.SetKsMode(true);
    const std::string longest = std::string(kAlphaFragment) + std::string(49 - 17, 'x');
    driver.add(kDriverClass, PathHolding(longest.substr(0, 48))); // matched only by a cut fragment
    driver.add(kDriverClass, PathHolding(longest));
    usb.SetHardwareId(longest.c_str());
    EXPECT_TRUE(usb.Detect());
    EXPECT_EQ(recorder.opened, std::vector<std::string>{PathHolding(longest)});
}

TEST_F(DeviceTest, PathsLongerThanTheFieldAreSkippedNeverCutAndTheWalkGoesOnPastAnyPath)
{
    usb.SetKsMode(true);
    const std::string head = pathOf(kAlphaFragment, "", kKsClassText);
    const std::string fits = head + std::string(511 - head.size(), 'a');
    const std::string tooLong = head + std::string(512 - head.size(), 'b');

    // Paths so short that their detail record is smaller than the record itself, then the longest
    // that fits, then one too long, which a cut would make match.
    for (const char *shortPath : {"", "a", "ab"})
        driver.add(kDriverClass, shortPath);
    driver.add(kDriverClass, fits);
    driver.add(kDriverClass, tooLong);
    EXPECT_TRUE(usb.Detect());
    EXPECT_EQ(recorder.opened, std::vector<std::string>{fits});

    driver.present = {{kDriverClass, tooLong}};
    EXPECT_FALSE(usb.RefreshPresence());
    EXPECT_EQ(KeptPath(usb), fits);
    EXPECT_EQ(qelt::winapi::liveLocalAllocations(), 0u);
}

TEST_F(DeviceTest, ProbeAndOpenAskForReadAndWriteSharedForBothAsAnExistingFile)
{
    const std::string ksPath = AddAlpha();
    const std::string usbPath = pathOf(kAlphaFragment, "1-1", kUsbClassText);
    driver.add(GUID_DEVINTERFACE_USB_DEVICE, usbPath);
    for (bool ks : {true, false}) {
        usb.SetKsMode(ks);
        for (const char *step : {"probe", "open"}) {
            SCOPED_TRACE(testing::Message() << step << (ks ? " kernel streaming" : " pass-through"));
            if (step[0] == 'p')
                ASSERT_TRUE(usb.Detect());
            else
                ASSERT_TRUE(usb.Open());
            // The layer hands a driver nothing but existing files: that it got here says
            // OPEN_EXISTING.
            ASSERT_FALSE(recorder.opens.empty());
            const qelt::test::OpenRecord &asked = recorder.opens.back();
            EXPECT_EQ(asked.path, ks ? ksPath : usbPath);
            EXPECT_EQ(asked.request.desiredAccess, GENERIC_READ | GENERIC_WRITE);
            EXPECT_EQ(asked.request.shareMode, FILE_SHARE_READ | FILE_SHARE_WRITE);
            EXPECT_EQ(asked.request.flagsAndAttributes, 0u);
        }
        usb.Close();
    }
}

TEST_F(DeviceTest, RefreshPresenceNeitherProbesNorMovesThePath)
{
    usb.SetKsMode(true);
    const std::string path = AddAlpha("1-1");
    ASSERT_TRUE(usb.Detect());
    recorder.clear();
    AddAlpha("1-9");

    EXPECT_TRUE(usb.RefreshPresence());
    EXPECT_TRUE(recorder.opens.empty());
    EXPECT_EQ(KeptPath(usb), path);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(DeviceTest, ChangingTheFragmentWaitsForTheNextPresenceCheck)
{
    usb.SetKsMode(true);
    AddAlpha();
    ASSERT_TRUE(usb.Detect());
    usb.SetHardwareId(kBetaFragment);
    EXPECT_TRUE(usb.IsConnected());
    EXPECT_FALSE(usb.RefreshPresence());
}

TEST_F(DeviceTest, OpenHoldsOneHandleAndCloseReleasesItOnce)
{
    usb.SetKsMode(true);
    AddAlpha();
    ASSERT_TRUE(usb.Detect());
    recorder.clear();

    EXPECT_TRUE(usb.Open());
    EXPECT_TRUE(usb.Open());
    EXPECT_EQ(recorder.openHandles(), 1u);
    EXPECT_EQ(recorder.closed, 1);

    usb.Close();
    usb.Close();
    EXPECT_EQ(recorder.closed, 2);
    EXPECT_EQ(recorder.openHandles(), 0u);
    BYTE value = 0;
    EXPECT_FALSE(usb.ControlRequest(0xC3, 0x91, 0, 0xA6, &value, 1));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(DeviceTest, AFailedOpenHoldsTheInvalidHandleUntilClosed)
{
    usb.SetKsMode(true);
    AddAlpha();
    ASSERT_TRUE(usb.Detect());
    driver.openError = ERROR_ACCESS_DENIED;

    EXPECT_FALSE(usb.Open());
    // The invalid handle is held and handed to the platform, which refuses it.
    BYTE value = 0x33;
    SetLastError(0);
    EXPECT_FALSE(usb.ControlRequest(0xC3, 0x91, 0, 0xA6, &value, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(value, 0x33);
    usb.Close();
    // Closed: nothing is held, so nothing is handed over.
    SetLastError(0);
    EXPECT_FALSE(usb.ControlRequest(0xC3, 0x91, 0, 0xA6, &value, 1));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(recorder.openHandles(), 0u);
}

TEST_F(DeviceTest, TheDestructorClosesAHeldHandle)
{
    AddAlpha();
    {
        TolvaneUsb scoped;
        scoped.SetKsMode(true);
        ASSERT_TRUE(scoped.Detect());
        ASSERT_TRUE(scoped.Open());
        EXPECT_EQ(recorder.openHandles(), 1u);
    }
    EXPECT_EQ(recorder.openHandles(), 0u);
}

TEST_F(DeviceTest, RequestsGoOutByteForByteInBothForms)
{
    AddAlpha();
    driver.add(GUID_DEVINTERFACE_USB_DEVICE, pathOf(kAlphaFragment, "1-1", kUsbClassText));

    // A read's data stage goes out as the caller's buffer held it: zeros here.
    struct Case {
        bool ks;
        BYTE type, request;
        WORD value, index;
        Bytes data;
        DWORD code;
        Bytes in; // the whole input, byte for byte
    } cases[] = {
        {true, 0xC3, 0x91, 0, 0xA6, {0}, kIoctlKsProperty, ksRequest(kKsGet, 0x91, 0, 0xA6, 1, {0}, 48)},
        {true, 0x43, 0x90, 0, 0x00, {0x00}, kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0x00, 1, {0x00}, 48)},
        {true, 0x41, 0x12, 0x1234, 0xBEEF, {0xDE, 0xAD, 0xBE}, kIoctlKsProperty,
         ksRequest(kKsSet, 0x12, 0x1234, 0xBEEF, 3, {0xDE, 0xAD, 0xBE}, 50)},
        {true, 0xC0, 0x01, 0, 0, {}, kIoctlKsProperty, ksRequest(kKsGet, 0x01, 0, 0, 0, {}, 48)},
        {false, 0xC3, 0x91, 0, 0xA6, {0}, kIoctlToHost, passThrough(0xC3, 0x91, 0, 0xA6, 0)},
        {false, 0x43, 0x90, 0x0102, 0x0304, {0x07}, kIoctlToDevice, passThrough(0x43, 0x90, 0x0102, 0x0304, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "ks " << c.ks << " type 0x" << std::hex << int(c.type));
        usb.SetKsMode(c.ks);
        ASSERT_TRUE(usb.Detect());
        ASSERT_TRUE(usb.Open());
        recorder.clear();
        Bytes data = c.data;
        EXPECT_TRUE(usb.ControlRequest(c.type, c.request, c.value, c.index, data.data(), DWORD(data.size())));
        usb.Close();

        ASSERT_EQ(recorder.calls.size(), 1u);
        const IoRecord &call = recorder.calls[0];
        EXPECT_EQ(call.code, c.code);
        EXPECT_EQ(call.outSize, c.data.size());
        EXPECT_EQ(call.in, c.in);
        if (c.type & 0x80) {
            EXPECT_EQ(data, Bytes(c.data.size(), driver.reply));
        }
    }
    EXPECT_EQ(qelt::winapi::liveLocalAllocations(), 0u);
}

TEST_F(DeviceTest, NothingIsSentWithoutAHandleAndAFailureLeavesTheBufferAlone)
{
    usb.SetKsMode(true);
    AddAlpha();
    ASSERT_TRUE(usb.Detect());
    recorder.clear();

    BYTE value = 0x44;
    EXPECT_FALSE(usb.ControlRequest(0xC3, 0x91, 0, 0xA4, &value, 1));
    EXPECT_TRUE(recorder.calls.empty());

    for (bool ks : {true, false}) {
        usb.SetKsMode(ks);
        ASSERT_TRUE(usb.Open());
        driver.ioError = ERROR_GEN_FAILURE;
        EXPECT_FALSE(usb.ControlRequest(0xC3, 0x91, 0, 0xA4, &value, 1));
        EXPECT_EQ(value, 0x44);
        usb.Close();
    }
    EXPECT_EQ(qelt::winapi::liveLocalAllocations(), 0u);
}

TEST_F(DeviceTest, AListingThatFailsIsAnEmptyList)
{
    usb.SetKsMode(true);
    AddAlpha();
    ASSERT_TRUE(usb.Detect());
    for (DWORD error : {DWORD(ERROR_NOT_ENOUGH_MEMORY), DWORD(ERROR_GEN_FAILURE)}) {
        SCOPED_TRACE(error);
        driver.listError = error;
        recorder.clear();
        EXPECT_FALSE(usb.Detect());
        EXPECT_TRUE(usb.IsConnected()) << "only a presence check clears it";
        EXPECT_TRUE(recorder.opens.empty());
        EXPECT_FALSE(usb.RefreshPresence());
        EXPECT_FALSE(usb.IsConnected());
        EXPECT_EQ(qelt::winapi::openDeviceInfoListCount(), 0u);
        driver.listError = ERROR_SUCCESS;
        ASSERT_TRUE(usb.RefreshPresence());
    }
}

namespace {

using qelt::test::InstanceOf;
using qelt::test::Model;
using qelt::test::Traffic;

// The cases the Wine suite runs too, here over the driver stand-in and the simulated bus.
class SharedDeviceCases : public qelt::test::SimulatedStackTest {
public:
    void Reset()
    {
        for (const std::string &instance : plugged_)
            if (bus.isPlugged(instance))
                bus.unplug(instance);
        plugged_.clear();
        recorder.clear();
    }
    void Plug(const Model &model, const std::string &instance)
    {
        bus.plug(QELT_VENDOR_ID, model.productId, instance);
        plugged_.push_back(instance);
    }
    void Unplug(const std::string &instance) { bus.unplug(instance); }
    void SetRegister(const std::string &instance, WORD reg, BYTE value) { bus.setRegister(instance, reg, value); }
    BYTE Register(const std::string &instance, WORD reg) { return bus.registerValue(instance, reg); }
    void Forget() { recorder.clear(); }
    // Calls here are synchronous: everything has arrived by the time it is asked for.
    Traffic Seen(std::size_t)
    {
        Traffic seen;
        for (const std::string &path : recorder.opened)
            seen.opened.push_back(InstanceOf(path));
        seen.closed = std::size_t(recorder.closed);
        for (const IoRecord &call : recorder.calls)
            seen.requests.push_back({InstanceOf(call.path), call.code, call.in, call.outSize, call.bytesReturned});
        return seen;
    }

protected:
    void TearDown() override { Device.Close(); }

private:
    std::vector<std::string> plugged_;
};

} // namespace

namespace qelt::test {
INSTANTIATE_TYPED_TEST_SUITE_P(DriverStandIn, DeviceCases, SharedDeviceCases);
} // namespace qelt::test
