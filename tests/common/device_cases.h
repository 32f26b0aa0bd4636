// The device object's cases that both suites run, each over a fixture of its own: on Linux the
// driver stand-in over the simulated bus (tests/device), under Wine the real platform and the test
// driver (tests/wine/device). A fixture F offers:
//   void Reset();                                      nothing plugged, nothing seen
//   void Plug(const Model &model, const std::string &instance);
//   void Unplug(const std::string &instance);
//   void SetRegister(const std::string &instance, WORD reg, BYTE value);
//   BYTE Register(const std::string &instance, WORD reg);
//   void Forget();                                     forgets what reached the children so far
//   Traffic Seen(std::size_t opens);                   what reached them since, once at least that
//                                                      many opens and every close have arrived
// The object shows what it keeps only there: its path in what its Open reaches.
#pragma once

#include "SupportedModels.h"
#include "TolvaneUsb.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qelt::test {

struct Model {
    const char *name;
    std::uint16_t productId;
    const char *fragment;
};
inline const Model kModels[] = {{"Alpha", QELT_PRODUCT_ID_ALPHA, kAlphaFragment},
                                {"Beta", QELT_PRODUCT_ID_BETA, kBetaFragment},
                                {"Gamma", QELT_PRODUCT_ID_GAMMA, kGammaFragment}};
inline const Model &kAlpha = kModels[0];
inline const Model &kBeta = kModels[1];

struct Transport {
    const char *name;
    bool ks;
    const char *classText;
    DWORD probeCode;
    Bytes probe;          // the probe's whole input
    DWORD probeOutput;    // its output buffer's length
    DWORD probeReturned;  // what the firmware returns into it
};
inline const Transport kTransports[] = {
    {"kernel streaming", true, kKsClassText, kIoctlKsProperty, ksHeader(0, kKsSetSupport), 0, 0},
    {"pass-through", false, kUsbClassText, kIoctlToHost, passThrough(0x80, 0x06, 0x0100, 0x0001, 18), 18, 18}};
inline const Transport &kKs = kTransports[0];
inline const Transport &kPassThrough = kTransports[1];

inline std::string PathOf(const Model &model, const std::string &instance, const Transport &transport)
{
    return pathOf(model.fragment, instance, transport.classText);
}

// The child a path names: its third part.
inline std::string InstanceOf(const std::string &path)
{
    const std::size_t ids = path.find('#');
    const std::size_t instance = ids == std::string::npos ? ids : path.find('#', ids + 1);
    const std::size_t end = instance == std::string::npos ? instance : path.find('#', instance + 1);
    return end == std::string::npos ? path : path.substr(instance + 1, end - instance - 1);
}

/** One I/O control as it reached a child. */
struct SentRequest {
    std::string instance;
    DWORD code;
    Bytes input;
    DWORD outputLength;
    DWORD returned;
};

/** What reached the children: the instances opened, in order, the closes, the I/O controls. */
struct Traffic {
    std::vector<std::string> opened;
    std::size_t closed = 0;
    std::vector<SentRequest> requests;
};

// What the system lists under a transport's class, in its order.
inline std::vector<std::string> Listed(const Transport &transport)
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

// The child that the path an object keeps leads to, as its Open reaches the driver; empty when the
// open fails. For an object that holds no handle.
template <class F> std::string KeptInstance(F &f, TolvaneUsb &usb)
{
    f.Forget();
    const bool opened = usb.Open();
    usb.Close();
    if (!opened)
        return {};
    const Traffic seen = f.Seen(1);
    return seen.opened.empty() ? std::string("(no open reached the driver)") : seen.opened.back();
}

// Each model is found by its fragment alone, under either class, and its path kept.
template <class F> void EachModelIsFoundByItsFragmentUnderEitherClass(F &f)
{
    for (const Model &plugged : kModels) {
        f.Reset();
        f.Plug(plugged, "m1");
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
                EXPECT_EQ(KeptInstance(f, usb), match ? "m1" : "") << sought.name;
            }
        }
    }
}

// Detect probes the transport's own way, on a handle of its own that it closes again.
template <class F> void EachProbeReachesTheDriverByteForByteOnAHandleOfItsOwn(F &f)
{
    f.Reset();
    f.Plug(kBeta, "p1");
    for (const Transport &t : kTransports) {
        SCOPED_TRACE(t.name);
        TolvaneUsb usb;
        usb.SetKsMode(t.ks);
        usb.SetHardwareId(kBeta.fragment);
        f.Forget();
        EXPECT_TRUE(usb.Detect());

        const Traffic seen = f.Seen(1);
        EXPECT_EQ(seen.opened, std::vector<std::string>{"p1"});
        EXPECT_EQ(seen.closed, 1u);
        ASSERT_EQ(seen.requests.size(), 1u);
        const SentRequest &probe = seen.requests[0];
        EXPECT_EQ(probe.instance, "p1");
        EXPECT_EQ(probe.code, t.probeCode);
        EXPECT_EQ(probe.input, t.probe);
        EXPECT_EQ(probe.outputLength, t.probeOutput);
        EXPECT_EQ(probe.returned, t.probeReturned);
    }
}

