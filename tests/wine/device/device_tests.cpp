// The device object on the real platform, under Wine: the real SetupAPI lists what the test
// driver presents, and every request the object sends is checked byte for byte at the driver.
#include "wire.h"
#include "SupportedModels.h"
#include "TolvaneUsb.h"
#include "test_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using qelt::test::interfacePath;
using qelt::test::LoggedRequest;

namespace {

constexpr LONG kStatusUnsuccessful = LONG(0xC0000001);
constexpr LONG kStatusDeviceNotConnected = LONG(0xC000009D);
constexpr LONG kStatusIoTimeout = LONG(0xC00000B5);
constexpr LONG kStatusNotSupported = LONG(0xC00000BB);

struct Model {
    const char *name;
    std::uint16_t productId;
    const char *fragment;
};
const Model kModels[] = {{"Alpha", QELT_PRODUCT_ID_ALPHA, QELT_FRAGMENT_ALPHA},
                         {"Beta", QELT_PRODUCT_ID_BETA, QELT_FRAGMENT_BETA},
                         {"Gamma", QELT_PRODUCT_ID_GAMMA, QELT_FRAGMENT_GAMMA}};
const Model &kAlpha = kModels[0];
const Model &kBeta = kModels[1];

struct Transport {
    const char *name;
    bool ks;
    const char *classText;
    std::uint32_t probeCode;
};
const Transport kTransports[] = {{"kernel streaming", true, kKsClassText, kIoctlKsProperty},
                                 {"pass-through", false, kUsbClassText, kIoctlToHost}};
const Transport &kKs = kTransports[0];
const Transport &kPassThrough = kTransports[1];

std::string PathOf(const Model &model, const std::string &instance, const Transport &transport)
{
    return interfacePath(QELT_VENDOR_ID, model.productId, instance, transport.classText);
}

// What the system lists under a transport's class, in its order.
std::vector<std::string> Listed(const Transport &transport)
{
    const GUID *cls = transport.ks ? &kDriverClass : &GUID_DEVINTERFACE_USB_DEVICE;
    std::vector<std::string> paths;
    HDEVINFO list = SetupDiGetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, cls, i, &iface); ++i) {
        alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_A) char buffer[1024];
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer);
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailA(list, &iface, detail, sizeof buffer, nullptr, nullptr))
            paths.push_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(list);
    return paths;
}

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

class WindowsDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.available()) << "no test driver: opening its control device gave error "
                                        << driver.openError();
        ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }

    void TearDown() override
    {
        Device.Close();
        EXPECT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }

    void Plug(const Model &model, const std::string &instance)
    {
        ASSERT_EQ(driver.plug(QELT_VENDOR_ID, model.productId, instance), DWORD(ERROR_SUCCESS)) << instance;
    }

    // The log once the driver has heard of every handle opened and closed so far: Wine hands it
    // opens and closes after CreateFileA and CloseHandle have returned.
    std::vector<LoggedRequest> SettledLog(std::size_t opens = 0)
    {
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

    // The child that the path an object keeps leads to, as its Open reaches the driver; empty when
    // the open fails. For an object that holds no handle; clears the log.
    std::string KeptInstance(TolvaneUsb &usb)
    {
        ClearLog();
        const bool opened = usb.Open();
        usb.Close();
        if (!opened)
            return {};
        for (const LoggedRequest &r : SettledLog(1))
            if (r.major == QELT_LOG_OPEN)
                return r.instance;
        return "(no open logged)";
    }

    qelt::test::TestDriver driver;
};

} // namespace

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

