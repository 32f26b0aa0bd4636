// The Win32 backend's tray icon and popup menu: Shell_NotifyIconW, version 4 where the shell takes
// it, with a hidden window of the icon's own for the shell's callbacks and its broadcasts, and a
// popup menu shown by TrackPopupMenuEx.
#include "Internal.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace vcl {
namespace detail {

struct MenuHandle {
    TPopupMenu *owner;
    HMENU menu;
};

struct TrayHandle {
    TTrayIcon *owner = nullptr;
    HWND window = nullptr;
    std::vector<TIcon::TSize> pictures; // every size, to pick from again at another dpi
    HICON icon = nullptr;               // owned: the picture the shell was last given
    std::wstring tip;
    bool visible = false;
    bool added = false;   // the shell holds the icon
    bool version4 = false; // the shell took NOTIFYICON_VERSION_4: its callbacks are in that form
    bool afterDoubleClick = false; // the button's release that ends a double click is no click of its own
    MenuHandle *menu = nullptr;
};

namespace {

const wchar_t kTrayClass[] = L"QeltTrayIcon";
const UINT kCallbackMessage = WM_APP + 1;
const UINT kIconId = 1;
// A menu item's data says it is a choice that is on or off: Win32 menus have no such kind of their own.
const ULONG_PTR kCheckable = 1;

// What a handler may delete while the menu's own loop runs or while it is called: checked after.
std::set<const TrayHandle *> &LiveTrays()
{
    static auto *live = new std::set<const TrayHandle *>;
    return *live;
}

std::set<const MenuHandle *> &LiveMenus()
{
    static auto *live = new std::set<const MenuHandle *>;
    return *live;
}

// The layer's text is in the code page of the backend's other (A) calls.
std::wstring Wide(const String &text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

// Copies as much of text as fits the shell's fixed buffer with its terminating zero, never half of
// a surrogate pair.
template <std::size_t N> void CopyInto(wchar_t (&buffer)[N], const std::wstring &text)
{
    std::size_t length = std::min(text.size(), N - 1);
    if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
        --length;
    std::wmemcpy(buffer, text.data(), length);
    buffer[length] = L'\0';
}

// The small icon's side at the window's dpi, which is the size the notification area shows.
int AskedIconSize(HWND window)
{
    using ForDpi = int(WINAPI *)(int, UINT);
    static const auto forDpi = reinterpret_cast<ForDpi>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetSystemMetricsForDpi")));
    const double scale = ScaleOf(window);
    if (forDpi != nullptr)
        return forDpi(SM_CXSMICON, UINT(scale * USER_DEFAULT_SCREEN_DPI + 0.5));
    return GetSystemMetrics(SM_CXSMICON);
}

// The held size that fits side: the same, else the least larger one shrunk, else the largest grown.
const TIcon::TSize &Fitting(const std::vector<TIcon::TSize> &sizes, int side)
{
    const TIcon::TSize *best = nullptr;
    for (const TIcon::TSize &size : sizes)
        if (size.Width >= side && size.Height >= side && (best == nullptr || size.Width < best->Width))
            best = &size;
    if (best == nullptr)
        best = &sizes.back(); // the layer keeps them from the least to the largest
    return *best;
}

// The picture's pixels at side x side: each target pixel the mean of the source pixels it covers.
std::vector<std::uint32_t> Scaled(const TIcon::TSize &from, int side)
{
    if (from.Width == side && from.Height == side)
        return from.Pixels;
    std::vector<std::uint32_t> to(std::size_t(side) * std::size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int x0 = x * from.Width / side, x1 = std::max(x0 + 1, (x + 1) * from.Width / side);
            const int y0 = y * from.Height / side, y1 = std::max(y0 + 1, (y + 1) * from.Height / side);
            unsigned long long sum[4] = {};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const std::uint32_t p = from.Pixels[std::size_t(sy) * std::size_t(from.Width) + std::size_t(sx)];
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (p >> (8 * c)) & 0xFF;
                }
            const unsigned long long n = static_cast<unsigned long long>(x1 - x0) * static_cast<unsigned long long>(y1 - y0);
            std::uint32_t p = 0;
            for (int c = 0; c < 4; ++c)
                p |= std::uint32_t((sum[c] + n / 2) / n) << (8 * c);
            to[std::size_t(y) * std::size_t(side) + std::size_t(x)] = p;
        }
    return to;
}

// An icon of 32-bit pixels with their own (straight) alpha, as icons hold them; null when it cannot be made.
HICON MakeIcon(const std::vector<std::uint32_t> &pixels, int side)
{
    void *bits = nullptr;
    HBITMAP color = CreateTopDownBitmap(side, side, &bits);
    if (color == nullptr)
        return nullptr;
    std::memcpy(bits, pixels.data(), pixels.size() * sizeof(std::uint32_t));
    // Rows of the mask are whole 16-bit words; all clear, so the alpha alone decides.
    std::vector<BYTE> maskBits(std::size_t((side + 15) / 16 * 2) * std::size_t(side), 0);
    HBITMAP mask = CreateBitmap(side, side, 1, 1, maskBits.data());
    HICON icon = nullptr;
    if (mask != nullptr) {
        ICONINFO info{TRUE, 0, 0, mask, color};
        icon = CreateIconIndirect(&info);
        DeleteObject(mask);
    }
    DeleteObject(color);
    return icon;
}

// Makes the picture for the size the notification area asks now.
void MakePicture(TrayHandle &tray)
{
    if (tray.pictures.empty())
        return;
    const int side = AskedIconSize(tray.window);
    HICON icon = MakeIcon(Scaled(Fitting(tray.pictures, side), side), side);
    if (icon == nullptr)
        return;
    // The window's own small icon is the one the shell was given, where a tool or a test reads it.
    SendMessageW(tray.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    if (tray.icon != nullptr)
        DestroyIcon(tray.icon);
    tray.icon = icon;
}

NOTIFYICONDATAW DataOf(const TrayHandle &tray, UINT flags)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray.window;
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
}

// Gives the shell the icon whole, as a new one.
void Add(TrayHandle &tray)
{
    NOTIFYICONDATAW data = DataOf(tray, NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (tray.icon != nullptr ? NIF_ICON : 0));
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = tray.icon;
    CopyInto(data.szTip, tray.tip);
    tray.added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (!tray.added)
        return;
    data.uVersion = NOTIFYICON_VERSION_4;
    tray.version4 = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
}

// Tells the shell what changed; one that lost the icon (it restarted unseen) gets it whole again.
void Modify(TrayHandle &tray, UINT flags)
{
    if (!tray.visible)
        return;
    if (tray.added) {
        NOTIFYICONDATAW data = DataOf(tray, flags);
        data.hIcon = tray.icon;
        CopyInto(data.szTip, tray.tip);
        if (flags & NIF_TIP)
            data.uFlags |= NIF_SHOWTIP;
        if (Shell_NotifyIconW(NIM_MODIFY, &data))
            return;
    }
    Add(tray);
}

void Remove(TrayHandle &tray)
{
    if (!tray.added)
        return;
    NOTIFYICONDATAW data = DataOf(tray, 0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray.added = false;
}

// The menu at the point (screen pixels), after the layer brought it up to date; the choice is
// handled after the menu's own loop has ended.
void OpenMenu(TrayHandle &tray, POINT at)
{
    MenuHandle *menu = tray.menu;
    if (menu == nullptr)
        return;
    TPopupMenu *owner = menu->owner;
    MenuOpening(*owner);
    if (!LiveTrays().count(&tray) || !LiveMenus().count(menu) || tray.menu != menu)
        return;
    // Without the foreground the menu would not close when the user clicks elsewhere; the posted
    // message lets a second open work at once (both as Windows documents for notification icons).
    // A timer's handler may delete the icon while the menu's loop runs: nothing of it is read after.
    HWND window = tray.window;
    SetForegroundWindow(window);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const int chosen = int(TrackPopupMenuEx(menu->menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD |
                                                            TPM_NONOTIFY,
                                            at.x, at.y, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    if (chosen > 0 && LiveMenus().count(menu))
        MenuItemChosen(*owner, chosen - 1);
}

LRESULT CALLBACK TrayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    static const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    auto *tray = reinterpret_cast<TrayHandle *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (tray == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == taskbarCreated && taskbarCreated != 0) {
        // A new shell holds no icon; its dpi may be another.
        tray->added = false;
        MakePicture(*tray);
        if (tray->visible)
            Add(*tray);
        return 0;
    }
    if (message != kCallbackMessage)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    // Version 4: the event in lParam's low word, the point in wParam; before it, the mouse message
    // in lParam and the point where the pointer is.
    const UINT event = tray->version4 ? LOWORD(lParam) : UINT(lParam);
    POINT at{};
    if (tray->version4) {
        at.x = GET_X_LPARAM(wParam);
        at.y = GET_Y_LPARAM(wParam);
    } else {
        GetCursorPos(&at);
    }
    switch (event) {
    case WM_LBUTTONDOWN:
        tray->afterDoubleClick = false;
        break;
    case NIN_SELECT:
    case WM_LBUTTONUP:
        // The version-4 shell tells a release as NIN_SELECT after WM_LBUTTONUP; the older one only
        // as WM_LBUTTONUP.
        if ((event == NIN_SELECT) == tray->version4) {
            const bool ended = tray->afterDoubleClick;
            tray->afterDoubleClick = false;
            if (!ended)
                TrayClicked(*tray->owner, false);
        }
        break;
    case NIN_KEYSELECT:
        TrayClicked(*tray->owner, false);
        break;
    case WM_LBUTTONDBLCLK:
        tray->afterDoubleClick = true;
        TrayClicked(*tray->owner, true);
        break;
    case WM_CONTEXTMENU:
        OpenMenu(*tray, at);
        break;
    case WM_RBUTTONUP:
        if (!tray->version4)
            OpenMenu(*tray, at);
        break;
    default:
        break;
    }
    return 0;
}

void RegisterTrayClass()
{
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = TrayProc;
        windowClass.hInstance = Instance();
        windowClass.lpszClassName = kTrayClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
}

} // namespace
} // namespace detail

namespace backend {

bool TrayHostAvailable()
{
    Initialize();
    // The shell's notification area is its taskbar window; Shell_NotifyIconW talks to it.
    return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

detail::TrayHandle *CreateTray(TTrayIcon &tray)
{
    Initialize();
    detail::RegisterTrayClass();
    auto *handle = new detail::TrayHandle;
    handle->owner = &tray;
    // A hidden top-level window, not a message-only one: only those hear the shell's broadcast
    // when it starts again.
    handle->window = CreateWindowExW(0, detail::kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                     detail::Instance(), nullptr);
    if (handle->window == nullptr) {
        delete handle;
        throw Exception("The tray icon's window could not be made");
    }
    SetWindowLongPtrW(handle->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handle));
    detail::LiveTrays().insert(handle);
    return handle;
}

void DestroyTray(detail::TrayHandle *tray)
{
    if (tray == nullptr)
        return;
    detail::Remove(*tray);
    detail::LiveTrays().erase(tray);
    SetWindowLongPtrW(tray->window, GWLP_USERDATA, 0);
    DestroyWindow(tray->window);
    if (tray->icon != nullptr)
        DestroyIcon(tray->icon);
    delete tray;
}

void SetTrayIcon(detail::TrayHandle &tray, const TIcon &icon)
{
    tray.pictures = icon.Sizes();
    detail::MakePicture(tray);
    detail::Modify(tray, NIF_ICON);
}

void SetTrayHint(detail::TrayHandle &tray, const String &hint)
{
    tray.tip = detail::Wide(hint);
    // The hidden window carries the text too, as its name, where a tool or a test reads it.
    SetWindowTextW(tray.window, tray.tip.c_str());
    detail::Modify(tray, NIF_TIP);
}

void SetTrayVisible(detail::TrayHandle &tray, bool visible)
{
    tray.visible = visible;
    if (visible)
        detail::Add(tray);
    else
        detail::Remove(tray);
}

void SetTrayMenu(detail::TrayHandle &tray, detail::MenuHandle *menu)
{
    tray.menu = menu;
}

void ShowTrayNotice(detail::TrayHandle &tray, const String &title, const String &text, TBalloonFlags flags)
{
    if (!tray.visible)
        return;
    if (!tray.added)
        detail::Add(tray);
    NOTIFYICONDATAW data = detail::DataOf(tray, NIF_INFO);
    detail::CopyInto(data.szInfoTitle, detail::Wide(title));
    detail::CopyInto(data.szInfo, detail::Wide(text));
    switch (flags) {
    case bfInfo: data.dwInfoFlags = NIIF_INFO; break;
    case bfWarning: data.dwInfoFlags = NIIF_WARNING; break;
    case bfError: data.dwInfoFlags = NIIF_ERROR; break;
    case bfNone: data.dwInfoFlags = NIIF_NONE; break;
    }
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

detail::MenuHandle *CreateMenu(TPopupMenu &menu)
{
    HMENU handle = CreatePopupMenu();
    if (handle == nullptr)
        throw Exception("The popup menu could not be made");
    auto *made = new detail::MenuHandle{&menu, handle};
    detail::LiveMenus().insert(made);
    return made;
}

void DestroyMenu(detail::MenuHandle *menu)
{
    if (menu == nullptr)
        return;
    detail::LiveMenus().erase(menu);
    ::DestroyMenu(menu->menu);
    delete menu;
}

void SetMenuItems(detail::MenuHandle &menu, const std::vector<detail::TMenuEntry> &items)
{
    // The same menu, emptied and filled again: it may be open while a timer's handler changes it.
    while (GetMenuItemCount(menu.menu) > 0)
        DeleteMenu(menu.menu, 0, MF_BYPOSITION);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const detail::TMenuEntry &entry = items[i];
        const std::wstring caption = detail::Wide(entry.caption);
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_DATA | (entry.separator ? 0 : MIIM_STRING);
        item.fType = entry.separator ? MFT_SEPARATOR : MFT_STRING;
        item.fState = (entry.checked ? MFS_CHECKED : MFS_UNCHECKED) | (entry.enabled ? MFS_ENABLED : MFS_DISABLED);
        // Ids from 1: TrackPopupMenuEx returns 0 for no choice.
        item.wID = UINT(i + 1);
        item.dwItemData = entry.checkable ? detail::kCheckable : 0;
        item.dwTypeData = const_cast<wchar_t *>(caption.c_str());
        InsertMenuItemW(menu.menu, UINT(i), TRUE, &item);
    }
}

} // namespace backend
} // namespace vcl