// The register operations on the process's device, byte for byte in both forms. A register above
// 0xFF and values other than 0 show a swapped or cut field.
template <class F> void RegisterReadsAndWritesReachTheDriverByteForByteInBothForms(F &f)
{
    const BYTE kCallerByte = 0x77;
    struct Case {
        bool write;
        WORD reg;
        BYTE value; // written, or expected back
        bool ks;
        DWORD code;
        Bytes input;
    } cases[] = {
        // A read's data stage goes out as the caller's buffer held it.
        {false, 0xA6, 0x5C, true, kIoctlKsProperty, ksRequest(kKsGet, 0x91, 0, 0xA6, 1, {kCallerByte}, 48)},
        {false, 0x01A5, 0xE1, true, kIoctlKsProperty, ksRequest(kKsGet, 0x91, 0, 0x01A5, 1, {kCallerByte}, 48)},
        {true, 0x0000, 0x00, true, kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0x0000, 1, {0x00}, 48)},
        {true, 0x01A7, 0xA5, true, kIoctlKsProperty, ksRequest(kKsSet, 0x90, 0, 0x01A7, 1, {0xA5}, 48)},
        {false, 0xA6, 0x5C, false, kIoctlToHost, passThrough(0xC3, 0x91, 0, 0xA6, 0)},
        {false, 0x01A5, 0xE1, false, kIoctlToHost, passThrough(0xC3, 0x91, 0, 0x01A5, 0)},
        {true, 0x0000, 0x00, false, kIoctlToDevice, passThrough(0x43, 0x90, 0, 0x0000, 0)},
        {true, 0x01A7, 0xA5, false, kIoctlToDevice, passThrough(0x43, 0x90, 0, 0x01A7, 0)},
    };
    f.Reset();
    f.Plug(kBeta, "r1");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ks ? "kernel streaming " : "pass-through ") << (c.write ? "write" : "read")
                                        << " of register 0x" << std::hex << c.reg);
        Device.SetKsMode(c.ks);
        Device.SetHardwareId(kBeta.fragment);
        ASSERT_TRUE(Device.Detect());
        // A write must replace what the register holds.
        f.SetRegister("r1", c.reg, c.write ? BYTE(~c.value) : c.value);
        f.Forget();
        ASSERT_TRUE(Device.Open());
        BYTE byte = kCallerByte;
        EXPECT_TRUE(c.write ? WriteRegister(c.reg, c.value) : ReadRegister(c.reg, byte));
        Device.Close();

        EXPECT_EQ(c.write ? f.Register("r1", c.reg) : byte, c.value);
        const Traffic seen = f.Seen(1);
        ASSERT_EQ(seen.requests.size(), 1u);
        const SentRequest &sent = seen.requests[0];
        EXPECT_EQ(sent.instance, "r1");
        EXPECT_EQ(sent.code, c.code);
        EXPECT_EQ(sent.input, c.input);
        EXPECT_EQ(sent.outputLength, 1u);
        EXPECT_EQ(sent.returned, c.write ? 0u : 1u);
    }
}

