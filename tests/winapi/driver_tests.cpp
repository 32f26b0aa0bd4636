// The driver stand-in and the simulated firmware: which interfaces appear, which requests are
// refused, and the exact control transfers that reach the device.
#include "SupportedModels.h"
#include "answers.h"
#include "refusals.h"
#include "simulated_stack.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using qelt::driver::UsbStatus;
using qelt::test::Transfer;
using qelt::test::SimulatedStackTest;

namespace {

// Runs the driver over a simulated USB bus, partly by calling stack.driver directly and partly
// through CreateFileA, DeviceIoControl and CloseHandle. The fixture plugs in one device, "sim-1";
// a test then scripts the bus with register values, refused opens, failing transfers or silence,
// and sends requests. Results are checked from three sides: bus holds the device's state and the
// number of open links, transport the transfers that reached it, and recorder the calls the driver
// received. Handles and devices have to be released before an open-link check, which counts
// whatever is still held.
const std::string kAlphaKs = pathOf(kAlphaFragment, "sim-1", kKsClassText);
const std::string kAlphaUsb = pathOf(kAlphaFragment, "sim-1", kUsbClassText);
// What the device object's opens ask for.
const qelt::winapi::OpenRequest kReadWrite = {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0};

class DriverTest : public SimulatedStackTest {
protected:
    void SetUp() override { bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "sim-1"); }

    HANDLE open(const std::string &path = kAlphaKs)
    {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // One I/O control on a fresh handle; returns the error (ERROR_SUCCESS on success).
    DWORD call(DWORD code, Bytes in, Bytes &out, DWORD *returned = nullptr, const std::string &path = kAlphaKs)
    {
        // The handle is new for each call because a timeout sticks to its handle: later requests
        // on it fail without a transfer. With a shared handle, one scripted timeout would spoil
        // the calls after it.
        HANDLE h = open(path);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        // A marker instead of 0, so that a count the call left unwritten can't pass for a correct
        // "no bytes returned".
        DWORD count = 0xDEAD;
        SetLastError(0);
        // An empty vector goes in as a null pointer with size 0, since data() of an empty vector
        // may or may not be null.
        const BOOL ok = DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), DWORD(in.size()),
                                        out.empty() ? nullptr : out.data(), DWORD(out.size()), &count, nullptr);
        // The error is fetched before CloseHandle runs, as a failing close would overwrite it.
        const DWORD error = ok ? DWORD(ERROR_SUCCESS) : GetLastError();
        EXPECT_TRUE(CloseHandle(h));
        if (returned != nullptr)
            *returned = count;
        return error;
    }
};

} // namespace

TEST_F(DriverTest, EachServedDeviceAppearsUnderBothClasses)
{
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA, "3-1.4");
    bus.plug(QELT_VENDOR_ID, 0x2000, "sim-2");       // same maker, model not served
    bus.plug(0x1234, QELT_PRODUCT_ID_ALPHA, "sim-3"); // another maker
    // This and the next device are of a served model, so only their instance names keep them out
    // of the list: one contains '#', the other an upper-case letter. Of six plugged devices two
    // remain, and with two classes each that makes the four entries expected below.
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "bad#1");
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "Upper");

    // A list of the caller's, with more entries than the driver has: all of them replaced.
    std::vector<qelt::winapi::DeviceInterface> list(6, {GUID_DEVINTERFACE_USB_DEVICE, std::string(100, 'x')});
    EXPECT_EQ(stack.driver.interfaces(list), DWORD(ERROR_SUCCESS));
    const std::vector<std::pair<GUID, std::string>> expected = {
        {kDriverClass, kAlphaKs},
        {GUID_DEVINTERFACE_USB_DEVICE, kAlphaUsb},
        {kDriverClass, pathOf(kGammaFragment, "3-1.4", kKsClassText)},
        {GUID_DEVINTERFACE_USB_DEVICE, pathOf(kGammaFragment, "3-1.4", kUsbClassText)},
    };
    // Stops the test on a mismatch, because the loop below uses the list's size to index expected.
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(qelt::winapi::operator==(list[i].classGuid, expected[i].first)) << i;
        EXPECT_EQ(list[i].path, expected[i].second);
    }
    EXPECT_EQ(qelt::driver::guidText(GUID_DEVINTERFACE_USB_DEVICE), kUsbClassText);
}

