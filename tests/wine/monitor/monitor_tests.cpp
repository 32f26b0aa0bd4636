// qelt-monitor.exe end to end, under Wine and an X server: started as a user starts it, with the
// test driver playing the models. Its labels are drawn by the window itself (no child windows
// hold their texts), so the window is read from the screen and compared, pixel for pixel, with
// what the same component layer draws in this process for the texts, colours and states it
// should show; the driver's log tells what reached the device and when.
//
//   windows_monitor_tests Z:/path/to/qelt-monitor.exe [gtest flags]
//   windows_monitor_tests Z:/path/to/qelt-monitor.exe --screenshot FILE.bmp
// The second form plugs a Beta playing PCM 176.4 kHz 32 bits and saves the whole window as the
// screen shows it (tests/wine/monitor/screenshot.sh makes the README's picture with it).
#include "RunTests.h"
#include "SupportedModels.h"
#include "Unit1.h"
#include "msaa.h"
#include "probe.h"
#include "started_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qelt::test::Box;
using qelt::test::BoxOf;
using qelt::test::LoggedRequest;
using qelt::test::SystemPixel;
using qelt::test::Snapshot;
using qelt::test::TSnapshot;

std::string program;

const char kTitle[] = "Qelt USB Audio Infomation V1.2";
const char kInstance[] = "e2e1";
constexpr std::uint32_t kKsProperty = 0x2F0003;
constexpr DWORD kWindowTimeoutMs = 30000;
// A state shows within a few ticks; the rest is room for a loaded machine.
constexpr DWORD kStateTimeoutMs = 20000;

/** The monitor, started in this prefix and display; killed if a test leaves it running. */
class Monitor : public qelt::test::StartedProgram {
public:
    bool Start() { return StartedProgram::Start(program); }

    /** Its top-level window with the program's title, once it is shown. */
    HWND Window()
    {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kWindowTimeoutMs) {
            for (HWND w = FindWindowExA(nullptr, nullptr, nullptr, kTitle); w != nullptr;
                 w = FindWindowExA(nullptr, w, nullptr, kTitle)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == Id() && IsWindowVisible(w))
                    return w;
            }
            if (Ended(50) != STILL_ACTIVE)
                return nullptr;
        }
        return nullptr;
    }

    /** Closes the window as its close box does; the exit code, or nothing if it did not end. */
    std::optional<DWORD> Close(HWND window)
    {
        PostMessageA(window, WM_CLOSE, 0, 0);
        const DWORD code = Ended(kWindowTimeoutMs);
        if (code == STILL_ACTIVE)
            return std::nullopt;
        return code;
    }
};

/** Screen pixels of a rectangle, as the X server holds them. */
TSnapshot ScreenPixels(int left, int top, int width, int height)
{
    return qelt::test::DrawnPixels(width, height, [&](HDC dc) {
        HDC screen = GetDC(nullptr);
        const bool copied = BitBlt(dc, 0, 0, width, height, screen, left, top, SRCCOPY | CAPTUREBLT) != FALSE;
        ReleaseDC(nullptr, screen);
        return copied;
    });
}

