// The device object on the real platform, under Wine: the real SetupAPI lists what the test
// driver presents, and every request the object sends is checked byte for byte at the driver.
#include "SupportedModels.h"
#include "TolvaneUsb.h"
#include "device_cases.h"
#include "test_driver.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using qelt::test::kAlpha;
using qelt::test::kBeta;
using qelt::test::kKs;
using qelt::test::kPassThrough;
using qelt::test::kTransports;
using qelt::test::Listed;
using qelt::test::LoggedRequest;
using qelt::test::Model;
using qelt::test::PathOf;
using qelt::test::Transport;
using qelt::test::Traffic;

namespace {

// These are NTSTATUS codes. Each has its top bit set, so it doesn't fit a signed 32-bit LONG as
// written and needs the cast. They go to failNext, and the probe test compares one with the status
// in the log.
constexpr LONG kStatusUnsuccessful = LONG(0xC0000001);
constexpr LONG kStatusDeviceNotConnected = LONG(0xC000009D);
constexpr LONG kStatusIoTimeout = LONG(0xC00000B5);
constexpr LONG kStatusNotSupported = LONG(0xC00000BB);

// Keeps the log's order, so callers may take index 0 as the first request sent, and drops opens
// and closes.
std::vector<LoggedRequest> Ioctls(const std::vector<LoggedRequest> &log)
{
    std::vector<LoggedRequest> calls;
    std::copy_if(log.begin(), log.end(), std::back_inserter(calls),
                 [](const LoggedRequest &r) { return r.major == QELT_LOG_IOCTL; });
    return calls;
}

std::size_t CountOf(const std::vector<LoggedRequest> &log, std::uint32_t major)
{
    return std::count_if(log.begin(), log.end(), [&](const LoggedRequest &r) { return r.major == major; });
}

// The public half is what code outside the class can call on a fixture handed to it; the rest
// serves the tests below. An ASSERT inside one of these helpers returns only from the helper, so
// the calling test runs on after the failure.
class WindowsDeviceTest : public ::testing::Test {
public:
    // What the shared cases (device_cases.h) ask of a fixture.
    void Reset() { ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS)); }
    void Plug(const Model &model, const std::string &instance)
    {
        ASSERT_EQ(driver.plug(QELT_VENDOR_ID, model.productId, instance), DWORD(ERROR_SUCCESS)) << instance;
    }
    void Unplug(const std::string &instance) { ASSERT_EQ(driver.unplug(instance), DWORD(ERROR_SUCCESS)) << instance; }
    void SetRegister(const std::string &instance, WORD reg, BYTE value)
    {
        ASSERT_EQ(driver.setRegister(instance, reg, value), DWORD(ERROR_SUCCESS));
    }
    BYTE Register(const std::string &instance, WORD reg)
    {
        std::uint8_t value = 0;
        // EXPECT, because ASSERT compiles only in functions returning void. If the read fails, the
        // test is marked failed and the caller gets whatever value holds, 0 unless the driver
        // object changed it.
        EXPECT_EQ(driver.readRegister(instance, reg, value), DWORD(ERROR_SUCCESS));
        return value;
    }
    void Forget() { ClearLog(); }
    // Sorts the settled log into opens by instance, a plain count of closes, and requests with
    // their bytes and lengths. The argument is the least number of opens to wait for since the log
    // was last cleared. The status of a request isn't passed on.
    Traffic Seen(std::size_t opens)
    {
        Traffic seen;
        for (const LoggedRequest &r : SettledLog(opens)) {
            if (r.major == QELT_LOG_OPEN)
                seen.opened.push_back(r.instance);
            else if (r.major == QELT_LOG_CLOSE)
                ++seen.closed;
            else if (r.major == QELT_LOG_IOCTL)
                seen.requests.push_back({r.instance, r.code, Bytes(r.input.begin(), r.input.end()), r.outputLength,
                                         r.returned});
        }
        return seen;
    }

protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so a missing driver shows up
        // as this one message and not as a string of failed expectations. TearDown still runs.
        ASSERT_TRUE(driver.available()) << "no test driver: opening its control device gave error "
                                        << driver.openError();
        ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }

    void TearDown() override
    {
        // Lets go of a handle that a failed ASSERT may have left open, before the driver is reset.
        // The reset matters to the next test, since several tests leave their devices plugged in.
        Device.Close();
        EXPECT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }

    // The log once the driver has heard of every handle opened and closed so far: Wine hands it
    // opens and closes after CreateFileA and CloseHandle have returned.
    std::vector<LoggedRequest> SettledLog(std::size_t opens = 0)
    {
        // Equal counts alone aren't enough: with opens at 3, a log of two opens and two closes is
        // balanced but still waits for the third. With the default of 0 an empty log counts as
        // settled. While a handle is held the counts can't balance, so call this only after
        // closing.
        return driver.logOnce([opens](const std::vector<LoggedRequest> &log) {
            return CountOf(log, QELT_LOG_OPEN) >= opens && CountOf(log, QELT_LOG_OPEN) == CountOf(log, QELT_LOG_CLOSE);
        });
    }

    // Clears the log once what came before has arrived, so that none of it lands afterwards.
    void ClearLog()
    {
        SettledLog();
        ASSERT_EQ(driver.clearLog(), DWORD(ERROR_SUCCESS));
    }

    // Passes the fixture itself, so the shared helper can work through the public functions above.
    std::string KeptInstance(TolvaneUsb &usb) { return qelt::test::KeptInstance(*this, usb); }

    qelt::test::TestDriver driver;
};

} // namespace

namespace qelt::test {
// Runs every shared case with this fixture. It has to sit in the namespace where the suite is
// defined, because the macro looks up the suite's generated names there.
INSTANTIATE_TYPED_TEST_SUITE_P(TestDriver, DeviceCases, WindowsDeviceTest);
} // namespace qelt::test

// A Detect that finds nothing returns false but leaves IsConnected as an earlier success set it;
// RefreshPresence is what turns it off. Each pass ends with n1 unplugged, so the next transport
// also starts with no device and can reuse the name.
TEST_F(WindowsDeviceTest, NoDeviceIsFoundAndOnlyAPresenceCheckClearsConnected)
{
    for (const Transport &t : kTransports) {
        SCOPED_TRACE(t.name);
        TolvaneUsb usb;
        usb.SetKsMode(t.ks);
        usb.SetHardwareId(kBeta.fragment);
        EXPECT_FALSE(usb.Detect());
        EXPECT_FALSE(usb.IsConnected());
        EXPECT_FALSE(usb.RefreshPresence());

        Plug(kBeta, "n1");
        ASSERT_TRUE(usb.Detect());
        ASSERT_EQ(driver.unplug("n1"), DWORD(ERROR_SUCCESS));
        EXPECT_FALSE(usb.Detect());
        EXPECT_TRUE(usb.IsConnected());
        EXPECT_FALSE(usb.RefreshPresence());
        EXPECT_FALSE(usb.IsConnected());
    }
}

// Detect probes both devices in listing order, keeps the second, and returns the result of the
// second's probe.
TEST_F(WindowsDeviceTest, OfTwoMatchingDevicesTheSecondListedWinsWithItsProbe)
{
    // Plugged in the order opposite to their names, so neither order alone decides the listing.
    Plug(kBeta, "z2");
    Plug(kBeta, "a1");
    for (const Transport &t : kTransports) {
        SCOPED_TRACE(t.name);
        std::vector<std::string> listed = Listed(t);
        // Drops listed paths without the Beta's fragment, so that the count and the two positions
        // below concern only the devices plugged here.
        std::erase_if(listed, [](const std::string &p) { return p.find(kBeta.fragment) == std::string::npos; });
        ASSERT_EQ(listed.size(), 2u);
        // The listing order isn't assumed but read from the list, and the names are assigned to
        // match. The check after it confirms that the other entry is the device expected.
        const std::string first = listed[0] == PathOf(kBeta, "a1", t) ? "a1" : "z2";
        const std::string second = first == "a1" ? "z2" : "a1";
        ASSERT_EQ(listed[1], PathOf(kBeta, second, t));

        TolvaneUsb usb;
        usb.SetKsMode(t.ks);
        usb.SetHardwareId(kBeta.fragment);
        ClearLog();
        EXPECT_TRUE(usb.Detect());
        const auto probes = Ioctls(SettledLog());
        ASSERT_EQ(probes.size(), 2u);
        EXPECT_EQ(probes[0].instance, first);
        EXPECT_EQ(probes[1].instance, second);
        EXPECT_EQ(KeptInstance(usb), second);

        // If a1 is listed first and z2 second, a failing z2 makes Detect false, while a failing a1
        // leaves it true. The kept device is z2 both times.
        struct Case {
            std::string failing;
            bool result;
        } cases[] = {{second, false}, {first, true}};
        for (const auto &c : cases) {
            ASSERT_EQ(driver.failNext(t.probeCode, kStatusUnsuccessful, c.failing), DWORD(ERROR_SUCCESS));
            EXPECT_EQ(usb.Detect(), c.result) << "probe of " << c.failing << " fails";
            EXPECT_EQ(KeptInstance(usb), second);
        }
    }
}

