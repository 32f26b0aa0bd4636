// The window's polling over the simulated stack for 100,000 ticks while a seeded random schedule
// plugs, unplugs and replugs models, plugs a second unit of a model, moves a device to the other
// port between two ticks, refuses opens, fails or stalls single requests, silences a device for a
// while and unplugs devices in the middle of a refresh. Every tick is checked against what the window must show;
// at the end the heap must be back where it started (records included: nothing here clears the
// bus's).
#include "Unit1.h"

#include "SupportedModels.h"
#include "form_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator takes over malloc; GCC ships no header for its statistics.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using qelt::driver::UsbStatus;

constexpr int kTicks = 100000;
constexpr std::uint32_t kSeed = 20240609;
const char *const kPorts[2] = {"1-1", "1-2"};
const std::uint16_t kProducts[3] = {QELT_PRODUCT_ID_ALPHA, QELT_PRODUCT_ID_BETA, QELT_PRODUCT_ID_GAMMA};

std::size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

struct Labels {
    String caption[4];
    bool enabled[4];
};

class Soak : public qelt::test::FormTest {
protected:
    TLabel *Status(int i) const
    {
        TLabel *labels[] = {Form1->lblMute, Form1->lblCurrentFormat1, Form1->lblCurrentFreq1, Form1->lblCurrentBit1};
        return labels[i];
    }

    Labels Shown() const
    {
        Labels l;
        for (int i = 0; i < 4; ++i) {
            l.caption[i] = Status(i)->Caption;
            l.enabled[i] = Status(i)->Enabled;
        }
        return l;
    }

    // The row's model is plugged on some port (as the bus has it now).
    bool Present(int row) const
    {
        for (int p = 0; p < 2; ++p)
            if (plugged[p] == row && bus.isPlugged(kPorts[p]))
                return true;
        return false;
    }

    // The model is still on the port whose interface the device object keeps: only that one keeps
    // a connection.
    bool KeptPresent(int row) const
    {
        for (int p = 0; p < 2; ++p)
            if (kept.find(std::string("#") + kPorts[p] + "#") != std::string::npos)
                return plugged[p] == row && bus.isPlugged(kPorts[p]);
        return false;
    }

    void Plug(int port, int row)
    {
        bus.plug(QELT_VENDOR_ID, kProducts[row], kPorts[port]);
        plugged[port] = row;
    }

    void Unplug(int port)
    {
        if (bus.isPlugged(kPorts[port]))
            bus.unplug(kPorts[port]);
        plugged[port] = -1;
    }

    // One step of the schedule, before a tick.
    void Disturb(std::mt19937 &random)
    {
        const auto pick = [&](std::uint32_t n) { return random() % n; };
        const int port = int(pick(2));
        const char *name = kPorts[port];
        const std::uint32_t roll = pick(1000);
        const UsbStatus failures[] = {UsbStatus::Stall, UsbStatus::Timeout, UsbStatus::Failed, UsbStatus::NoDevice};
        if (roll < 20) {
            // A replug when the port is taken; half of the time a second unit of the other port's model.
            const int other = plugged[1 - port];
            Plug(port, other >= 0 && pick(2) ? other : int(pick(3)));
        } else if (roll < 30) {
            // Moved to the other port before the next tick, whatever was there unplugged.
            if (plugged[port] >= 0 && bus.isPlugged(name)) {
                const int row = plugged[port];
                Unplug(port);
                Plug(1 - port, row);
            }
        } else if (roll < 40) {
            Unplug(port);
        } else if (roll < 60) {
            const UsbStatus refusals[] = {UsbStatus::AccessDenied, UsbStatus::Failed, UsbStatus::Timeout};
            bus.refuseNextOpens(name, int(1 + pick(3)), refusals[pick(3)]);
        } else if (roll < 90) {
            bus.failNextTransfers(name, 1, failures[pick(4)]);
        } else if (roll < 100) {
            const std::uint16_t registers[] = {0x00, 0xA4, 0xA5, 0xA6, 0xA7};
            bus.failRegister(name, registers[pick(5)], pick(2) ? failures[pick(4)] : UsbStatus::Ok);
        } else if (roll < 115) {
            bus.vanishAfter(name, int(1 + pick(5))); // mid-refresh, mostly
        } else if (roll < 125) {
            bus.setSilent(name, pick(3) != 0); // silent for a while, mostly
        } else if (roll < 250) {
            bus.setRegister(name, 0xA4, std::uint8_t(random()));
            bus.setRegister(name, 0xA5, std::uint8_t(random()));
            bus.setRegister(name, 0xA6, std::uint8_t(random()));
            bus.setRegister(name, 0xA7, std::uint8_t(random()));
        }
    }