// Read from the screen, the window must lie on it whole: at 762,167 it needs a large enough screen.
testing::AssertionResult OnScreen(HWND window)
{
    RECT outer{};
    GetWindowRect(window, &outer);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    if (outer.left >= 0 && outer.top >= 0 && outer.right <= width && outer.bottom <= height)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the window (" << outer.left << "," << outer.top << " to " << outer.right
                                       << "," << outer.bottom << ") is not all on the " << width << "x" << height
                                       << " screen: run under xvfb-run -s \"-screen 0 1280x800x24\"";
}

TSnapshot ClientPixels(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return ScreenPixels(origin.x, origin.y, client.right, client.bottom);
}

/** What the window should show. */
struct Shown {
    const char *presence;
    TColor presenceColor;
    const char *status[4]; // play state, format, rate, bit depth
    bool statusEnabled;
};

const Shown kBetaPlaying{"Beta Audio device is available", clBlue, {"Playing", "PCM", "176.4KHz", "32 bits"}, true};
const Shown kBetaPlaying96{"Beta Audio device is available", clBlue, {"Playing", "PCM", "96KHz   ", "24 bits"}, true};
const Shown kBetaUnplugged{"No USB Audio device", clWindowText, {"Playing", "PCM", "176.4KHz", "32 bits"}, false};
const Shown kNeverFound{"No USB Audio device", clWindowText, {"Mute", "PCM", "176.4KHz", "32 bits"}, false};

std::vector<TLabel *> StatusLabels(TForm1 *form)
{
    return {form->lblMute, form->lblCurrentFormat1, form->lblCurrentFreq1, form->lblCurrentBit1};
}

/** Counts the pixels of one colour in a box. */
int Count(const TSnapshot &shot, Box box, std::uint32_t pixel)
{
    int count = 0;
    for (int y = std::max(0, box.top); y < std::min(box.bottom, shot.Height); ++y)
        for (int x = std::max(0, box.left); x < std::min(box.right, shot.Width); ++x)
            count += shot.Pixel(x, y) == pixel ? 1 : 0;
    return count;
}

// The picture to compare with, never shown: the program's own form, drawn by the same layer.
void CreateReference()
{
    Application->CreateForm(__classid(TForm1), &Form1);
    Form1->Timer1->Enabled = false;
}

void DeleteReference()
{
    delete Form1;
    Form1 = nullptr;
}

TSnapshot Drawn(const Shown &shown)
{
    Form1->lblDetectDevice->Font->Color = shown.presenceColor;
    Form1->lblDetectDevice->Caption = shown.presence;
    const auto labels = StatusLabels(Form1);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        labels[i]->Caption = shown.status[i];
        labels[i]->Enabled = shown.statusEnabled;
    }
    return Snapshot(Form1);
}

// Where the screen differs from the expected picture: how much, and in which labels.
std::string Differences(const TSnapshot &screen, const TSnapshot &expected)
{
    if (screen.Width != expected.Width || screen.Height != expected.Height)
        return "client area " + std::to_string(screen.Width) + "x" + std::to_string(screen.Height) + ", expected " +
               std::to_string(expected.Width) + "x" + std::to_string(expected.Height);
    std::vector<TLabel *> labels = StatusLabels(Form1);
    labels.insert(labels.begin(), Form1->lblDetectDevice);
    int total = 0;
    std::vector<int> inLabel(labels.size(), 0);
    for (int y = 0; y < screen.Height; ++y)
        for (int x = 0; x < screen.Width; ++x) {
            if (screen.Pixel(x, y) == expected.Pixel(x, y))
                continue;
            ++total;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                const Box b = BoxOf(labels[i]);
                // Greyed text reaches one pixel past its box.
                if (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom)
                    ++inLabel[i];
            }
        }
    std::ostringstream out;
    out << total << " pixels differ";
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (inLabel[i] > 0)
            out << "; " << inLabel[i] << " in " << String(labels[i]->Name);
    return out.str();
}

/** Waits until the window shows `shown`; the differences of the last look if it never does. */
testing::AssertionResult Shows(HWND window, const Shown &shown)
{
    const TSnapshot expected = Drawn(shown);
    const DWORD start = GetTickCount();
    TSnapshot screen;
    do {
        screen = ClientPixels(window);
        if (screen.Width == expected.Width && screen.Height == expected.Height && screen.Pixels == expected.Pixels)
            return testing::AssertionSuccess();
        Sleep(100);
    } while (GetTickCount() - start < kStateTimeoutMs);
    return testing::AssertionFailure() << "the window never showed \"" << shown.presence << "\" with \""
                                       << shown.status[0] << "\" " << (shown.statusEnabled ? "enabled" : "greyed")
                                       << ": " << Differences(screen, expected);
}