TEST_F(DriverTest, OpensPresentInterfacesOnlyAndMapsRefusals)
{
    std::unique_ptr<qelt::winapi::KernelDevice> device;
    EXPECT_EQ(stack.driver.open(kAlphaKs, kReadWrite, device), DWORD(ERROR_SUCCESS));
    EXPECT_NE(device, nullptr);
    device.reset();
    EXPECT_EQ(stack.driver.open(kAlphaUsb, kReadWrite, device), DWORD(ERROR_SUCCESS));
    // Emptied so that the null checks in the loop speak of the refused opens alone, and so that no
    // link is left for the final count.
    device.reset();
    EXPECT_EQ(stack.driver.open(pathOf(kBetaFragment, "sim-1", kKsClassText), kReadWrite, device),
              DWORD(ERROR_FILE_NOT_FOUND));

    // NoDevice maps differently here than on a transfer: an open reports ERROR_FILE_NOT_FOUND,
    // while a request on a device already open reports ERROR_DEVICE_NOT_CONNECTED, as in
    // kFailures.
    struct Case {
        UsbStatus refusal;
        DWORD error;
    } cases[] = {{UsbStatus::AccessDenied, ERROR_ACCESS_DENIED},
                 {UsbStatus::Timeout, ERROR_SEM_TIMEOUT},
                 {UsbStatus::Failed, ERROR_GEN_FAILURE},
                 {UsbStatus::NoDevice, ERROR_FILE_NOT_FOUND}};
    for (const auto &c : cases) {
        // The refusal is armed for a single open, which uses it up, so each case meets only its
        // own status.
        bus.refuseNextOpens("sim-1", 1, c.refusal);
        EXPECT_EQ(stack.driver.open(kAlphaKs, kReadWrite, device), c.error) << int(c.refusal);
        EXPECT_EQ(device, nullptr);
    }
    EXPECT_EQ(bus.openLinks(), 0u);
}

// The Windows code each way a transfer fails reaches the caller as.
const struct StatusError {
    UsbStatus status;
    DWORD error;
} kFailures[] = {{UsbStatus::NoDevice, ERROR_DEVICE_NOT_CONNECTED},
                 {UsbStatus::Stall, ERROR_GEN_FAILURE},
                 {UsbStatus::Timeout, ERROR_SEM_TIMEOUT},
                 {UsbStatus::AccessDenied, ERROR_ACCESS_DENIED},
                 {UsbStatus::Failed, ERROR_GEN_FAILURE}};

// Stall and Failed share ERROR_GEN_FAILURE, so the mapping can't be reversed: a caller who gets
// that code can't tell which of the two occurred.
TEST(UsbStatusMapping, OneWindowsCodePerStatus)
{
    EXPECT_EQ(qelt::driver::windowsError(UsbStatus::Ok), DWORD(ERROR_SUCCESS));
    for (const StatusError &c : kFailures)
        EXPECT_EQ(qelt::driver::windowsError(c.status), c.error) << int(c.status);
}

TEST_F(DriverTest, TransferFailuresReachTheCallerMapped)
{
    // Five statuses, each tried with two kinds of request, give the ten transfers counted at the
    // end. A failed transfer is therefore recorded like any other.
    for (const StatusError &c : kFailures) {
        SCOPED_TRACE(int(c.status));
        for (bool ks : {true, false}) {
            bus.failNextTransfers("sim-1", 1, c.status);
            Bytes out = {0x77};
            DWORD returned = 0;
            // Both branches read register 0xA4: one as a kernel streaming property on the KS path,
            // the other as a pass-through request on the USB path. The failure has to come out the
            // same whichever way the request went in.
            const DWORD error = ks ? call(IOCTL_KS_PROPERTY, ksRequest(KSPROPERTY_TYPE_GET, 0x91, 0, 0xA4, 1, {}, 48),
                                          out, &returned)
                                   : call(0x22242E, passThrough(0xC3, 0x91, 0, 0xA4, 0), out, &returned, kAlphaUsb);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(returned, 0u);
            EXPECT_EQ(out, Bytes{0x77}) << "a failed read leaves the buffer alone";
        }
    }
    EXPECT_EQ(transport.transfers().size(), 10u);
}