    // One tick, and what is wrong after it (empty when nothing is).
    std::string TickAndCheck()
    {
        for (int p = 0; p < 2; ++p)
            if (!bus.isPlugged(kPorts[p]))
                plugged[p] = -1;
        const bool wasConnected = Device.IsConnected();
        const int row = wasConnected ? currentRow : (currentRow + 1) % 3;
        const bool present = wasConnected ? KeptPresent(row) : Present(row);
        const TStatusSnapshot before = StatusSnapshot;
        const Labels shownBefore = Shown();
        recorder.clear();
        const std::uint64_t arrivedBefore = transport.arrivedTransfers();

        Tick();

        std::ostringstream wrong;
        // A timed-out transfer ends its open: none after it reaches the device.
        const std::size_t arrived = std::size_t(transport.arrivedTransfers() - arrivedBefore);
        const auto &transfers = transport.transfers();
        if (arrived > 5 || arrived > transfers.size())
            wrong << arrived << " transfers in one refresh; ";
        else
            for (std::size_t i = transfers.size() - arrived; i + 1 < transfers.size(); ++i)
                if (transfers[i].status == UsbStatus::Timeout)
                    wrong << "a transfer reached the device after one timed out; ";
        // What a tick opens last is the interface the object keeps: its probes end with that one's,
        // and a refresh opens it.
        if (!recorder.opens.empty())
            kept = recorder.opens.back().path;
        if (recorder.openHandles() != 0 || bus.openLinks() != 0)
            wrong << "a handle is held between ticks; ";
        if (qelt::winapi::openDeviceInfoListCount() != 0)
            wrong << "a device list is left; ";
        if (qelt::winapi::liveLocalAllocations() != 0)
            wrong << "a layer allocation is left; ";
        if (currentRow != row)
            wrong << "row " << int(currentRow) << " instead of " << row << "; ";
        if (Form1->Timer1->Interval != (wasConnected ? 1000u : 300u))
            wrong << "interval " << unsigned(Form1->Timer1->Interval) << "; ";
        if (Device.IsConnected() != present)
            wrong << "connected " << Device.IsConnected() << " with the model " << (present ? "" : "not ")
                  << "present; ";

        const String presence = Form1->lblDetectDevice->Caption;
        const TColor colour = Form1->lblDetectDevice->Font->Color;
        const Labels shown = Shown();
        Labels expected = shownBefore;
        if (!Device.IsConnected()) {
            if (presence != "No USB Audio device" || colour != clWindowText)
                wrong << "presence '" << presence << "' while searching; ";
            for (bool &on : expected.enabled)
                on = false;
        } else {
            if (presence != String(SupportedDevices[row].name) + " Audio device is available" || colour != clBlue)
                wrong << "presence '" << presence << "' while connected on row " << row << "; ";

            // A read that got through lands in the snapshot; a failed one leaves its byte alone.
            BYTE *bytes[4] = {&StatusSnapshot.rateCode, &StatusSnapshot.registerA5, &StatusSnapshot.statusFlags,
                              &StatusSnapshot.bitDepthCode};
            const BYTE old[4] = {before.rateCode, before.registerA5, before.statusFlags, before.bitDepthCode};
            int read = 0;
            for (int r = 0; r < 4; ++r) {
                BYTE want = old[r];
                bool got = false;
                for (const auto &call : recorder.calls)
                    if (call.in.size() == 48 && call.in[20] == KSPROPERTY_TYPE_GET && call.in[25] == 0x91 &&
                        call.in[28] == 0xA4 + r && call.result == ERROR_SUCCESS && call.outReturned.size() == 1) {
                        want = call.outReturned[0];
                        got = true;
                    }
                read += got;
                if (*bytes[r] != want)
                    wrong << "snapshot byte " << r << " is " << int(*bytes[r]) << ", not " << int(want) << "; ";
            }

            const BYTE flags = StatusSnapshot.statusFlags;
            const unsigned rate = StatusSnapshot.rateCode & 0x0F;
            const unsigned depth = StatusSnapshot.bitDepthCode & 3;
            // Not all four read this refresh: what the snapshot holds is partly older, so none of
            // it is shown as current.
            if (read < 4 || !(flags & 0x01)) {
                for (bool &on : expected.enabled)
                    on = false;
            } else if (flags & 0x04) {
                expected.caption[0] = "Mute";
                expected.enabled[0] = true;
                expected.enabled[1] = expected.enabled[2] = expected.enabled[3] = false;
            } else {
                const bool dsd = flags & 0x02;
                expected.caption[0] = "Playing";
                expected.caption[1] = dsd ? "DSD" : "PCM";
                expected.caption[2] = RateTexts[dsd ? 1 : 0][rate];
                expected.caption[3] = dsd ? "" : depth < 3 ? BitDepthTexts[depth] : "";
                for (bool &on : expected.enabled)
                    on = true;
            }
        }
        for (int i = 0; i < 4; ++i)
            if (shown.caption[i] != expected.caption[i] || shown.enabled[i] != expected.enabled[i])
                wrong << "label " << i << " shows '" << shown.caption[i] << "' " << (shown.enabled[i] ? "on" : "off")
                      << ", not '" << expected.caption[i] << "' " << (expected.enabled[i] ? "on" : "off") << "; ";
        return wrong.str();
    }

