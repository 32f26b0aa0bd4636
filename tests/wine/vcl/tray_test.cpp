// The tray icon on the Win32 backend as Wine's notification area shows it: the shell's own icon
// window, its tooltip, the user's clicks there, the balloon, and the icon back when the shell says
// it started again.
#include "notification_area.h"

#include <vcl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qelt::test::TheNotificationIcon;
using qelt::test::TipOf;
using qelt::test::WaitUntil;

TIcon Square(std::uint32_t argb)
{
    TIcon icon;
    for (int size : {16, 20, 24, 32, 48})
        icon.AddSize(size, size, std::vector<std::uint32_t>(std::size_t(size * size), argb));
    return icon;
}

class TrayShell : public testing::Test {
protected:
    TrayShell()
    {
        tray.Icon->Assign(Square(0xFF2080FF));
        tray.Hint = "Beta Audio device is available. Idle";
        quit.Caption = "&Quit";
        quit.OnClick = [this](TObject *) { events.push_back("quit"); };
        open.Caption = "&Open the monitor";
        open.OnClick = [this](TObject *) { events.push_back("open"); };
        menu.Items->Add(&open);
        menu.Items->Add(&quit);
        tray.PopupMenu = &menu;
        tray.OnClick = [this](TObject *) { events.push_back("click"); };
        tray.Visible = true;
    }
    ~TrayShell() override
    {
        tray.Visible = false;
        // The next test finds the area empty.
        WaitUntil([] { return qelt::test::NotificationIcons().empty(); }, 5s);
    }
    TTrayIcon tray{nullptr};
    TPopupMenu menu{nullptr};
    TMenuItem open{nullptr}, quit{nullptr};
    std::vector<std::string> events;
};

TEST_F(TrayShell, TheAreaShowsTheIconWithTheHintAsItsTooltip)
{
    HWND icon = TheNotificationIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(TipOf(icon), L"Beta Audio device is available. Idle");
    tray.Hint = "Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits";
    EXPECT_TRUE(WaitUntil([&] { return TipOf(icon) == L"Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits"; }, 5s));
    // The shell holds 127 characters and the end; a longer hint is cut there, not refused.
    tray.Hint = String(200, 'x');
    EXPECT_TRUE(WaitUntil([&] { return TipOf(icon) == std::wstring(127, L'x'); }, 5s));
}

TEST_F(TrayShell, ClicksInTheAreaReachTheIconAndItsMenu)
{
    HWND icon = TheNotificationIcon();
    ASSERT_NE(icon, nullptr);
    qelt::test::ClickIcon(icon, false);
    EXPECT_TRUE(WaitUntil([&] { return events.size() == 1; }, 5s));
    // A right click opens the menu; its accelerator chooses from the keyboard. The menu's loop runs
    // in this thread, so the key comes from a timer that loop dispatches; later ticks leave a menu
    // that stayed open.
    qelt::test::ClickIcon(icon, true);
    static int ticksWithMenu;
    ticksWithMenu = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND menuWindow = qelt::test::OpenMenuWindow();
        if (menuWindow == nullptr)
            return;
        if (ticksWithMenu++ == 0)
            PostMessageW(menuWindow, WM_CHAR, L'o', 0);
        else
            PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    WaitUntil([&] { return events.size() == 2; }, 5s);
    KillTimer(nullptr, timer);
    const bool opened = ticksWithMenu > 0;
    EXPECT_TRUE(opened);
    EXPECT_EQ(events, (std::vector<std::string>{"click", "open"}));
}

TEST_F(TrayShell, ABalloonShowsItsTextBesideTheIcon)
{
    ASSERT_NE(TheNotificationIcon(), nullptr);
    tray.BalloonTitle = "Qelt USB Audio";
    tray.BalloonHint = "Beta Audio device is available. Playing, DSD";
    tray.BalloonFlags = bfInfo;
    tray.ShowBalloonHint();
    // Wine's area shows a balloon two seconds after it was asked.
    EXPECT_TRUE(WaitUntil(
        [] {
            return qelt::test::VisibleBalloons() ==
                   std::vector<std::wstring>{L"Beta Audio device is available. Playing, DSD"};
        },
        10s));
}

TEST_F(TrayShell, TheIconComesBackWhenTheShellStartsAgain)
{
    HWND icon = TheNotificationIcon();
    ASSERT_NE(icon, nullptr);
    // A shell that starts again holds no icon: this one is taken out behind the program's back.
    HWND owner = qelt::test::BackendIconWindow(GetCurrentProcessId());
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(qelt::test::ShellStartsAgain(owner));
    icon = TheNotificationIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(TipOf(icon), L"Beta Audio device is available. Idle");
    // And it still answers.
    qelt::test::ClickIcon(icon, false);
    EXPECT_TRUE(WaitUntil([&] { return events == std::vector<std::string>{"click"}; }, 5s));
}

// Run at 144 dpi with the Dpi suite: the shell is given the small icon at that dpi, 24 pixels,
// shrunk from the least larger size held where none is of that size.
TEST(DpiTray, TheShellIsGivenTheSmallIconAtTheDpi)
{
    TTrayIcon tray(nullptr);
    TIcon icon;
    for (int size : {16, 32})
        icon.AddSize(size, size, std::vector<std::uint32_t>(std::size_t(size * size), 0xFF2080FF));
    tray.Icon->Assign(icon);
    tray.Visible = true;
    HWND owner = qelt::test::BackendIconWindow(GetCurrentProcessId());
    ASSERT_NE(owner, nullptr);
    auto given = reinterpret_cast<HICON>(SendMessageW(owner, WM_GETICON, ICON_SMALL, 0));
    ASSERT_NE(given, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(given, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 24);
    EXPECT_EQ(bitmap.bmHeight, 24);
    // Its pixels are the picture's, not a blur of it with the background.
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = 24;
    format.bmiHeader.biHeight = -24;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    std::vector<std::uint32_t> pixels(24 * 24);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, 24, pixels.data(), &format, DIB_RGB_COLORS), 24);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFF2080FFu), 24 * 24);
    tray.Visible = false;
}

} // namespace