TEST_F(WindowsDeviceTest, EachModelIsFoundByItsFragmentUnderEitherClass)
{
    for (const Model &plugged : kModels) {
        Plug(plugged, "m1");
        for (const Transport &t : kTransports) {
            SCOPED_TRACE(testing::Message() << plugged.name << ", " << t.name);
            for (const Model &sought : kModels) {
                const bool match = &sought == &plugged;
                TolvaneUsb usb;
                usb.SetKsMode(t.ks);
                usb.SetHardwareId(sought.fragment);
                EXPECT_EQ(usb.Detect(), match) << sought.name;
                EXPECT_EQ(usb.IsConnected(), match) << sought.name;
                EXPECT_EQ(usb.RefreshPresence(), match) << sought.name;
                if (match) {
                    EXPECT_EQ(KeptInstance(usb), "m1");
                }
            }
        }
        ASSERT_EQ(driver.unplug("m1"), DWORD(ERROR_SUCCESS));
    }
}

TEST_F(WindowsDeviceTest, OfTwoMatchingDevicesTheSecondListedWinsWithItsProbe)
{
    // Plugged in the order opposite to their names, so neither order alone decides the listing.
    Plug(kBeta, "z2");
    Plug(kBeta, "a1");
    for (const Transport &t : kTransports) {
        SCOPED_TRACE(t.name);
        std::vector<std::string> listed = Listed(t);
        std::erase_if(listed, [](const std::string &p) { return p.find(kBeta.fragment) == std::string::npos; });
        ASSERT_EQ(listed.size(), 2u);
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

TEST_F(WindowsDeviceTest, EachProbeReachesTheDriverByteForByteOnAHandleOfItsOwn)
{
    Plug(kBeta, "p1");
    const Bytes ksProbe = ksHeader(0, kKsSetSupport);
    const Bytes descriptorProbe = passThrough(0x80, 0x06, 0x0100, 0x0001, 18);
    struct Case {
        const Transport &transport;
        Bytes input;
        std::uint32_t outputLength;
        std::uint32_t returned;
    } cases[] = {{kKs, ksProbe, 0, 0}, {kPassThrough, descriptorProbe, 18, 18}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.transport.name);
        TolvaneUsb usb;
        usb.SetKsMode(c.transport.ks);
        usb.SetHardwareId(kBeta.fragment);
        ClearLog();
        EXPECT_TRUE(usb.Detect());

        const auto log = SettledLog();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].major, QELT_LOG_OPEN);
        EXPECT_EQ(log[2].major, QELT_LOG_CLOSE);
        const LoggedRequest &probe = log[1];
        EXPECT_EQ(probe.major, QELT_LOG_IOCTL);
        EXPECT_EQ(probe.code, c.transport.probeCode);
        EXPECT_EQ(probe.inputLength, c.input.size());
        EXPECT_EQ(probe.input, c.input);
        EXPECT_EQ(probe.outputLength, c.outputLength);
        EXPECT_EQ(probe.status, 0);
        EXPECT_EQ(probe.returned, c.returned);
    }
}

