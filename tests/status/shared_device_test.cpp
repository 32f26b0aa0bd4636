// What users do on a real bus, on the emulated one: unplug a device that hangs while qelt-status
// watches it, and run the monitor and qelt-status at once on one device. The monitor is its own
// entry composed as programs/monitor.cpp composes it, its window polled by its own timer; each
// qelt-status is a child process with libusb of its own.
#include "Project1.h"
#include "SupportedModels.h"
#include "Unit1.h"
#include "child.h"
#include "emulated_bus.h"
#include "libusb_transport.h"
#include "served_models.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

#include <vcl.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qelt::test::Behaviour;
using qelt::test::EmulatedBus;
using qelt::test::Firmware;
using qelt::test::Child;
using qelt::test::Start;
using std::chrono::seconds;

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Reads lines until one that until() accepts; every line read meanwhile must be one that on the way
// accepts. False, after a failure naming what came, otherwise.
template <class Until, class OnTheWay>
bool LinesUntil(Child &watch, const std::string &what, Until until, OnTheWay onTheWay)
{
    std::string line;
    for (;;) {
        if (!watch.Line(line, seconds(20))) {
            ADD_FAILURE() << "no line came, waiting for " << what << "; stderr: " << watch.Errors();
            return false;
        }
        if (until(line))
            return true;
        if (!onTheWay(line)) {
            ADD_FAILURE() << "\"" << line << "\" came, waiting for " << what;
            return false;
        }
    }
}

// A look in progress when the device goes may say it cannot be read; the next finds none.
bool AbsentAfterTheUnplug(Child &watch)
{
    return LinesUntil(
        watch, "No supported device", [](const std::string &l) { return l == "No supported device"; },
        [](const std::string &l) { return StartsWith(l, "Beta: cannot be read"); });
}

TEST(AWatchedDevice, HungAndUnpluggedEndsTheLookAtTheUnplugAndTheNextSaysNoSupportedDevice)
{
    EmulatedBus usb;
    Child watch({"--watch"});
    std::string line;
    ASSERT_TRUE(watch.Line(line)) << watch.Errors();
    ASSERT_EQ(line, "No supported device");

    // The unplug must land while a look's request is in flight; where a loaded machine let it
    // time out first, the device is plugged again and unplugged once more.
    std::size_t givenBack = 0;
    for (int address = 2; address < 12 && givenBack == 0; ++address) {
        Firmware &beta = usb.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", address);
        beta.setBehaviour(Behaviour::Silent);
        ASSERT_TRUE(watch.Line(line)) << watch.Errors();
        ASSERT_TRUE(StartsWith(line, "Beta: cannot be read")) << line;
        // The next look's request.
        const bool inFlight = beta.waitForUrbInFlight(seconds(10));
        const std::size_t given = usb.unplug(beta);
        if (inFlight)
            givenBack = given;
        ASSERT_TRUE(AbsentAfterTheUnplug(watch));
    }
    EXPECT_EQ(givenBack, 1u);
    EXPECT_EQ(watch.Stop(), 0);
}

// What the window shows: its presence line and each status line's text, or nothing for a greyed one.
struct View {
    std::string presence;
    std::array<std::optional<std::string>, 4> lines;
    bool operator==(const View &) const = default;
};

std::ostream &operator<<(std::ostream &os, const View &view)
{
    os << '"' << view.presence << '"';
    for (const std::optional<std::string> &line : view.lines)
        os << ", " << (line ? '"' + *line + '"' : std::string("greyed"));
    return os;
}

View ViewOf(const TForm1 &form)
{
    View view{String(form.lblDetectDevice->Caption), {}};
    const TLabel *const labels[4] = {form.lblMute, form.lblCurrentFormat1, form.lblCurrentFreq1, form.lblCurrentBit1};
    for (int i = 0; i < 4; ++i)
        if (labels[i]->Enabled)
            view.lines[i] = String(labels[i]->Caption);
    return view;
}

// The window's views as its own timer changes them, sampled on its thread.
class Views {
public:
    void Sample(const View &view)
    {
        std::lock_guard lock(mutex_);
        if (seen_.empty() || !(seen_.back() == view))
            seen_.push_back(view);
    }
    bool WaitFor(const View &expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (!seen_.empty() && seen_.back() == expected)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex_);
        ADD_FAILURE() << "the window did not come to show " << expected << "; it showed "
                      << (seen_.empty() ? View{} : seen_.back());
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<View> seen_;
};

const std::string kBeta = "Beta Audio device is available";

struct State {
    std::uint8_t flags, rate, depth;
    View window;
    const char *line;
};

