// The notification area as the user meets it under Wine on an X screen with no tray of its own:
// the X driver's standalone tray, a window of icon windows, each with a tooltip of its own, and the
// balloon, a tooltip window. Read from another process as a user sees them; the tests that use this
// keep one icon in the area at a time.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qelt::test {

/** The icon windows in the notification area now. */
inline std::vector<HWND> NotificationIcons()
{
    std::vector<HWND> icons;
    HWND area = FindWindowW(L"__winex11_standalone_tray", nullptr);
    for (HWND child = area != nullptr ? GetWindow(area, GW_CHILD) : nullptr; child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[64] = {};
        GetClassNameW(child, kind, 64);
        if (std::wstring(kind) == L"__winex11_tray_icon" && IsWindowVisible(child))
            icons.push_back(child);
    }
    return icons;
}

/** Waits, handling this thread's messages, until done() holds or timeout passes; done() then. */
inline bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

/** The one icon in the area, waited for; null (and a failure for the caller to report) when there
 * is none or there are more. */
inline HWND TheNotificationIcon(std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    HWND icon = nullptr;
    WaitUntil(
        [&] {
            const std::vector<HWND> icons = NotificationIcons();
            icon = icons.size() == 1 ? icons.front() : nullptr;
            return icon != nullptr;
        },
        timeout);
    return icon;
}

/** The text of a tooltip window of another process: its first tool's, asked in that process's own
 * memory, where the tooltip reads and writes what it is sent. */
inline std::wstring ToolText(HWND tooltip)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(tooltip, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr)
        return L"?";
    const std::size_t chars = 512;
    const SIZE_T size = sizeof(TTTOOLINFOW) + chars * sizeof(wchar_t);
    auto *remote = static_cast<BYTE *>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    std::wstring text = L"?";
    if (remote != nullptr) {
        TTTOOLINFOW info{};
        info.cbSize = sizeof info;
        WriteProcessMemory(process, remote, &info, sizeof info, nullptr);
        if (SendMessageW(tooltip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(remote))) {
            ReadProcessMemory(process, remote, &info, sizeof info, nullptr);
            info.lpszText = reinterpret_cast<wchar_t *>(remote + sizeof(TTTOOLINFOW));
            const wchar_t empty = L'\0';
            WriteProcessMemory(process, info.lpszText, &empty, sizeof empty, nullptr);
            WriteProcessMemory(process, remote, &info, sizeof info, nullptr);
            SendMessageW(tooltip, TTM_GETTEXTW, chars, reinterpret_cast<LPARAM>(remote));
            std::vector<wchar_t> buffer(chars + 1, L'\0');
            ReadProcessMemory(process, info.lpszText, buffer.data(), chars * sizeof(wchar_t), nullptr);
            text = buffer.data();
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

/** The tooltip of an icon in the area: what the pointer resting on it shows. A popup's owner is
 * a top-level window: the area's, for the tooltip made for its icon. */
inline std::wstring TipOf(HWND icon)
{
    HWND found = nullptr;
    icon = GetAncestor(icon, GA_ROOT);
    for (HWND tip = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); tip != nullptr;
         tip = FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr))
        if (GetWindow(tip, GW_OWNER) == icon && (GetWindowLongW(tip, GWL_STYLE) & TTS_BALLOON) == 0)
            found = tip;
    return found != nullptr ? ToolText(found) : L"(no tooltip)";
}

/** The texts of the balloons on the screen now. */
inline std::vector<std::wstring> VisibleBalloons()
{
    std::vector<std::wstring> texts;
    for (HWND tip = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); tip != nullptr;
         tip = FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr))
        if (IsWindowVisible(tip) && (GetWindowLongW(tip, GWL_STYLE) & TTS_BALLOON) != 0) {
            wchar_t text[512] = {};
            SendMessageW(tip, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
            texts.emplace_back(text);
        }
    return texts;
}

/** The user presses and releases a mouse button on the icon: the area tells the icon's program. */
inline void ClickIcon(HWND icon, bool right)
{
    const LPARAM at = MAKELPARAM(5, 5);
    PostMessageW(icon, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, at);
    PostMessageW(icon, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
}

/** The Win32 backend's window for a tray icon in the process, which the shell's icon belongs to. */
inline HWND BackendIconWindow(DWORD pid)
{
    HWND owner = nullptr;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"QeltTrayIcon", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"QeltTrayIcon", nullptr)) {
        DWORD of = 0;
        GetWindowThreadProcessId(w, &of);
        if (of == pid)
            owner = w;
    }
    return owner;
}

/** As when the shell starts again: it holds none of the icons it had (the one on owner's window,
 * whose id the Win32 backend makes 1, taken out behind its program's back), and then tells every
 * top-level window it started. False when the icon could not be taken out. */
inline bool ShellStartsAgain(HWND owner)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    if (!Shell_NotifyIconW(NIM_DELETE, &data) ||
        !WaitUntil([] { return NotificationIcons().empty(); }, std::chrono::seconds(5)))
        return false;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                        &result);
    return true;
}

/** An open popup menu of any process, on the screen now. */
inline HWND OpenMenuWindow()
{
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
}

} // namespace qelt::test
