// The whole device path on Linux: the device object over the Windows-shaped layer, the driver
// stand-in over the libusb transport, and an emulated device behind usbfs.
#include "SupportedModels.h"
#include "TolvaneUsb.h"
#include "emulated_bus.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "simulated_stack.h"
#include "tolvane_driver.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace {

using qelt::driver::TolvaneDriver;
using qelt::libusb::LibusbTransport;
using qelt::test::Behaviour;
using qelt::test::EmulatedBus;
using qelt::test::Firmware;
using qelt::test::SetupBytes;
using qelt::test::WithoutFileOverride;

// GET_DESCRIPTOR for the device descriptor, 18 bytes (0x12), with index 1. Comparing whole packets
// pins down every field and its byte order.
constexpr SetupBytes kPassThroughProbe{0x80, 0x06, 0x00, 0x01, 0x01, 0x00, 0x12, 0x00};
constexpr SetupBytes kReadA6{0xC3, 0x91, 0x00, 0x00, 0xA6, 0x00, 0x01, 0x00};
constexpr SetupBytes kWrite0{0x43, 0x90, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
// The path the device object opens, up to the class text that Form::classSuffix adds. Its 1-2 is
// the transport's instance, bus 1 port 2, where the tests plug Beta.
const std::string kBetaAt12 = "\\\\?\\usb#vid_7a51&pid_1002#1-2#";

// Torn down in reverse: the device object closes, the driver goes, libusb stops, then the bus.
// The recorder in front of the driver shows what the device object opens.
class StackTest : public testing::Test {
protected:
    // The members exist by the time this body runs, so the recorder can be installed before the
    // device object makes its first call.
    StackTest()
    {
        qelt::winapi::installDriver(&recorder);
        device.SetHardwareId(kBetaFragment);
    }
    // Runs before any member is destroyed: the device closes while the driver is still installed,
    // and the driver is uninstalled before the recorder goes, so no pointer to it is left behind.
    ~StackTest() override
    {
        device.Close();
        qelt::winapi::installDriver(nullptr);
    }

    // The order of these members matters: the driver is built on the transport and the recorder on
    // the driver, and destruction runs the other way.
    EmulatedBus bus;
    LibusbTransport transport{std::chrono::milliseconds(200)};
    TolvaneDriver driver{transport, ServedModels()};
    qelt::test::RecordingDriver recorder{driver};
    TolvaneUsb device;
};

// One of the two ways the device object reaches the driver, with the traces it leaves: the class
// text ending the opened path and the packets sent by Detect.
struct Form {
    const char *name;
    bool ksMode;
    const char *classSuffix;
    // Empty for kernel streaming, where Detect finds the device without sending it anything;
    // pass-through sends one descriptor request.
    std::vector<SetupBytes> probe; // what Detect sends to the device
};

void PrintTo(const Form &form, std::ostream *os) { *os << form.name; }

class RequestFormTest : public StackTest, public testing::WithParamInterface<Form> {};

TEST_P(RequestFormTest, DetectOpenReadAndWriteReachTheDevice)
{
    const Form &form = GetParam();
    // A second supported model, plugged first, so that picking whatever device comes first would
    // fail.
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "3", 3);
    Firmware &beta = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    beta.setRegister(0xA6, 0x05);
    beta.setRegister(0x00, 0x7F);
    device.SetKsMode(form.ksMode);

    EXPECT_TRUE(device.Detect());
    EXPECT_TRUE(device.IsConnected());
    EXPECT_EQ(beta.setups(), form.probe);

    ASSERT_TRUE(device.Open());
    EXPECT_EQ(recorder.opened.back(), kBetaAt12 + form.classSuffix);
    BYTE zero = 0x00;
    EXPECT_TRUE(device.ControlRequest(0x43, 0x90, 0, 0x00, &zero, 1));
    BYTE flags = 0xEE;
    EXPECT_TRUE(device.ControlRequest(0xC3, 0x91, 0, 0xA6, &flags, 1));
    device.Close();

    EXPECT_EQ(flags, 0x05);
    EXPECT_EQ(beta.reg(0x00), 0x00);
    // The full log in order: the probe, the write, the read. Open and Close must add no packet of
    // their own.
    std::vector<SetupBytes> expected = form.probe;
    expected.push_back(kWrite0);
    expected.push_back(kReadA6);
    EXPECT_EQ(beta.setups(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RequestFormTest,
    testing::Values(Form{"KernelStreaming", true, kKsClassText, {}},
                    Form{"PassThrough", false, kUsbClassText, {kPassThroughProbe}}),
    [](const testing::TestParamInfo<Form> &info) { return info.param.name; });

struct Failure {
    const char *name;
    bool ksMode;
    Behaviour behaviour;
};

void PrintTo(const Failure &failure, std::ostream *os) { *os << failure.name; }

class FailingDeviceTest : public StackTest, public testing::WithParamInterface<Failure> {};

TEST_P(FailingDeviceTest, ARequestComesBackFalseAndLeavesTheBuffer)
{
    Firmware &beta = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    device.SetKsMode(GetParam().ksMode);
    ASSERT_TRUE(device.Detect());
    ASSERT_TRUE(device.Open());

    // Set after Detect and Open, because in pass-through mode Detect sends a request itself and
    // would fail already.
    beta.setBehaviour(GetParam().behaviour);
    BYTE value = 0x55;
    EXPECT_FALSE(device.ControlRequest(0xC3, 0x91, 0, 0xA6, &value, 1));
    EXPECT_EQ(value, 0x55);
    // Looks at the last packet, as the log also holds the probe in pass-through mode. The request
    // did reach the device, so the failure came from there.
    EXPECT_EQ(beta.setups().back(), kReadA6);
    device.Close();
    EXPECT_EQ(recorder.openHandles(), 0u);
}

// Both failures in both modes; the two timeout rows wait for the transport's 200 ms.
INSTANTIATE_TEST_SUITE_P(Device, FailingDeviceTest,
                         testing::Values(Failure{"StallKernelStreaming", true, Behaviour::Stall},
                                         Failure{"StallPassThrough", false, Behaviour::Stall},
                                         Failure{"TimeoutKernelStreaming", true, Behaviour::Silent},
                                         Failure{"TimeoutPassThrough", false, Behaviour::Silent}),
                         [](const testing::TestParamInfo<Failure> &info) { return info.param.name; });

// The device is listed but may not be opened: found, and nothing can be read.
TEST_F(StackTest, ARefusedOpenIsConnectedButFailsEveryRequest)
{
    Firmware &beta = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    ASSERT_EQ(chmod(bus.nodeFile(2).c_str(), 0), 0);
    for (bool ks : {true, false}) {
        SCOPED_TRACE(ks ? "kernel streaming" : "pass-through");
        device.SetKsMode(ks);
        // Made anew in each round and dropped at its end, so the override is missing for all the
        // calls below.
        WithoutFileOverride asUser;
        EXPECT_FALSE(device.Detect());
        EXPECT_TRUE(device.IsConnected());
        EXPECT_FALSE(device.Open());
        BYTE value = 0x55;
        EXPECT_FALSE(device.ControlRequest(0xC3, 0x91, 0, 0xA6, &value, 1));
        EXPECT_EQ(value, 0x55);
        // Called although Open failed; no handle may be left from the attempts before it.
        device.Close();
        EXPECT_EQ(recorder.openHandles(), 0u);
    }
    // Covers both rounds: not even the pass-through probe got out.
    EXPECT_TRUE(beta.setups().empty());
}

TEST_F(StackTest, UnplugAndReplugOnAnotherAddress)
{
    Firmware &first = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    // Kernel streaming, so that Detect leaves no packet and the last check can expect an empty log
    // of the first device.
    device.SetKsMode(true);
    ASSERT_TRUE(device.Detect());
    ASSERT_TRUE(device.Open());

    bus.unplug(first);
    BYTE value = 0x55;
    // The handle is still open here and its device gone, so the request fails; the untouched first
    // log confirms that it was not delivered.
    EXPECT_FALSE(device.ControlRequest(0xC3, 0x91, 0, 0xA6, &value, 1));
    EXPECT_FALSE(device.RefreshPresence());
    device.Close();
    EXPECT_FALSE(device.Open());
    device.Close();

    Firmware &second = bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 5);
    second.setRegister(0xA6, 0x03);
    // The device object finds the replugged device at its new address by a refresh and can open it
    // without another Detect.
    EXPECT_TRUE(device.RefreshPresence());
    ASSERT_TRUE(device.Open());
    EXPECT_TRUE(device.ControlRequest(0xC3, 0x91, 0, 0xA6, &value, 1));
    EXPECT_EQ(value, 0x03);
    EXPECT_TRUE(first.setups().empty());
}

} // namespace