// The colours themselves, on the screen: blue or window-text ink in the presence line; the status
// lines in window-text ink, or greyed: the shadow colour and none of it.
void ExpectColours(HWND window, const Shown &shown)
{
    Drawn(shown); // the labels' boxes for these texts
    const TSnapshot screen = ClientPixels(window);
    const Box presence = BoxOf(Form1->lblDetectDevice);
    const std::uint32_t blue = 0xFF0000FFu;
    const std::uint32_t text = SystemPixel(COLOR_WINDOWTEXT);
    ASSERT_NE(text, blue);
    if (shown.presenceColor == clBlue) {
        EXPECT_GT(Count(screen, presence, blue), 0);
    } else {
        EXPECT_EQ(Count(screen, presence, blue), 0);
        EXPECT_GT(Count(screen, presence, text), 0);
    }
    for (TLabel *label : StatusLabels(Form1)) {
        SCOPED_TRACE(String(label->Name));
        const Box box = BoxOf(label);
        if (shown.statusEnabled) {
            EXPECT_GT(Count(screen, box, text), 0);
        } else {
            EXPECT_EQ(Count(screen, box, text), 0);
            EXPECT_GT(Count(screen, box, SystemPixel(COLOR_BTNSHADOW)), 0);
        }
    }
}

using qelt::test::BetaState;
// Flags: a stream, PCM, not muted; rate code 4; bit-depth code 2.
const BetaState kPlaying176{0x01, 0x04, 0x02};
// Rate code 3, bit-depth code 1.
const BetaState kPlaying96{0x01, 0x03, 0x01};
// No stream.
const BetaState kIdle{0x00, 0x04, 0x02};

DWORD PlugBeta(qelt::test::TestDriver &driver, const char *instance, const BetaState &state)
{
    const DWORD error = driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, instance);
    return error == ERROR_SUCCESS ? SetBetaState(driver, instance, state) : error;
}

DWORD PlugBetaPlaying(qelt::test::TestDriver &driver)
{
    return PlugBeta(driver, kInstance, kPlaying176);
}

class MonitorWindow : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.available()) << "no test driver: opening its control device gave error "
                                        << driver.openError();
        ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
        CreateReference();
    }

    void TearDown() override
    {
        DeleteReference();
        EXPECT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }

    /** Starts the monitor and waits for its window, all of it on the screen. */
    static void Start(Monitor &monitor, HWND &window)
    {
        ASSERT_TRUE(monitor.Start()) << "cannot start " << program << ": error " << GetLastError();
        window = monitor.Window();
        ASSERT_NE(window, nullptr) << "no window titled \"" << kTitle << "\"";
        ASSERT_TRUE(OnScreen(window));
    }

    qelt::test::TestDriver driver;
};

std::uint32_t Le32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return b.size() < at + 4 ? 0xFFFFFFFFu : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// A request as the log shows it, in words: "open", "probe", "write 0x0 = 0x00", "read 0xa4 = 0x04", "close".
std::string Described(const LoggedRequest &r)
{
    char text[64];
    if (r.major == QELT_LOG_OPEN)
        return "open";
    if (r.major == QELT_LOG_CLOSE)
        return "close";
    const std::uint32_t id = Le32(r.input, 16), flags = Le32(r.input, 20);
    if (r.code == kKsProperty && r.input.size() == 24 && id == 0 && flags == 0x100)
        return "probe";
    if (r.code == kKsProperty && r.input.size() >= 41 && id == 7 && r.status == 0) {
        const unsigned reg = r.input[28] | r.input[29] << 8;
        if (flags == 2 && r.input[25] == 0x90)
            std::snprintf(text, sizeof text, "write 0x%x = 0x%02x", reg, r.input[40]);
        else if (flags == 1 && r.input[25] == 0x91 && r.data.size() == 1)
            std::snprintf(text, sizeof text, "read 0x%x = 0x%02x", reg, r.data[0]);
        else
            std::snprintf(text, sizeof text, "request 0x%02x flags %u", r.input[25], unsigned(flags));
        return text;
    }
    std::snprintf(text, sizeof text, "ioctl 0x%x status 0x%x", unsigned(r.code), unsigned(r.status));
    return text;
}