TEST_F(WindowsDeviceTest, RegisterReadsAndWritesReachTheDriverByteForByteInBothForms)
{
    Plug(kBeta, "r1");
    const BYTE kCallerByte = 0x77;

    struct Case {
        bool write;
        WORD reg;
        BYTE value; // written, or expected back
        bool ks;
        std::uint32_t code;
        Bytes input;
        Bytes data; // the data stage as logged: sent (pass-through write) or returned (read)
    } cases[] = {
        // A read's data stage goes out as the caller's buffer held it.
        {false, 0xA6, 0x5C, true, kIoctlKsProperty, ksRequest(kKsGet, 0x91, 0, 0xA6, 1, {kCallerByte}, 48), {0x5C}},
        {false, 0x01A5, 0xE1, true, kIoctlKsProperty, ksRequest(kKsGet, 0x91, 0, 0x01A5, 1, {kCallerByte}, 48),
         {0xE1}},
        {true, 0x0000, 0x00, true, kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0x0000, 1, {0x00}, 48), {}},
        {true, 0x01A7, 0xA5, true, kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0x01A7, 1, {0xA5}, 48), {}},
        {false, 0xA6, 0x5C, false, kIoctlToHost, passThrough(0xC3, 0x91, 0, 0xA6, 0), {0x5C}},
        {false, 0x01A5, 0xE1, false, kIoctlToHost, passThrough(0xC3, 0x91, 0, 0x01A5, 0), {0xE1}},
        {true, 0x0000, 0x00, false, kIoctlToDevice, passThrough(0x43, 0x90, 0, 0x0000, 0), {0x00}},
        {true, 0x01A7, 0xA5, false, kIoctlToDevice, passThrough(0x43, 0x90, 0, 0x01A7, 0), {0xA5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ks ? "kernel streaming " : "pass-through ") << (c.write ? "write" : "read")
                                        << " of register 0x" << std::hex << c.reg);
        Device.SetKsMode(c.ks);
        Device.SetHardwareId(kBeta.fragment);
        ASSERT_TRUE(Device.Detect());
        // A write must replace what the register holds.
        ASSERT_EQ(driver.setRegister("r1", c.reg, c.write ? BYTE(~c.value) : c.value), DWORD(ERROR_SUCCESS));
        ClearLog();
        ASSERT_TRUE(Device.Open());
        BYTE byte = kCallerByte;
        EXPECT_TRUE(c.write ? WriteRegister(c.reg, c.value) : ReadRegister(c.reg, byte));
        Device.Close();

        if (c.write) {
            std::uint8_t stored = 0;
            ASSERT_EQ(driver.readRegister("r1", c.reg, stored), DWORD(ERROR_SUCCESS));
            EXPECT_EQ(stored, c.value);
        } else {
            EXPECT_EQ(byte, c.value);
        }
        const auto calls = Ioctls(driver.log());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].instance, "r1");
        EXPECT_EQ(calls[0].code, c.code);
        EXPECT_EQ(calls[0].inputLength, c.input.size());
        EXPECT_EQ(calls[0].input, c.input);
        EXPECT_EQ(calls[0].outputLength, 1u);
        EXPECT_EQ(calls[0].status, 0);
        EXPECT_EQ(calls[0].returned, c.write ? 0u : 1u);
        EXPECT_EQ(calls[0].data, c.data);
    }
}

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
        ASSERT_EQ(driver.failNext(c.code, c.status), DWORD(ERROR_SUCCESS));
        BYTE byte = 0x77;
        EXPECT_FALSE(c.write ? WriteRegister(0xA4, 0x99) : ReadRegister(0xA4, byte));
        EXPECT_EQ(byte, 0x77);
        std::uint8_t stored = 0;
        ASSERT_EQ(driver.readRegister("e1", 0xA4, stored), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(stored, 0x21);
        // Only the next request failed.
        EXPECT_TRUE(ReadRegister(0xA4, byte));
        EXPECT_EQ(byte, 0x21);
        Device.Close();
    }
}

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
        EXPECT_FALSE(ReadRegister(0xA4, byte));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(WriteRegister(0, 0));
        EXPECT_EQ(byte, 0x77);
        Device.Close();
        // Closed: nothing is held, so nothing is handed over.
        SetLastError(0);
        EXPECT_FALSE(ReadRegister(0xA4, byte));
        EXPECT_EQ(GetLastError(), 0u);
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
    log = SettledLog(3);
    ASSERT_EQ(CountOf(log, QELT_LOG_OPEN), 3u);
    const auto markerOpen = std::find_if(log.rbegin(), log.rend(), [](const auto &r) { return r.major == QELT_LOG_OPEN; });
    EXPECT_EQ(std::count_if(log.begin(), markerOpen.base() - 1, [](const auto &r) { return r.major == QELT_LOG_CLOSE; }),
              2);
}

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