TEST_F(DriverTest, RefusesMalformedRequestsWithoutTouchingTheDevice)
{
    for (const Refusal &c : refusals()) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<qelt::winapi::KernelDevice> device;
        ASSERT_EQ(stack.driver.open(kAlphaKs, kReadWrite, device), DWORD(ERROR_SUCCESS));
        // Handed exactly inSize bytes in a buffer of its own, so ASan sees any read beyond.
        auto in = std::make_unique<std::uint8_t[]>(c.inSize == 0 ? 1 : c.inSize);
        // Copies the shorter of the two lengths. If c.in has 24 bytes and inSize is 48, the last
        // 24 stay zero, as make_unique zeroes the array; if inSize is 23, the 24th byte is
        // dropped. For inSize 0 nothing is copied and the call below gets a null pointer.
        std::copy_n(c.in.begin(), std::min(c.in.size(), c.inSize), in.get());
        // Sixteen bytes more than the driver is told about. With outSize 4 the buffer holds 20
        // bytes of 0xEE, and comparing it whole reveals a write inside the stated size as well as
        // one just past it.
        Bytes out(c.outSize + 16, 0xEE);
        DWORD returned = 0xDEAD;
        EXPECT_EQ(device->ioControl(c.code, c.inSize ? in.get() : nullptr, DWORD(c.inSize),
                                    c.outSize ? out.data() : nullptr, c.outSize, &returned),
                  c.error);
        // A refusal must still set the count to 0, or the caller would go on with whatever the
        // variable held before.
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(out, Bytes(c.outSize + 16, 0xEE));
    }
    EXPECT_TRUE(transport.transfers().empty());
}

