// The tray parity tests' view of the Win32 backend: whether the shell holds the icon (asked of the
// shell itself), the icon's window as the backend left it, and the menu read from its window while
// it is open. The test acts as the shell does, with the callbacks of NOTIFYICON_VERSION_4 that
// Wine's notification area sends, and as a keyboard user in the open menu.
#include "tray.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace parity {
namespace {

// The backend's: its callback message and the icon's id on its window.
const UINT kCallbackMessage = WM_APP + 1;
const UINT kIconId = 1;

String Narrow(const wchar_t *text)
{
    const int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(std::size_t(length > 0 ? length : 1), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(std::char_traits<char>::length(narrow.c_str()));
    return String(std::move(narrow));
}

BOOL CALLBACK FindIconWindow(HWND hwnd, LPARAM data)
{
    wchar_t kind[32] = {};
    GetClassNameW(hwnd, kind, 32);
    if (std::wstring(kind) == L"QeltTrayIcon") {
        auto *found = reinterpret_cast<std::vector<HWND> *>(data);
        found->push_back(hwnd);
    }
    return TRUE;
}

// The tests keep one tray icon at a time: the one icon window of this thread.
HWND WindowOf(const TTrayIcon &)
{
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), FindIconWindow, reinterpret_cast<LPARAM>(&found));
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? nullptr : found.front();
}

// What the shell sends the icon's window for one event.
void ShellSends(HWND window, UINT event)
{
    SendMessageW(window, kCallbackMessage, MAKEWPARAM(100, 100), MAKELPARAM(event, kIconId));
}

// Acts on the menu while its own loop runs, from a thread timer that the loop dispatches; gives up
// when no menu opened.
struct MenuUser {
    std::function<void(HWND menuWindow, HMENU menu)> act;
    int ticks = 0;
    bool seen = false;
};
MenuUser *menuUser = nullptr;

void CALLBACK MenuTick(HWND, UINT, UINT_PTR, DWORD)
{
    if (menuUser == nullptr)
        return;
    HWND menuWindow = FindWindowW(L"#32768", nullptr);
    if (menuWindow == nullptr || !IsWindowVisible(menuWindow))
        return;
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
    menuUser->seen = true;
    ++menuUser->ticks;
    // After its act the user leaves a menu that stayed open (a disabled item's Enter keeps it).
    if (menuUser->ticks == 1)
        menuUser->act(menuWindow, menu);
    else
        PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
}

// Opens the icon's menu as the shell does on a right click, and acts on it; false when none opened.
bool WithOpenMenu(HWND window, std::function<void(HWND, HMENU)> act)
{
    MenuUser user{std::move(act)};
    menuUser = &user;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, MenuTick);
    ShellSends(window, WM_CONTEXTMENU);
    KillTimer(nullptr, timer);
    menuUser = nullptr;
    // The posted WM_NULL and any key left for a closed menu.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    return user.seen;
}

} // namespace

HeldTray HeldBy(const TTrayIcon &tray)
{
    HeldTray held;
    HWND window = WindowOf(tray);
    if (window == nullptr)
        return held;
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    held.hint = Narrow(text);
    if (auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0))) {
        ICONINFO info{};
        if (GetIconInfo(icon, &info)) {
            BITMAP bitmap{};
            GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
            held.iconSizes.emplace_back(bitmap.bmWidth, bitmap.bmHeight);
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
    }
    // Asked of the shell: a change of nothing succeeds only for an icon it holds.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    held.shown = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    held.hasMenu = WithOpenMenu(window, [&](HWND menuWindow, HMENU menu) {
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t caption[256] = {};
            MENUITEMINFOW item{};
            item.cbSize = sizeof item;
            item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_DATA | MIIM_STRING;
            item.dwTypeData = caption;
            item.cch = 256;
            GetMenuItemInfoW(menu, UINT(i), TRUE, &item);
            const bool separator = (item.fType & MFT_SEPARATOR) != 0;
            held.captions.push_back(separator ? String("-") : Narrow(caption));
            held.checked.push_back((item.fState & MFS_CHECKED) != 0);
            held.checkable.push_back(item.dwItemData != 0 || (item.fState & MFS_CHECKED) != 0);
            held.enabled.push_back((item.fState & MFS_DISABLED) == 0);
        }
        PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    return held;
}

std::vector<std::pair<int, int>> ExpectedSizes(const std::vector<std::pair<int, int>> &)
{
    // The shell is given the one picture it shows: the small icon's size at the window's dpi.
    const int side = GetSystemMetrics(SM_CXSMICON);
    return {{side, side}};
}

void UserClicks(TTrayIcon &tray, bool twice)
{
    HWND window = WindowOf(tray);
    if (window == nullptr)
        return;
    // The second press of a double click, and its release, which the shell tells as a select too.
    if (twice)
        ShellSends(window, WM_LBUTTONDBLCLK);
    ShellSends(window, WM_LBUTTONUP);
    ShellSends(window, NIN_SELECT);
}

void UserOpensMenu(TTrayIcon &tray)
{
    if (HWND window = WindowOf(tray))
        WithOpenMenu(window, [](HWND menuWindow, HMENU) { PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0); });
}

void UserChooses(TTrayIcon &tray, int index)
{
    HWND window = WindowOf(tray);
    if (window == nullptr)
        return;
    // As a keyboard user: down to the item, then Enter.
    WithOpenMenu(window, [index](HWND menuWindow, HMENU menu) {
        const int count = GetMenuItemCount(menu);
        if (index < 0 || index >= count)
            return;
        int presses = 0;
        for (int i = 0; i <= index; ++i)
            if ((GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_SEPARATOR) == 0)
                ++presses;
        for (int i = 0; i < presses; ++i)
            PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    });
}

} // namespace parity