// The fragment is compared with case. The wrong case leaves the log empty, so the device is
// neither opened nor probed; the same object then finds it once the fragment is right.
TEST_F(WindowsDeviceTest, AnUpperCaseFragmentMatchesNothing)
{
    Plug(kBeta, "u1");
    for (const Transport &t : kTransports) {
        SCOPED_TRACE(t.name);
        TolvaneUsb usb;
        usb.SetKsMode(t.ks);
        usb.SetHardwareId("VID_7A51&PID_1002");
        ClearLog();
        EXPECT_FALSE(usb.Detect());
        EXPECT_FALSE(usb.IsConnected());
        EXPECT_FALSE(usb.RefreshPresence());
        EXPECT_TRUE(driver.log().empty());

        usb.SetHardwareId(kBeta.fragment);
        EXPECT_TRUE(usb.Detect());
        EXPECT_TRUE(usb.RefreshPresence());
        // The path it keeps holds the fragment in lower case only.
        usb.SetHardwareId("VID_7A51&PID_1002");
        EXPECT_FALSE(usb.RefreshPresence());
    }
}

// The probe decides what Detect returns, not whether the device counts as connected: its path is
// kept all the same. The single logged request also shows that a failed probe isn't repeated.
TEST_F(WindowsDeviceTest, AFailingProbeStillConnects)
{
    Plug(kBeta, "f1");
    struct Case {
        const Transport &transport;
        LONG status;
    } cases[] = {{kKs, kStatusNotSupported}, {kKs, kStatusDeviceNotConnected}, {kPassThrough, kStatusUnsuccessful}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.transport.name << ", status 0x" << std::hex << c.status);
        TolvaneUsb usb;
        usb.SetKsMode(c.transport.ks);
        usb.SetHardwareId(kBeta.fragment);
        ClearLog();
        ASSERT_EQ(driver.failNext(c.transport.probeCode, c.status), DWORD(ERROR_SUCCESS));
        EXPECT_FALSE(usb.Detect());
        EXPECT_TRUE(usb.IsConnected());

        const auto calls = Ioctls(SettledLog());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, c.transport.probeCode);
        EXPECT_EQ(calls[0].status, c.status);
        EXPECT_EQ(KeptInstance(usb), "f1");
    }
}

// Three values tell the outcomes apart: 0x77 is the caller's untouched byte, 0x21 the stored
// register, and 0x99 what a write would have left had it got through.
TEST_F(WindowsDeviceTest, AFailureFromTheDriverComesBackFalseAndLeavesTheCallersByte)
{
    Plug(kBeta, "e1");
    ASSERT_EQ(driver.setRegister("e1", 0xA4, 0x21), DWORD(ERROR_SUCCESS));
    struct Case {
        const Transport &transport;
        bool write;
        std::uint32_t code;
        LONG status;
    } cases[] = {
        {kKs, false, kIoctlKsProperty, kStatusUnsuccessful},
        {kKs, false, kIoctlKsProperty, kStatusIoTimeout},
        {kKs, true, kIoctlKsProperty, kStatusDeviceNotConnected},
        {kPassThrough, false, kIoctlToHost, kStatusUnsuccessful},
        {kPassThrough, false, kIoctlToHost, kStatusDeviceNotConnected},
        {kPassThrough, true, kIoctlToDevice, kStatusIoTimeout},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.transport.name << (c.write ? " write" : " read") << ", status 0x"
                                        << std::hex << c.status);
        Device.SetKsMode(c.transport.ks);
        Device.SetHardwareId(kBeta.fragment);
        ASSERT_TRUE(Device.Detect());
        ASSERT_TRUE(Device.Open());
        // Armed only after Detect, which sends a probe of its own: a probe with the same code
        // would use up the failure meant for the read or write below.
        ASSERT_EQ(driver.failNext(c.code, c.status), DWORD(ERROR_SUCCESS));
        BYTE byte = 0x77;
        EXPECT_FALSE(c.write ? WriteRegister(0xA4, 0x99) : ReadRegister(0xA4, byte));
        EXPECT_EQ(byte, 0x77);
        std::uint8_t stored = 0;
        // Asks the driver directly, not through the device object, so the check doesn't depend on
        // the code under test.
        ASSERT_EQ(driver.readRegister("e1", 0xA4, stored), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(stored, 0x21);
        // Only the next request failed.
        EXPECT_TRUE(ReadRegister(0xA4, byte));
        EXPECT_EQ(byte, 0x21);
        Device.Close();
    }
}

