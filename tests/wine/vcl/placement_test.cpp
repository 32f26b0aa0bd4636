// Where the main window opens at 144 dpi, on the screens of the parity suite's fit (Screens/Fit in
// tests/vcl/parity_test.cpp, which holds the rule and runs here at 96 dpi): at its designed place when
// the whole window fits the work area of its screen, else moved just enough, and never a device pixel
// past the work area, which at a scaled dpi seldom ends on a logical pixel. Win32's own: the parity
// cases are in logical pixels. Wine takes its screen from the X display its server first meets, so
// each screen is a run of its own (on-screen.sh, one per screen and work area in CMakeLists.txt); the
// case is the one for the screen this run finds.
#include "Unit1.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

using qelt::test::WindowOf;

TEST(ScaledPlacement, TheMainFormKeepsItsDesignedPlaceWhenItFitsElseMovesJustEnough)
{
    // The window is 636 x 227 device pixels.
    const struct {
        int width, height; // the screen's
        RECT work;         // the part a task bar leaves, or all of it
        int left, top;     // where the window's outer frame opens, device pixels
    } cases[] = {
        {1280, 800, {0, 0, 1280, 800}, 644, 251},
        {1186, 318, {0, 0, 1186, 318}, 549, 90},
        {1185, 800, {0, 0, 1185, 800}, 549, 251},
        // 1024 device pixels are 682.67 logical ones: rounded to the nearest, 683, the window ended
        // one device pixel past the right edge.
        {1024, 768, {0, 0, 1024, 768}, 387, 251},
        {800, 600, {0, 0, 800, 600}, 164, 251},
        {640, 240, {0, 0, 640, 240}, 3, 12},
        // Too narrow for the window: it keeps to the left edge of the work area, not under the bar.
        {640, 240, {40, 0, 640, 240}, 41, 12},
    };
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT &screen = monitor.rcMonitor, &work = monitor.rcWork;
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    ASSERT_EQ(dpi, 144) << "run at 144 dpi (on-screen.sh)";
    const auto *found = std::find_if(std::begin(cases), std::end(cases), [&](const auto &c) {
        return c.width == screen.right - screen.left && c.height == screen.bottom - screen.top &&
               EqualRect(&c.work, &work);
    });
    ASSERT_NE(found, std::end(cases)) << "no case for a screen of " << screen.right - screen.left << " x "
                                      << screen.bottom - screen.top << " with a work area of (" << work.left << ","
                                      << work.top << ")-(" << work.right << "," << work.bottom
                                      << "): run on a screen of the table (on-screen.sh)";
    ASSERT_EQ(screen.left, 0);
    ASSERT_EQ(screen.top, 0);

    Application->CreateForm(__classid(TForm1), &Form1);
    Form1->Show();
    ProcessMessages();
    HWND window = WindowOf(Form1);
    ASSERT_NE(window, nullptr);
    const double scale = dpi / 96.0;
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, found->left);
    EXPECT_EQ(outer.top, found->top);
    EXPECT_EQ(outer.right - outer.left, std::lround(424 * scale));
    EXPECT_EQ(outer.bottom - outer.top, std::lround(151 * scale));
    const bool fitsAcross = outer.right - outer.left <= work.right - work.left;
    const bool fitsDown = outer.bottom - outer.top <= work.bottom - work.top;
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    if (fitsAcross) {
        EXPECT_LE(outer.right, work.right);
    }
    if (fitsDown) {
        EXPECT_LE(outer.bottom, work.bottom);
    }
    EXPECT_EQ(Form1->Left, std::lround(outer.left / scale));
    EXPECT_EQ(Form1->Top, std::lround(outer.top / scale));
    delete Form1;
    Form1 = nullptr;
}

} // namespace
