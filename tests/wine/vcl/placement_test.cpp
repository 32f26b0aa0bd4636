// Where the main window opens on screens of several sizes, as on Linux (tests/app/placement_test.cpp):
// at its designed 762, 167 when the whole 424 x 151 window fits the work area of its screen, else
// moved just enough. Wine takes its screen from the X display its server first meets, so each
// screen is a run of its own (on-screen.sh, one per size in CMakeLists.txt); the case is the one
// for the screen this run finds.
#include "Unit1.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using qelt::test::WindowOf;

TEST(Placement, TheMainFormKeepsItsDesignedPlaceWhenItFitsElseMovesJustEnough)
{
    const struct {
        int width, height; // the screen's, which under Xvfb is all work area
        int left, top;     // where the window's outer frame opens
    } cases[] = {
        {1280, 800, 762, 167}, {1186, 318, 762, 167}, {1185, 800, 761, 167},
        {1024, 768, 600, 167}, {800, 600, 376, 167},  {640, 240, 216, 89},
    };
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT &work = monitor.rcWork;
    const int width = work.right - work.left, height = work.bottom - work.top;
    const auto *found = std::find_if(std::begin(cases), std::end(cases),
                                     [&](const auto &c) { return c.width == width && c.height == height; });
    ASSERT_NE(found, std::end(cases)) << "no case for a work area of " << width << " x " << height
                                      << ": run on a screen of the table (on-screen.sh)";
    ASSERT_EQ(work.left, 0);
    ASSERT_EQ(work.top, 0);

    Application->CreateForm(__classid(TForm1), &Form1);
    Form1->Show();
    ProcessMessages();
    HWND window = WindowOf(Form1);
    ASSERT_NE(window, nullptr);
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, found->left);
    EXPECT_EQ(outer.top, found->top);
    EXPECT_EQ(outer.right - outer.left, 424);
    EXPECT_EQ(outer.bottom - outer.top, 151);
    EXPECT_EQ(Form1->Left, found->left);
    EXPECT_EQ(Form1->Top, found->top);
    delete Form1;
    Form1 = nullptr;
}

} // namespace