TEST_F(DriverTest, SetSupportAnswersWithoutATransfer)
{
    Bytes none;
    // The property query is answered on the USB path too, so the class a device was opened under
    // doesn't limit which requests it accepts.
    for (const std::string &path : {kAlphaKs, kAlphaUsb})
        EXPECT_EQ(call(IOCTL_KS_PROPERTY, ksHeader(0, KSPROPERTY_TYPE_SETSUPPORT), none, nullptr, path),
                  DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(transport.transfers().empty());
}

TEST_F(DriverTest, RequestsArriveAsExactSetupPacketsAndAreAnswered)
{
    // The device is prepared once, ahead of the loop. Requests of all cases on both paths act on
    // the same registers, and the values left behind are compared after the last one.
    bus.setRegister("sim-1", kAnsweredRegister, kAnsweredValue);
    for (const Answer &c : answers()) {
        for (const std::string &path : {kAlphaKs, kAlphaUsb}) {
            SCOPED_TRACE(testing::Message() << c.what << " on " << path);
            // Starts the record afresh, so that the single transfer expected below is the one this
            // request caused.
            transport.clearTransfers();
            // A copy, because call() writes the answer into it and the second path has to start
            // from the original content.
            Bytes out = c.out;
            DWORD returned = 0;
            EXPECT_EQ(call(c.code, c.in, out, &returned, path), c.error);
            EXPECT_EQ(returned, c.returned);
            EXPECT_EQ(out, c.outAfter);
            ASSERT_EQ(transport.transfers().size(), 1u);
            const Transfer &t = transport.transfers()[0];
            EXPECT_EQ(t.instance, "sim-1");
            EXPECT_EQ(t.setup.requestType, c.type);
            EXPECT_EQ(t.setup.request, c.request);
            EXPECT_EQ(t.setup.value, c.value);
            EXPECT_EQ(t.setup.index, c.index);
            EXPECT_EQ(t.setup.length, c.length);
            EXPECT_EQ(t.dataOut, c.dataOut);
            // A stalled request still counts as a transfer that arrived; the record tells it from
            // a successful one by its status.
            EXPECT_EQ(t.status, c.stalls ? UsbStatus::Stall : UsbStatus::Ok);
        }
    }
    for (const StoredRegister &r : storedAfterAnswers())
        EXPECT_EQ(bus.registerValue("sim-1", r.reg), r.value) << r.reg;
    EXPECT_EQ(bus.openLinks(), 0u);
}

TEST_F(DriverTest, TheRecorderSeesEachCallAsTheDriverDid)
{
    bus.setRegister("sim-1", 0xA4, 0x09);
    Bytes out = {0x00};
    const Bytes in = ksRequest(KSPROPERTY_TYPE_GET, 0x91, 0, 0xA4, 1, {}, 48);
    ASSERT_EQ(call(IOCTL_KS_PROPERTY, in, out), DWORD(ERROR_SUCCESS));
    Bytes data = {0x42};
    // The driver refuses this code, yet the call is recorded. Its outReturned stays empty,
    // although the caller's buffer still holds the 0x42 it was given.
    EXPECT_EQ(call(0x222428, passThrough(0x43, 0x90, 0, 0, 0), data), DWORD(ERROR_INVALID_FUNCTION));

    ASSERT_EQ(recorder.calls.size(), 2u);
    const auto &read = recorder.calls[0];
    EXPECT_EQ(read.path, kAlphaKs);
    EXPECT_EQ(read.code, DWORD(IOCTL_KS_PROPERTY));
    EXPECT_EQ(read.in, in);
    EXPECT_EQ(read.outSize, 1u);
    // The output buffer is recorded before and after the call: 0x00 as the caller filled it, then
    // 0x09 from the register.
    EXPECT_EQ(read.outGiven, Bytes{0x00});
    EXPECT_EQ(read.result, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(read.bytesReturned, 1u);
    EXPECT_EQ(read.outReturned, Bytes{0x09});
    const auto &refused = recorder.calls[1];
    EXPECT_EQ(refused.outGiven, Bytes{0x42});
    EXPECT_EQ(refused.result, DWORD(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(refused.outReturned.empty());
    EXPECT_EQ(recorder.opened, (std::vector<std::string>{kAlphaKs, kAlphaKs}));
    EXPECT_EQ(recorder.closed, 2);
}

TEST_F(DriverTest, ADeviceThatVanishesMidwayAnswersNoDevice)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Two more transfers are answered before the device disappears, so the loop's requests 0 and 1
    // succeed and request 2 finds it gone.
    bus.vanishAfter("sim-1", 2);
    const Bytes read = ksRequest(KSPROPERTY_TYPE_GET, 0x91, 0, 0xA4, 1, {}, 48);
    std::vector<DWORD> errors;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t value = 0;
        DWORD returned = 0;
        // The cast is needed because DeviceIoControl takes its input through a non-const pointer.
        errors.push_back(DeviceIoControl(h, IOCTL_KS_PROPERTY, const_cast<std::uint8_t *>(read.data()),
                                         DWORD(read.size()), &value, 1, &returned, nullptr)
                             ? DWORD(ERROR_SUCCESS)
                             : GetLastError());
        if (i == 1) {
            std::vector<qelt::winapi::DeviceInterface> list;
            stack.driver.interfaces(list);
            EXPECT_TRUE(list.empty()) << "gone right after its last transfer";
        }
    }
    EXPECT_EQ(errors, (std::vector<DWORD>{ERROR_SUCCESS, ERROR_SUCCESS, ERROR_DEVICE_NOT_CONNECTED}));
    EXPECT_FALSE(bus.isPlugged("sim-1"));
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // Closing works although the device is gone, and it gives the link back, as the next check
    // shows.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(bus.openLinks(), 0u);

    // Plugged again it is a new device, and a handle from before stays dead.
    HANDLE before = open(kAlphaUsb);
    EXPECT_EQ(before, INVALID_HANDLE_VALUE);
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "sim-1");
    HANDLE again = open();
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    bus.unplug("sim-1");
    std::uint8_t value = 0;
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(again, IOCTL_KS_PROPERTY, const_cast<std::uint8_t *>(read.data()),
                                 DWORD(read.size()), &value, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(CloseHandle(again));
}

TEST_F(DriverTest, OneFailingRegisterLeavesTheOthersReadable)
{
    bus.setRegister("sim-1", 0xA4, 0x01);
    bus.setRegister("sim-1", 0xA5, 0x02);
    // The fault is tied to a register and not to a number of transfers. Setting Ok further down
    // lifts it, and the stored 0x02 is then read as before.
    bus.failRegister("sim-1", 0xA5, UsbStatus::Timeout);
    auto read = [&](std::uint16_t reg, DWORD &error) {
        // 0xFF marks an untouched buffer. When the read of 0xA5 times out, the lambda returns this
        // filler and not a register value.
        Bytes out = {0xFF};
        error = call(0x22242E, passThrough(0xC3, 0x91, 0, reg, 0), out, nullptr, kAlphaUsb);
        return out[0];
    };
    DWORD error = 0;
    EXPECT_EQ(read(0xA4, error), 0x01);
    EXPECT_EQ(error, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(read(0xA5, error), 0xFF);
    EXPECT_EQ(error, DWORD(ERROR_SEM_TIMEOUT));
    bus.failRegister("sim-1", 0xA5, UsbStatus::Ok);
    EXPECT_EQ(read(0xA5, error), 0x02);
    EXPECT_EQ(error, DWORD(ERROR_SUCCESS));
}

TEST_F(DriverTest, TheRecordKeepsOnlyItsLatestTransfersAndTheBusNeedsNone)
{
    std::unique_ptr<qelt::driver::UsbDeviceLink> link;
    ASSERT_EQ(transport.open({QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "sim-1"}, link), UsbStatus::Ok);
    const std::size_t kept = qelt::test::RecordingTransport::kKeptTransfers;
    // Sends ten transfers more than the record holds, numbered by their index field. Numbers 0 to
    // 9 drop out, leaving 10 at the front and kept + 9 at the back. The index is 16 bits wide, so
    // kept + 9 must not exceed 65535.
    for (std::size_t i = 0; i < kept + 10; ++i) {
        std::uint8_t value = 0;
        std::size_t transferred = 0;
        link->control({0xC3, 0x91, 0, std::uint16_t(i), 1}, &value, &transferred);
    }
    ASSERT_EQ(transport.transfers().size(), kept);
    EXPECT_EQ(transport.transfers().front().setup.index, 10);
    EXPECT_EQ(transport.transfers().back().setup.index, kept + 9);
    EXPECT_EQ(transport.arrivedTransfers(), kept + 10);

    // Straight on the bus, with no recorder: the device answers and counts down its failures.
    std::unique_ptr<qelt::driver::UsbDeviceLink> bare;
    ASSERT_EQ(bus.open({QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "sim-1"}, bare), UsbStatus::Ok);
    bus.setRegister("sim-1", 0xA4, 0x5A);
    std::uint8_t value = 0;
    std::size_t transferred = 0;
    EXPECT_EQ(bare->control({0xC3, 0x91, 0, 0xA4, 1}, &value, &transferred), UsbStatus::Ok);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(transferred, 1u);
    bus.failNextTransfers("sim-1", 1, UsbStatus::Stall);
    EXPECT_EQ(bare->control({0xC3, 0x91, 0, 0xA4, 1}, &value, &transferred), UsbStatus::Stall);
    EXPECT_EQ(bare->control({0xC3, 0x91, 0, 0xA4, 1}, &value, &transferred), UsbStatus::Ok);
    // The same total as before the bare link was used, which shows that its transfers went past
    // the recording transport.
    EXPECT_EQ(transport.arrivedTransfers(), kept + 10);
}

TEST_F(DriverTest, AfterATimeoutAHandleAsksTheDeviceNothingMore)
{
    bus.setRegister("sim-1", 0xA6, 0x01);
    const struct {
        const char *name;
        UsbStatus first;
        DWORD laterError; // of the requests after the first on the same handle
        // How many of the four requests reach the device. After a timeout only the first does, and
        // the handle answers the other three itself with ERROR_SEM_TIMEOUT. After a stall or a
        // failure all four arrive.
        std::size_t arrived;
    } cases[] = {
        {"timeout", UsbStatus::Timeout, ERROR_SEM_TIMEOUT, 1},
        {"stall", UsbStatus::Stall, ERROR_SUCCESS, 4},
        {"failure", UsbStatus::Failed, ERROR_SUCCESS, 4},
    };
    for (const auto &c : cases) {
        for (bool ks : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (ks ? " kernel streaming" : " pass-through"));
            HANDLE h = open(ks ? kAlphaKs : kAlphaUsb);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            bus.failNextTransfers("sim-1", 1, c.first);
            // Cases are measured as a difference because this counter runs on through the whole
            // test. The size of transfers() wouldn't do, as that record drops its oldest entries.
            const std::uint64_t before = transport.arrivedTransfers();
            std::vector<DWORD> errors;
            for (int i = 0; i < 4; ++i) {
                Bytes in = ks ? ksRequest(KSPROPERTY_TYPE_GET, 0x91, 0, 0xA6, 1, {}, 48) : passThrough(0xC3, 0x91, 0, 0xA6, 0);
                const DWORD code = ks ? DWORD(IOCTL_KS_PROPERTY) : DWORD(0x22242E);
                std::uint8_t value = 0x77;
                DWORD returned = 0;
                errors.push_back(DeviceIoControl(h, code, in.data(), DWORD(in.size()), &value, 1, &returned, nullptr)
                                     ? DWORD(ERROR_SUCCESS)
                                     : GetLastError());
                // A successful read brings the register's 0x01; a failed one has to leave the 0x77
                // in place.
                EXPECT_EQ(value, errors.back() == ERROR_SUCCESS ? 0x01 : 0x77);
            }
            EXPECT_EQ(errors, (std::vector<DWORD>{qelt::driver::windowsError(c.first), c.laterError, c.laterError,
                                                  c.laterError}));
            EXPECT_EQ(transport.arrivedTransfers() - before, c.arrived);
            EXPECT_TRUE(CloseHandle(h));
        }
    }

    // A device that stays silent costs one transfer a handle; answering again, it is read on the
    // next one.
    bus.setSilent("sim-1", true);
    Bytes out = {0x77};
    for (int handle = 0; handle < 3; ++handle) {
        const std::uint64_t before = transport.arrivedTransfers();
        HANDLE h = open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        Bytes in = ksRequest(KSPROPERTY_TYPE_GET, 0x91, 0, 0xA6, 1, {}, 48);
        DWORD returned = 0;
        // Five requests on a silent device cost one transfer, so the three handles together cause
        // 3 transfers instead of 15.
        for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, in.data(), DWORD(in.size()), out.data(), 1, &returned,
                                         nullptr));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SEM_TIMEOUT));
        }
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_EQ(transport.arrivedTransfers() - before, 1u);
        EXPECT_EQ(transport.transfers().back().status, UsbStatus::Timeout);
    }
    // call() opens another handle for the next read. The timeouts belonged to the handles closed
    // above, so the register is reachable again.
    bus.setSilent("sim-1", false);
    EXPECT_EQ(call(IOCTL_KS_PROPERTY, ksRequest(KSPROPERTY_TYPE_GET, 0x91, 0, 0xA6, 1, {}, 48), out), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(out, Bytes{0x01});
}