    // The same state at the start and the end: one model shown playing, then unplugged and searched
    // for, every record cleared.
    void Settle()
    {
        Unplug(0);
        Unplug(1);
        Tick();
        Plug(0, 0);
        bus.setRegister(kPorts[0], 0xA4, 0x04);
        bus.setRegister(kPorts[0], 0xA6, 0x01);
        bus.setRegister(kPorts[0], 0xA7, 0x02);
        for (int i = 0; i < 4 && !Device.IsConnected(); ++i)
            Tick();
        ASSERT_TRUE(Device.IsConnected());
        Unplug(0);
        Tick();
        ASSERT_FALSE(Device.IsConnected());
        while (currentRow != 0)
            Tick();
        recorder.clear();
    }

    int plugged[2] = {-1, -1}; // the row of the model on each port, -1 for none
    std::string kept;          // the interface path the device object keeps, as its opens show it
};

TEST_F(Soak, AHundredThousandTicksOfPluggingAndFaultsKeepEveryRule)
{
    std::mt19937 random(kSeed);
    // A first round fills what is kept for good: text layouts, fonts, the capacity of the records.
    for (int tick = 0; tick < 10000; ++tick) {
        Disturb(random);
        ASSERT_EQ(TickAndCheck(), "") << "warm-up tick " << tick << " (seed " << kSeed << ")";
    }
    Settle();
    if (HasFatalFailure())
        return;
    const std::size_t heapAtStart = HeapInUse();

    for (int tick = 0; tick < kTicks; ++tick) {
        Disturb(random);
        const std::string wrong = TickAndCheck();
        ASSERT_EQ(wrong, "") << "tick " << tick << " (seed " << kSeed << ")";
    }

    Settle();
    if (HasFatalFailure())
        return;
    // Qt's hash tables are seeded afresh in each process and the bus's record is a deque that
    // rotates, so the same state may take a few hundred bytes more or less; a leak of even one
    // small block every few hundred ticks would take far more than this.
    const std::size_t slack = 4096;
    EXPECT_LE(HeapInUse(), heapAtStart + slack) << "started at " << heapAtStart;
}

} // namespace