std::size_t CountOf(const std::vector<LoggedRequest> &log, std::uint32_t major)
{
    return std::count_if(log.begin(), log.end(), [&](const LoggedRequest &r) { return r.major == major; });
}

// The refreshes so far, each named by the instance it reached; once at least `atLeast` have arrived,
// or what arrived within the state timeout.
std::vector<std::string> RefreshedInstances(qelt::test::TestDriver &driver, std::size_t atLeast)
{
    std::vector<std::string> instances;
    const DWORD start = GetTickCount();
    do {
        instances.clear();
        for (const LoggedRequest &r : driver.log())
            if (Described(r) == "write 0x0 = 0x00")
                instances.push_back(r.instance);
        if (instances.size() >= atLeast)
            break;
        Sleep(100);
    } while (GetTickCount() - start < kStateTimeoutMs);
    return instances;
}

TEST_F(MonitorWindow, WithNoModelPluggedSaysSoAndAsksTheDriverNothing)
{
    Monitor monitor;
    HWND window = nullptr;
    ASSERT_NO_FATAL_FAILURE(Start(monitor, window));
    EXPECT_TRUE(Shows(window, kNeverFound));
    ExpectColours(window, kNeverFound);
    EXPECT_TRUE(driver.log().empty());
    EXPECT_EQ(monitor.Close(window), std::optional<DWORD>(0));
}

