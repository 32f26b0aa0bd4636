// The indicator's unit on the test double over the simulated device stack: what the icon shows
// for each reading, that an unchanged refresh reaches no backend, the notices, and the menu's
// items acting on a platform that records what it is asked.
#include "TrayIcons.h"
#include "TrayUnit.h"

#include "TestDouble.h"
#include "SupportedModels.h"
#include "simulated_stack.h"

#include <vcl/Resources.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using vcl::testdouble::RecordOf;

// What the unit asked of the platform, and what it answers.
struct TFakePlatform {
    int opens = 0;
    bool openFails = false;
    bool startsAtLogin = false;
    bool loginFails = false;
    int noArea = 0;
    THostSide hostSide;                 // what the computer's side answers
    std::vector<std::string> hostAsked; // the hardware IDs it was read for
};
TFakePlatform fake;

class TFakeHost final : public THostReader {
public:
    THostSide Read(const char *hardwareId) override
    {
        fake.hostAsked.push_back(hardwareId);
        return fake.hostSide;
    }
};
TFakeHost fakeHost;

const TTrayPlatform kPlatform = {
    [](std::string &whyNot) {
        ++fake.opens;
        whyNot = "cannot start qelt-monitor: No such file or directory";
        return !fake.openFails;
    },
    [] { return fake.startsAtLogin; },
    [](bool on, std::string &whyNot) {
        if (fake.loginFails) {
            whyNot = "cannot write the entry: Read-only file system";
            return false;
        }
        fake.startsAtLogin = on;
        return true;
    },
    [] { ++fake.noArea; },
    &fakeHost,
};

// The layout as the program has it compiled in, read from the source tree.
void RegisterLayout()
{
    static const std::string layout = [] {
        std::ifstream file(QELT_TRAY_LAYOUT);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }();
    RegisterResource({"TTRAYFORM", reinterpret_cast<const unsigned char *>(layout.data()), layout.size()});
}

class TrayUnit : public qelt::test::SimulatedStackTest {
protected:
    void SetUp() override
    {
        Device.RefreshPresence();
        fake = {};
        TrayPlatform = &kPlatform;
        RegisterLayout();
        Application->CreateForm(__classid(TTrayForm), &form);
    }
    void TearDown() override { delete form; }

    void Tick() { form->Timer1Timer(form->Timer1); }
    const vcl::testdouble::TTrayRecord &Tray() const { return RecordOf(*form->TrayIcon1); }
    // The state whose icon the tray shows, by its pixels at 16 px.
    int ShownState() const
    {
        for (const TIcon::TSize &size : Tray().icon)
            if (size.Width == 16)
                for (int state = 0; state < kTrayStateCount; ++state)
                    if (size.Pixels == DrawTrayIcon(TTrayState(state), 16))
                        return state;
        return -1;
    }
    void Plug(std::uint8_t flags, std::uint8_t rate = 0x04, std::uint8_t bits = 0x02)
    {
        bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "sim-1");
        Set(flags, rate, bits);
    }
    void Set(std::uint8_t flags, std::uint8_t rate = 0x04, std::uint8_t bits = 0x02)
    {
        bus.setRegister("sim-1", 0xA4, rate);
        bus.setRegister("sim-1", 0xA6, flags);
        bus.setRegister("sim-1", 0xA7, bits);
    }
    // Ticks until the device is found (rows 1, 2, 0 are tried in turn).
    void TickUntilFound()
    {
        for (int i = 0; i < 3 && !Device.IsConnected(); ++i)
            Tick();
        ASSERT_TRUE(Device.IsConnected());
    }

    TTrayForm *form = nullptr;
};

TEST_F(TrayUnit, BeforeTheFirstLookItSaysItIsLooking)
{
    EXPECT_TRUE(Tray().visible);
    EXPECT_EQ(Tray().hint, "Looking for a USB Audio device");
    EXPECT_EQ(ShownState(), int(TTrayState::NoDevice));
    // Every size a tray may ask for, and the menu with its accelerators.
    EXPECT_EQ(Tray().icon.size(), std::size(kTrayIconSizes));
    ASSERT_NE(Tray().menu, nullptr);
    EXPECT_EQ(RecordOf(*Tray().menu).captions,
              (std::vector<String>{"&Open the monitor", "&Notify on change", "Start at &login", "-", "&Quit"}));
    EXPECT_EQ(RecordOf(*Tray().menu).checked, (std::vector<bool>{false, false, false, false, false}));
    EXPECT_EQ(form->Timer1->Interval, 1000u);
}