// The states follow one another, each differing from the one before in what both programs show.
const State kStates[] = {
    {0x01, 0x04, 0x02, {kBeta, {"Playing", "PCM", "176.4KHz", "32 bits"}}, "Beta: Playing, PCM, 176.4 kHz, 32 bits"},
    {0x05, 0x04, 0x02, {kBeta, {"Mute", {}, {}, {}}}, "Beta: Mute"},
    {0x01, 0x09, 0x01, {kBeta, {"Playing", "PCM", "768KHz  ", "24 bits"}}, "Beta: Playing, PCM, 768 kHz, 24 bits"},
    {0x03, 0x00, 0x02, {kBeta, {"Playing", "DSD", "DoP  64 ", ""}}, "Beta: Playing, DSD (DoP), DSD64"},
    {0x01, 0x00, 0x00, {kBeta, {"Playing", "PCM", "44.1KHz ", "16 bits"}}, "Beta: Playing, PCM, 44.1 kHz, 16 bits"},
};

// The monitor and two status bars (two watches) on one Beta. The device takes a few milliseconds
// to answer each request, as one behind a hub does, so that the three programs' requests are often
// in flight at the same time. Each must come to show every state, then the device hung, then gone;
// none may crash or hang, and each watch ends on SIGTERM with status 0.
TEST(OneDevice, TheMonitorAndTwoWatchesEachSeeEveryChangeAndTheUnplugOfItHung)
{
    EmulatedBus usb;
    Firmware &beta = usb.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    beta.setAnswerTime(std::chrono::milliseconds(10));
    beta.setRegisters({{0xA4, kStates[0].rate}, {0xA6, kStates[0].flags}, {0xA7, kStates[0].depth}});

    qelt::libusb::LibusbTransport transport(qelt::driver::kControlTimeout);
    qelt::driver::TolvaneDriver driver(transport, ServedModels());
    qelt::winapi::installDriver(&driver);

    // A bar's child has few descriptors open, the test many: the second bar is given a hundred
    // more, so that no two of the three programs take one number for their uevent socket.
    std::vector<std::unique_ptr<Child>> watches;
    for (int i = 0; i < 2; ++i)
        watches.push_back(std::make_unique<Child>(std::vector<std::string>{"--watch"}, Start{.heldOpen = 100 * i}));

    Views views;
    std::atomic<bool> finished = false;
    Application->Initialize();
    TTimer sampler(nullptr);
    sampler.Interval = 10;
    sampler.OnTimer = [&](TObject *) {
        if (Form1 == nullptr)
            return;
        views.Sample(ViewOf(*Form1));
        if (finished) {
            sampler.Enabled = false;
            Form1->Close();
        }
    };

    std::thread scenario([&] {
        struct Finish {
            std::atomic<bool> &flag;
            ~Finish() { flag = true; }
        } finish{finished};
        for (const State &state : kStates) {
            SCOPED_TRACE(state.line);
            beta.setRegisters({{0xA4, state.rate}, {0xA6, state.flags}, {0xA7, state.depth}});
            // A look that straddles the change may mix the two states; it is followed by a whole one.
            for (auto &watch : watches)
                if (!LinesUntil(
                        *watch, state.line, [&](const std::string &l) { return l == state.line; },
                        [](const std::string &l) { return StartsWith(l, "Beta: "); }))
                    return;
            if (!views.WaitFor(state.window))
                return;
        }
        // Each program is told of the unplug only through a listener of its own.
        EXPECT_EQ(usb.eventListeners(), 1 + watches.size());

        beta.setBehaviour(Behaviour::Silent);
        for (auto &watch : watches)
            if (!LinesUntil(
                    *watch, "the device hung", [](const std::string &l) { return StartsWith(l, "Beta: cannot be read"); },
                    [](const std::string &l) { return StartsWith(l, "Beta: "); }))
                return;
        if (!views.WaitFor({kBeta, {}}))
            return;

        beta.waitForUrbInFlight(seconds(10));
        usb.unplug(beta);
        for (auto &watch : watches)
            if (!AbsentAfterTheUnplug(*watch))
                return;
        views.WaitFor({"No USB Audio device", {}});
    });
    const int monitorExit = ProjectMain();
    scenario.join();
    qelt::winapi::installDriver(nullptr);
    EXPECT_EQ(monitorExit, 0);

    for (auto &watch : watches) {
        EXPECT_EQ(watch->Stop(), 0);
        EXPECT_EQ(watch->Errors().find("libumockdev-preload"), std::string::npos) << watch->Errors();
    }
}

} // namespace