TEST_F(MonitorWindow, ShowsABetaPlayingRefreshesItOnceASecondAndSeesItUnplugged)
{
    ASSERT_EQ(PlugBetaPlaying(driver), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(driver.clearLog(), DWORD(ERROR_SUCCESS));
    Monitor monitor;
    HWND window = nullptr;
    ASSERT_NO_FATAL_FAILURE(Start(monitor, window));
    EXPECT_TRUE(Shows(window, kBetaPlaying));
    ExpectColours(window, kBetaPlaying);

    // The search's probe, then the refreshes: the one of the tick that found it, one a search
    // interval later, then one a second.
    const std::size_t kRefreshes = 5;
    std::vector<LoggedRequest> log;
    const DWORD start = GetTickCount();
    do {
        log = driver.log();
        if (CountOf(log, QELT_LOG_CLOSE) > kRefreshes && CountOf(log, QELT_LOG_OPEN) == CountOf(log, QELT_LOG_CLOSE))
            break;
        Sleep(100);
    } while (GetTickCount() - start < kStateTimeoutMs);
    std::vector<std::string> seen;
    for (const LoggedRequest &r : log)
        seen.push_back(Described(r));
    const std::vector<std::string> refresh = {"open",
                                              "write 0x0 = 0x00",
                                              "read 0xa4 = 0x04",
                                              "read 0xa5 = 0x00",
                                              "read 0xa6 = 0x01",
                                              "read 0xa7 = 0x02",
                                              "close"};
    std::vector<std::string> expected = {"open", "probe", "close"};
    const std::size_t refreshes = (CountOf(log, QELT_LOG_OPEN) > 0 ? CountOf(log, QELT_LOG_OPEN) - 1 : 0);
    for (std::size_t i = 0; i < std::max(refreshes, kRefreshes); ++i)
        expected.insert(expected.end(), refresh.begin(), refresh.end());
    EXPECT_EQ(seen, expected);
    for (const LoggedRequest &r : log)
        EXPECT_EQ(r.instance, kInstance);

    // When each refresh's write arrived. The polling interval is behaviour, so it is checked, but
    // loosely: a loaded machine delays ticks.
    std::vector<std::uint64_t> writes;
    for (const LoggedRequest &r : log)
        if (Described(r).rfind("write", 0) == 0)
            writes.push_back(r.timeUs);
    ASSERT_GE(writes.size(), kRefreshes);
    for (std::size_t i = 2; i < writes.size(); ++i) {
        const double gapMs = double(writes[i] - writes[i - 1]) / 1000;
        EXPECT_GE(gapMs, 700) << "between refreshes " << i << " and " << i + 1;
        EXPECT_LE(gapMs, 1600) << "between refreshes " << i << " and " << i + 1;
    }

    ASSERT_EQ(driver.unplug(kInstance), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(Shows(window, kBetaUnplugged));
    ExpectColours(window, kBetaUnplugged);
    EXPECT_EQ(monitor.Close(window), std::optional<DWORD>(0));
}

TEST_F(MonitorWindow, ABetaRepluggedUnderAnotherInstanceWithinASecondIsShownAsItIsNow)
{
    ASSERT_EQ(PlugBetaPlaying(driver), DWORD(ERROR_SUCCESS));
    Monitor monitor;
    HWND window = nullptr;
    ASSERT_NO_FATAL_FAILURE(Start(monitor, window));
    ASSERT_TRUE(Shows(window, kBetaPlaying));

    // Gone and back under another path between two presence checks, playing something else: the
    // old path answers nothing any more.
    const char kMoved[] = "e2e9";
    ASSERT_EQ(driver.unplug(kInstance), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(PlugBeta(driver, kMoved, kPlaying96), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(Shows(window, kBetaPlaying96));
    ExpectColours(window, kBetaPlaying96);
    EXPECT_EQ(monitor.Close(window), std::optional<DWORD>(0));
}

TEST_F(MonitorWindow, OfTwoBetasTheOneLeftIsShownOnceTheOneReadIsUnplugged)
{
    // Plugged in the order opposite to their names: the log, not either order, says which is read.
    const char *const instances[] = {"e2e2", "e2e1"};
    for (const char *instance : instances)
        ASSERT_EQ(PlugBeta(driver, instance, kPlaying176), DWORD(ERROR_SUCCESS)) << instance;
    ASSERT_EQ(driver.clearLog(), DWORD(ERROR_SUCCESS));
    Monitor monitor;
    HWND window = nullptr;
    ASSERT_NO_FATAL_FAILURE(Start(monitor, window));
    ASSERT_TRUE(Shows(window, kBetaPlaying));

    // Every refresh so far read one of them; which one is the listing's business, so the log says.
    const std::vector<std::string> refreshed = RefreshedInstances(driver, 2);
    ASSERT_GE(refreshed.size(), 2u);
    const std::string read = refreshed.front();
    EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), read), std::ptrdiff_t(refreshed.size()));
    ASSERT_TRUE(read == instances[0] || read == instances[1]) << read;
    const char *const left = read == instances[0] ? instances[1] : instances[0];

    ASSERT_EQ(driver.unplug(read), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(SetBetaState(driver, left, kPlaying96), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(Shows(window, kBetaPlaying96));
    ExpectColours(window, kBetaPlaying96);
    EXPECT_EQ(monitor.Close(window), std::optional<DWORD>(0));
}

// What a screen reader reads of the window, from its own process: the reading, then the presence
// line and the status lines, each named with what it is for and its text as said (a greyed one
// unavailable, its name saying that it is not current), then the logo. Read while it is compared with
// its picture, the window is drawn as ever.
TEST_F(MonitorWindow, AScreenReaderInAnotherProcessReadsWhatTheWindowShows)
{
    using qelt::test::Element;
    constexpr LONG kText = ROLE_SYSTEM_STATICTEXT, kLine = STATE_SYSTEM_READONLY;
    constexpr LONG kGreyed = kLine | STATE_SYSTEM_UNAVAILABLE;
    auto told = [&](const char *reading, const Shown &shown) {
        // The window is the active one: its reading has the focus.
        std::vector<Element> children{{reading, kText, "", kLine | STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED},
                                      {std::string("Device, ") + shown.presence, kText, "Device", kLine}};
        const char *hints[] = {"Play state", "Stream format", "Sample rate", "Bit depth"};
        for (int i = 0; i < 4; ++i) {
            const std::string text = shown.status[i];
            const std::string said = text == "176.4KHz" ? "176.4 kilohertz" : text;
            children.push_back({std::string(hints[i]) + ", " + said + (shown.statusEnabled ? "" : ", not current"),
                                kText, hints[i], shown.statusEnabled ? kLine : kGreyed});
        }
        children.push_back({"Qelt logo", ROLE_SYSTEM_GRAPHIC, "", 0});
        return children;
    };
    const struct {
        const char *what;
        std::function<DWORD()> change;
        const char *reading;
        const Shown &shown;
    } steps[] = {
        {"no model plugged", [] { return DWORD(ERROR_SUCCESS); }, "No USB Audio device", kNeverFound},
        {"a Beta plugged, playing", [&] { return PlugBetaPlaying(driver); },
         "Beta Audio device is available. Playing, PCM, 176.4 kilohertz, 32 bits", kBetaPlaying},
        {"the Beta unplugged", [&] { return driver.unplug(kInstance); }, "No USB Audio device", kBetaUnplugged},
    };
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        Monitor monitor;
        HWND window = nullptr;
        ASSERT_NO_FATAL_FAILURE(Start(monitor, window));
        SetForegroundWindow(window);
        qelt::test::Held<IAccessible> client = qelt::test::ObjectOf(window);
        ASSERT_TRUE(client) << "the window gives no object for its client area";
        EXPECT_EQ(qelt::test::Read(client.get(), CHILDID_SELF).name, kTitle);
        for (const auto &step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_EQ(step.change(), DWORD(ERROR_SUCCESS));
            const std::vector<Element> expected = told(step.reading, step.shown);
            std::vector<Element> children;
            const DWORD start = GetTickCount();
            do {
                children = qelt::test::ChildrenOf(client.get());
                if (children == expected)
                    break;
                Sleep(100);
            } while (GetTickCount() - start < kStateTimeoutMs);
            EXPECT_EQ(children, expected);
            EXPECT_TRUE(Shows(window, step.shown));
        }
        EXPECT_EQ(monitor.Close(window), std::optional<DWORD>(0));
    }
    CoUninitialize();
}

// The window's own form, polling the test driver in this process, with a WinEvent hook here: for each
// new phrase one name change of the reading and, after it, one live-region change (what Narrator
// says), each read from the object as the event arrives, and neither while refreshes find the
// device as it was. "Neither" is a fixed window of three seconds: ten searches, or three refreshes.
TEST_F(MonitorWindow, TheReadingIsToldOnceForEachNewPhraseAndNeverForARefreshThatChangesNothing)
{
    using qelt::test::WinEvents;
    // The form polls in this process, so the reference form (of the same title) goes.
    DeleteReference();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        WinEvents events(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_LIVEREGIONCHANGED);
        ASSERT_TRUE(events.Hooked());
        std::vector<std::string> said, live;
        bool nameFirst = true; // each live-region change comes after the name change it tells of
        // Events of the form's own window, the only one of its title in this process.
        events.onEvent = [&](const WinEvents::Event &e) {
            char title[64] = {};
            GetWindowTextA(e.window, title, sizeof title);
            DWORD process = 0;
            GetWindowThreadProcessId(e.window, &process);
            if (process != GetCurrentProcessId() || std::strcmp(title, kTitle) != 0 || e.object != OBJID_CLIENT ||
                e.child != 1 || (e.event != EVENT_OBJECT_NAMECHANGE && e.event != EVENT_OBJECT_LIVEREGIONCHANGED))
                return;
            IAccessible *object = nullptr;
            VARIANT child;
            VariantInit(&child);
            std::string name = "(no object)";
            if (SUCCEEDED(AccessibleObjectFromEvent(e.window, DWORD(e.object), DWORD(e.child), &object, &child))) {
                BSTR text = nullptr;
                name = object->get_accName(child, &text) == S_OK ? qelt::test::Narrow(text) : "(no name)";
                SysFreeString(text);
                VariantClear(&child);
                object->Release();
            }
            if (e.event == EVENT_OBJECT_NAMECHANGE) {
                said.push_back(name);
            } else {
                nameFirst = nameFirst && live.size() < said.size();
                live.push_back(name);
            }
        };
        // Deleted by TearDown, as the reference is.
        Application->CreateForm(__classid(TForm1), &Form1);
        ASSERT_NE(Form1, nullptr);

        const struct {
            const char *what;
            std::function<DWORD()> change;
            std::vector<std::string> said; // since the form was made
        } steps[] = {
            {"made, then searching", [] { return DWORD(ERROR_SUCCESS); },
             {"Looking for a USB Audio device", "No USB Audio device"}},
            {"a Beta plugged, playing", [&] { return PlugBetaPlaying(driver); },
             {"Looking for a USB Audio device", "No USB Audio device",
              "Beta Audio device is available. Playing, PCM, 176.4 kilohertz, 32 bits"}},
            {"the Beta idle", [&] { return SetBetaState(driver, kInstance, kIdle); },
             {"Looking for a USB Audio device", "No USB Audio device",
              "Beta Audio device is available. Playing, PCM, 176.4 kilohertz, 32 bits",
              "Beta Audio device is available. Idle"}},
            {"the Beta unplugged", [&] { return driver.unplug(kInstance); },
             {"Looking for a USB Audio device", "No USB Audio device",
              "Beta Audio device is available. Playing, PCM, 176.4 kilohertz, 32 bits",
              "Beta Audio device is available. Idle", "No USB Audio device"}},
        };
        for (const auto &step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_EQ(step.change(), DWORD(ERROR_SUCCESS));
            events.HandleUntil([&] { return said.size() >= step.said.size() && live.size() >= step.said.size(); },
                               kStateTimeoutMs);
            events.HandleUntil([] { return false; }, 3000);
            EXPECT_EQ(said, step.said);
            EXPECT_EQ(live, step.said);
            EXPECT_TRUE(nameFirst);
            if (said != step.said || live != step.said)
                break;
        }
        DeleteReference();
    }
    CoUninitialize();
}

// 24-bit bottom-up BMP, what any image tool reads.
bool SaveBmp(const TSnapshot &shot, const char *path)
{
    const int stride = (shot.Width * 3 + 3) & ~3;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + DWORD(stride) * shot.Height;
    info.biSize = sizeof info;
    info.biWidth = shot.Width;
    info.biHeight = shot.Height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    std::FILE *out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    for (int y = shot.Height - 1; ok && y >= 0; --y) {
        for (int x = 0; x < shot.Width; ++x) {
            const std::uint32_t p = shot.Pixel(x, y);
            row[x * 3] = std::uint8_t(p);
            row[x * 3 + 1] = std::uint8_t(p >> 8);
            row[x * 3 + 2] = std::uint8_t(p >> 16);
        }
        ok = std::fwrite(row.data(), row.size(), 1, out) == 1;
    }
    return std::fclose(out) == 0 && ok;
}

int SaveScreenshot(const char *path)
{
    qelt::test::TestDriver driver;
    if (!driver.available() || driver.reset() != ERROR_SUCCESS || PlugBetaPlaying(driver) != ERROR_SUCCESS) {
        std::fprintf(stderr, "the test driver cannot play a Beta\n");
        return 1;
    }
    CreateReference();
    const char *failure = nullptr;
    {
        Monitor monitor;
        HWND window = monitor.Start() ? monitor.Window() : nullptr;
        if (window == nullptr) {
            failure = "no window";
        } else if (!OnScreen(window)) {
            failure = "the window is not all on the screen";
        } else if (!Shows(window, kBetaPlaying)) {
            failure = "the window never showed the Beta playing";
        } else {
            RECT outer;
            GetWindowRect(window, &outer);
            if (!SaveBmp(ScreenPixels(outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top),
                         path))
                failure = "cannot write the picture";
        }
        if (window != nullptr)
            monitor.Close(window);
    }
    DeleteReference();
    driver.reset();
    if (failure != nullptr)
        std::fprintf(stderr, "no screenshot of the monitor with a Beta playing: %s\n", failure);
    return failure == nullptr ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM.exe [--screenshot FILE.bmp]\n", argv[0]);
        return 2;
    }
    program = argv[1];
    Application->Initialize();
    if (argc == 4 && std::strcmp(argv[2], "--screenshot") == 0)
        return SaveScreenshot(argv[3]);
    return qelt::test::RunTests();
}