TEST_F(TrayUnit, EachReadingShowsItsIconAndTheWindowsPhrase)
{
    struct TCase {
        const char *what;
        std::uint8_t flags, rate, bits;
        TTrayState state;
        const char *hint;
    };
    const TCase cases[] = {
        {"PCM", 0x01, 0x04, 0x02, TTrayState::PlayingPcm,
         "Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits"},
        {"DoP", 0x03, 0x01, 0x00, TTrayState::PlayingDsd, "Beta Audio device is available. Playing, DSD (DoP), DSD128"},
        {"native DSD", 0x03, 0x0A, 0x00, TTrayState::PlayingDsd,
         "Beta Audio device is available. Playing, DSD (native), DSD256"},
        {"muted", 0x05, 0x04, 0x02, TTrayState::Muted, "Beta Audio device is available. Mute"},
        {"idle", 0x00, 0x04, 0x02, TTrayState::Idle, "Beta Audio device is available. Idle"},
    };
    Plug(0x01);
    TickUntilFound();
    for (const TCase &c : cases) {
        Set(c.flags, c.rate, c.bits);
        Tick();
        EXPECT_EQ(Tray().hint, c.hint) << c.what;
        EXPECT_EQ(ShownState(), int(c.state)) << c.what;
        EXPECT_EQ(form->Timer1->Interval, 1000u) << c.what;
    }
    // One register that cannot be read: not a reading, as the window greys its lines.
    bus.failRegister("sim-1", 0xA6, qelt::driver::UsbStatus::Stall);
    Tick();
    EXPECT_EQ(Tray().hint, "Beta Audio device is available. Status unavailable");
    EXPECT_EQ(ShownState(), int(TTrayState::Unreadable));
    bus.unplug("sim-1");
    Tick();
    EXPECT_EQ(Tray().hint, "No USB Audio device");
    EXPECT_EQ(ShownState(), int(TTrayState::NoDevice));
    Tick();
    EXPECT_EQ(form->Timer1->Interval, 300u);
}

TEST_F(TrayUnit, TheHintAddsTheSignalPathWhereItsVerdictIsKnown)
{
    THostSide resampled;
    resampled.sources = {"pipewire"};
    resampled.matched = true;
    resampled.sink.kind = TSink::Server;
    resampled.sink.server = "PipeWire";
    resampled.sink.format = {"S32LE", TSampleFormat::Integer, 32, 48000, 0, 2};
    resampled.streams = {{"Firefox", {"S16LE", TSampleFormat::Integer, 16, 44100, 0, 2}}};
    const std::string pcm = "Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits";
    struct TCase {
        const char *what;
        std::uint8_t flags;
        THostSide host;
        std::string hint;
    };
    // Each a change of reading, at which the computer's side is read at once.
    const TCase cases[] = {
        {"nothing plays: no verdict", 0x00, resampled, "Beta Audio device is available. Idle"},
        {"resampled", 0x01, resampled, pcm + "\nfrom Firefox, 44.1 kHz, 16 bits: resampled to 48 kHz by PipeWire"},
        {"muted: unknown, left out", 0x05, {}, "Beta Audio device is available. Mute"},
        {"no sound system could be read: unknown, left out", 0x01, {}, pcm},
    };
    Plug(0x01);
    TickUntilFound();
    for (const TCase &c : cases) {
        fake.hostSide = c.host;
        fake.hostAsked.clear();
        Set(c.flags);
        Tick();
        EXPECT_EQ(Tray().hint, c.hint) << c.what;
        EXPECT_EQ(fake.hostAsked, std::vector<std::string>{"vid_7a51&pid_1002"}) << c.what;
    }
    // A change on the computer's side alone: read again within kPathRefreshes refreshes, and
    // not at each of them.
    fake.hostSide = resampled;
    fake.hostAsked.clear();
    for (int refresh = 1; refresh < kPathRefreshes; ++refresh)
        Tick();
    EXPECT_TRUE(fake.hostAsked.empty());
    EXPECT_EQ(Tray().hint, pcm);
    Tick();
    EXPECT_EQ(fake.hostAsked.size(), 1u);
    EXPECT_EQ(Tray().hint, pcm + "\nfrom Firefox, 44.1 kHz, 16 bits: resampled to 48 kHz by PipeWire");
    // Without a reading of the device there is nothing to judge the way to it against.
    fake.hostSide = resampled;
    fake.hostAsked.clear();
    bus.failRegister("sim-1", 0xA6, qelt::driver::UsbStatus::Stall);
    Tick();
    EXPECT_EQ(Tray().hint, "Beta Audio device is available. Status unavailable");
    EXPECT_TRUE(fake.hostAsked.empty());
}