TEST_F(WindowsDeviceTest, PresenceFollowsOnlyTheKeptPathUntilTheNextDetect)
{
    // Each case plugs its units, lets Detect keep one (of two Betas, the last listed), changes what
    // is plugged or sought before the presence check, then lets Detect select again. "kept" and
    // "other" name the Beta that Detect kept and the one it passed over; z2 is plugged before a1,
    // so neither the plug order nor the names alone decide which that is.
    struct Unit {
        const Model *model;
        const char *instance;
    };
    const struct {
        const char *name;
        std::vector<Unit> before; // plugged in this order
        const char *unplugged;    // "kept", "other", or nullptr for none
        std::vector<Unit> after;  // plugged after that
        const Model *sought;      // the fragment at the check
        bool connected;
        const char *detected; // "kept", "other", an instance of `after` or `before`, or nullptr for none
    } cases[] = {
        {"the other unit unplugged", {{&kBeta, "z2"}, {&kBeta, "a1"}}, "other", {}, &kBeta, true, "kept"},
        {"the kept unit unplugged", {{&kBeta, "z2"}, {&kBeta, "a1"}}, "kept", {}, &kBeta, false, "other"},
        {"replugged under another instance", {{&kBeta, "m1"}}, "kept", {{&kBeta, "m2"}}, &kBeta, false, "m2"},
        {"another model sought, none plugged", {{&kBeta, "b1"}}, nullptr, {}, &kAlpha, false, nullptr},
        {"another model sought and plugged", {{&kBeta, "b1"}, {&kAlpha, "a1"}}, nullptr, {}, &kAlpha, false, "a1"},
    };
    for (const auto &c : cases) {
        for (const Transport &t : kTransports) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << t.name);
            ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
            for (const Unit &u : c.before)
                Plug(*u.model, u.instance);
            std::vector<std::string> betas = Listed(t);
            std::erase_if(betas, [](const std::string &p) { return p.find(kBeta.fragment) == std::string::npos; });
            ASSERT_FALSE(betas.empty());

            TolvaneUsb usb;
            usb.SetKsMode(t.ks);
            usb.SetHardwareId(kBeta.fragment);
            ASSERT_TRUE(usb.Detect());
            const std::string keptInstance = KeptInstance(usb);
            ASSERT_EQ(PathOf(kBeta, keptInstance, t), betas.back());
            const Unit *kept = nullptr;
            const Unit *other = nullptr;
            for (const Unit &u : c.before)
                if (u.model == &kBeta)
                    (u.instance == keptInstance ? kept : other) = &u;
            ASSERT_NE(kept, nullptr);
            const auto unit = [&](const char *name) -> const Unit * {
                if (std::strcmp(name, "kept") == 0)
                    return kept;
                if (std::strcmp(name, "other") == 0)
                    return other;
                for (const std::vector<Unit> *units : {&c.before, &c.after})
                    for (const Unit &u : *units)
                        if (std::strcmp(u.instance, name) == 0)
                            return &u;
                return nullptr;
            };

            const Unit *gone = c.unplugged != nullptr ? unit(c.unplugged) : nullptr;
            if (c.unplugged != nullptr) {
                ASSERT_NE(gone, nullptr) << c.unplugged;
                ASSERT_EQ(driver.unplug(gone->instance), DWORD(ERROR_SUCCESS));
            }
            for (const Unit &u : c.after)
                Plug(*u.model, u.instance);
            usb.SetHardwareId(c.sought->fragment);
            EXPECT_EQ(usb.RefreshPresence(), c.connected);
            EXPECT_EQ(usb.IsConnected(), c.connected);
            // Only Detect moves the path: the kept unit opens while it is there, and nothing else does.
            EXPECT_EQ(KeptInstance(usb), gone == kept ? "" : kept->instance);

            const Unit *detected = c.detected != nullptr ? unit(c.detected) : nullptr;
            ASSERT_EQ(detected != nullptr, c.detected != nullptr) << c.detected;
            EXPECT_EQ(usb.Detect(), detected != nullptr);
            EXPECT_EQ(usb.IsConnected(), detected != nullptr);
            if (detected != nullptr) {
                EXPECT_EQ(KeptInstance(usb), detected->instance);
            }
        }
    }
}