// Goes through three states: found but not opened, holding the invalid handle after a failed open,
// and closed. The last error tells the latter two apart, as the return value is false in both.
TEST_F(WindowsDeviceTest, WithoutAHandleNothingIsSent)
{
    for (const Transport &t : kTransports) {
        SCOPED_TRACE(t.name);
        Plug(kBeta, "h1");
        Device.SetKsMode(t.ks);
        Device.SetHardwareId(kBeta.fragment);
        ASSERT_TRUE(Device.Detect());
        ClearLog();
        BYTE byte = 0x77;
        EXPECT_FALSE(ReadRegister(0xA4, byte));

        // Gone since it was found: the open fails and holds the invalid handle, on which requests
        // fail without reaching anything.
        ASSERT_EQ(driver.unplug("h1"), DWORD(ERROR_SUCCESS));
        EXPECT_FALSE(Device.Open());
        // The invalid handle is held and handed to the system, which refuses it.
        SetLastError(0);
        // The error was set to 0 just before, so ERROR_INVALID_HANDLE can only come from this
        // call. Nothing may go between it and GetLastError, or another call could overwrite the
        // code.
        EXPECT_FALSE(ReadRegister(0xA4, byte));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(WriteRegister(0, 0));
        EXPECT_EQ(byte, 0x77);
        Device.Close();
        // Closed: nothing is held, so nothing is handed over.
        SetLastError(0);
        EXPECT_FALSE(ReadRegister(0xA4, byte));
        EXPECT_EQ(GetLastError(), 0u);
        // Covers everything since ClearLog in this pass: no open and no request reached the driver
        // in any of the three states.
        EXPECT_TRUE(driver.log().empty());
    }
}

TEST_F(WindowsDeviceTest, OpenTwiceHoldsOneHandleAndCloseTwiceClosesOnce)
{
    Plug(kBeta, "o1");
    Device.SetKsMode(true);
    Device.SetHardwareId(kBeta.fragment);
    ASSERT_TRUE(Device.Detect());
    ClearLog();

    EXPECT_TRUE(Device.Open());
    EXPECT_TRUE(Device.Open());
    // Waits with its own condition, because one handle is still held and SettledLog would wait for
    // equal counts. Two opens and one close mean that the second Open closed the first handle.
    auto log = driver.logOnce([](const auto &l) { return CountOf(l, QELT_LOG_OPEN) >= 2 && CountOf(l, QELT_LOG_CLOSE) >= 1; });
    EXPECT_EQ(CountOf(log, QELT_LOG_OPEN), 2u);
    EXPECT_EQ(CountOf(log, QELT_LOG_CLOSE), 1u);

    Device.Close();
    Device.Close();
    // A handle opened afterwards marks the point: every close the two calls made comes before its open.
    HANDLE marker = CreateFileA(PathOf(kBeta, "o1", kKs).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(marker, INVALID_HANDLE_VALUE);
    CloseHandle(marker);
    // The log wasn't cleared in between, so 3 is the two opens of Device plus the marker's. Asking
    // for three keeps a balanced log of two opens and two closes from being taken before the
    // marker arrives.
    log = SettledLog(3);
    ASSERT_EQ(CountOf(log, QELT_LOG_OPEN), 3u);
    // Searching backwards finds the marker as the last open. The base of a reverse iterator lies
    // one past its element, so one less is the marker's own entry, where the count stops. For
    // open, open, close, close, open, close the marker is entry 4, and entries 0 to 3 hold two
    // closes.
    const auto markerOpen = std::find_if(log.rbegin(), log.rend(), [](const auto &r) { return r.major == QELT_LOG_OPEN; });
    EXPECT_EQ(std::count_if(log.begin(), markerOpen.base() - 1, [](const auto &r) { return r.major == QELT_LOG_CLOSE; }),
              2);
}

// After the replug RefreshPresence is true before any new Detect, since the object still has what
// it found earlier and the same instance name is listed again. The final unplug frees the name for
// the next transport.
TEST_F(WindowsDeviceTest, AnUnpluggedDeviceIsGoneAndFoundAgainWhenReplugged)
{
    for (const Transport &t : kTransports) {
        SCOPED_TRACE(t.name);
        Plug(kBeta, "g1");
        TolvaneUsb usb;
        usb.SetKsMode(t.ks);
        usb.SetHardwareId(kBeta.fragment);
        ASSERT_TRUE(usb.Detect());

        ASSERT_EQ(driver.unplug("g1"), DWORD(ERROR_SUCCESS));
        EXPECT_FALSE(usb.RefreshPresence());
        EXPECT_FALSE(usb.Open());
        usb.Close();

        Plug(kBeta, "g1");
        EXPECT_TRUE(usb.RefreshPresence());
        EXPECT_TRUE(usb.Detect());
        EXPECT_EQ(KeptInstance(usb), "g1");
        ASSERT_EQ(driver.unplug("g1"), DWORD(ERROR_SUCCESS));
    }
}