TEST_F(TrayUnit, AnUnchangedRefreshReachesNoBackend)
{
    Plug(0x01);
    TickUntilFound();
    Tick();
    const int calls = Tray().calls;
    for (int tick = 0; tick < 20; ++tick)
        Tick();
    EXPECT_EQ(Tray().calls, calls);
    Set(0x05);
    Tick();
    EXPECT_EQ(Tray().calls, calls + 2); // the icon and the hint, once each
}

TEST_F(TrayUnit, NoticesOnlyWhenChosenAndOncePerChange)
{
    Plug(0x01);
    TickUntilFound();
    Set(0x05);
    Tick();
    EXPECT_TRUE(Tray().notices.empty());
    vcl::testdouble::UserChoosesItem(*form->TrayIcon1, 1);
    EXPECT_TRUE(form->mnuNotify->Checked);
    // What shows when notices are switched on is no change.
    Tick();
    EXPECT_TRUE(Tray().notices.empty());
    Set(0x01);
    Tick();
    ASSERT_EQ(Tray().notices.size(), 1u);
    EXPECT_EQ(Tray().notices[0].title, "Qelt USB Audio");
    EXPECT_EQ(Tray().notices[0].text, "Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits");
    for (int tick = 0; tick < 5; ++tick)
        Tick();
    EXPECT_EQ(Tray().notices.size(), 1u);
    vcl::testdouble::UserChoosesItem(*form->TrayIcon1, 1);
    Set(0x00);
    Tick();
    EXPECT_EQ(Tray().notices.size(), 1u);
}

TEST_F(TrayUnit, TheMenuOpensTheMonitorAndSetsStartingAtLogin)
{
    vcl::testdouble::UserChoosesItem(*form->TrayIcon1, 0);
    vcl::testdouble::UserClicksTray(*form->TrayIcon1, false);
    EXPECT_EQ(fake.opens, 2);
    EXPECT_TRUE(Tray().notices.empty());
    // One that cannot be opened says why.
    fake.openFails = true;
    vcl::testdouble::UserChoosesItem(*form->TrayIcon1, 0);
    ASSERT_EQ(Tray().notices.size(), 1u);
    EXPECT_EQ(Tray().notices[0].text, "cannot start qelt-monitor: No such file or directory");
    EXPECT_EQ(Tray().notices[0].flags, bfError);

    vcl::testdouble::UserChoosesItem(*form->TrayIcon1, 2);
    EXPECT_TRUE(fake.startsAtLogin);
    EXPECT_TRUE(form->mnuStartAtLogin->Checked);
    vcl::testdouble::UserChoosesItem(*form->TrayIcon1, 2);
    EXPECT_FALSE(fake.startsAtLogin);
    EXPECT_FALSE(form->mnuStartAtLogin->Checked);
    // A change that could not be made leaves the item showing what is so, and says why.
    fake.loginFails = true;
    vcl::testdouble::UserChoosesItem(*form->TrayIcon1, 2);
    EXPECT_FALSE(form->mnuStartAtLogin->Checked);
    EXPECT_EQ(Tray().notices.back().text, "cannot write the entry: Read-only file system");
    // Made or removed by someone else meanwhile: read again as the menu opens.
    fake.startsAtLogin = true;
    vcl::testdouble::UserOpensMenu(*form->TrayIcon1);
    EXPECT_TRUE(form->mnuStartAtLogin->Checked);
}

TEST_F(TrayUnit, QuitEndsTheLoopWithoutShowingTheForm)
{
    form->Timer1->Enabled = false;
    TTimer quit(nullptr);
    quit.Interval = 10;
    quit.OnTimer = [&](TObject *) {
        EXPECT_FALSE(RecordOf(*form).visible);
        vcl::testdouble::UserChoosesItem(*form->TrayIcon1, 4);
    };
    Application->ShowMainForm = false;
    // Quit is the only way out of the loop here.
    Application->Run();
    form = nullptr; // the application deleted its forms as it ended
    Application->ShowMainForm = true;
}

} // namespace