// Each case plugs its units, lets Detect keep one (of two Betas, the last listed) on an object of
// each transport, changes what is plugged or sought before the presence check, then lets Detect
// select again. "kept" and "other" name the Beta that Detect kept and the one it passed over; z2 is
// plugged before a1, so neither the plug order nor the names alone decide which that is. One change
// serves both objects: each plug waits for the system to start the device.
template <class F> void PresenceFollowsOnlyTheKeptPathUntilTheNextDetect(F &f)
{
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
        {"nothing changed", {{&kBeta, "z2"}, {&kBeta, "a1"}}, nullptr, {}, &kBeta, true, "kept"},
        {"the other unit unplugged", {{&kBeta, "z2"}, {&kBeta, "a1"}}, "other", {}, &kBeta, true, "kept"},
        {"the kept unit unplugged", {{&kBeta, "z2"}, {&kBeta, "a1"}}, "kept", {}, &kBeta, false, "other"},
        {"moved to another port", {{&kBeta, "m1"}}, "kept", {{&kBeta, "m2"}}, &kBeta, false, "m2"},
        {"another model where the kept unit was", {{&kBeta, "m1"}}, "kept", {{&kAlpha, "m1"}}, &kBeta, false,
         nullptr},
        {"all gone", {{&kBeta, "m1"}}, "kept", {}, &kBeta, false, nullptr},
        {"another model sought, none plugged", {{&kBeta, "b1"}}, nullptr, {}, &kAlpha, false, nullptr},
        {"another model sought and plugged", {{&kBeta, "b1"}, {&kAlpha, "a1"}}, nullptr, {}, &kAlpha, false, "a1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        f.Reset();
        for (const Unit &u : c.before)
            f.Plug(*u.model, u.instance);

        TolvaneUsb objects[std::size(kTransports)];
        const Unit *kept = nullptr;
        const Unit *other = nullptr;
        for (std::size_t i = 0; i < std::size(kTransports); ++i) {
            SCOPED_TRACE(kTransports[i].name);
            std::vector<std::string> betas = Listed(kTransports[i]);
            std::erase_if(betas, [](const std::string &p) { return p.find(kBeta.fragment) == std::string::npos; });
            ASSERT_FALSE(betas.empty());
            TolvaneUsb &usb = objects[i];
            usb.SetKsMode(kTransports[i].ks);
            usb.SetHardwareId(kBeta.fragment);
            ASSERT_TRUE(usb.Detect());
            const std::string keptInstance = KeptInstance(f, usb);
            ASSERT_EQ(PathOf(kBeta, keptInstance, kTransports[i]), betas.back());
            if (kept != nullptr) {
                ASSERT_STREQ(kept->instance, keptInstance.c_str()) << "both classes list the units alike";
                continue;
            }
            for (const Unit &u : c.before)
                if (u.model == &kBeta)
                    (u.instance == keptInstance ? kept : other) = &u;
            ASSERT_NE(kept, nullptr);
        }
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
            f.Unplug(gone->instance);
        }
        for (const Unit &u : c.after)
            f.Plug(*u.model, u.instance);
        const Unit *detected = c.detected != nullptr ? unit(c.detected) : nullptr;
        ASSERT_EQ(detected != nullptr, c.detected != nullptr) << c.detected;

        for (std::size_t i = 0; i < std::size(kTransports); ++i) {
            SCOPED_TRACE(kTransports[i].name);
            TolvaneUsb &usb = objects[i];
            usb.SetHardwareId(c.sought->fragment);
            f.Forget();
            EXPECT_EQ(usb.RefreshPresence(), c.connected);
            EXPECT_EQ(usb.IsConnected(), c.connected);
            EXPECT_TRUE(f.Seen(0).opened.empty()) << "a presence check probes nothing";
            // Only Detect moves the path: the kept unit opens while it is there, and nothing else does.
            EXPECT_EQ(KeptInstance(f, usb), gone == kept ? "" : kept->instance);

            EXPECT_EQ(usb.Detect(), detected != nullptr);
            EXPECT_EQ(usb.IsConnected(), detected != nullptr);
            if (detected != nullptr) {
                EXPECT_EQ(KeptInstance(f, usb), detected->instance);
            }
        }
    }
}


// The cases as tests, once: a suite runs them over its fixture with
//   namespace qelt::test { INSTANTIATE_TYPED_TEST_SUITE_P(Name, DeviceCases, TheFixture); }
template <class F> class DeviceCases : public F {};
TYPED_TEST_SUITE_P(DeviceCases);
TYPED_TEST_P(DeviceCases, EachModelIsFoundByItsFragmentUnderEitherClass)
{
    qelt::test::EachModelIsFoundByItsFragmentUnderEitherClass(*this);
}
TYPED_TEST_P(DeviceCases, EachProbeReachesTheDriverByteForByteOnAHandleOfItsOwn)
{
    qelt::test::EachProbeReachesTheDriverByteForByteOnAHandleOfItsOwn(*this);
}
TYPED_TEST_P(DeviceCases, RegisterReadsAndWritesReachTheDriverByteForByteInBothForms)
{
    qelt::test::RegisterReadsAndWritesReachTheDriverByteForByteInBothForms(*this);
}
TYPED_TEST_P(DeviceCases, PresenceFollowsOnlyTheKeptPathUntilTheNextDetect)
{
    qelt::test::PresenceFollowsOnlyTheKeptPathUntilTheNextDetect(*this);
}
REGISTER_TYPED_TEST_SUITE_P(DeviceCases, EachModelIsFoundByItsFragmentUnderEitherClass,
                            EachProbeReachesTheDriverByteForByteOnAHandleOfItsOwn,
                            RegisterReadsAndWritesReachTheDriverByteForByteInBothForms,
                            PresenceFollowsOnlyTheKeptPathUntilTheNextDetect);

} // namespace qelt::test
