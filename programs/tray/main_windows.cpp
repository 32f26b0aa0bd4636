// qelt-tray on Windows: the device's own driver answers the device code, the per-user Run key
// starts it at login, and the monitor's window is brought to the front or the monitor started
// from this program's folder.
#include "RunKey.h"
#include "TrayUnit.h"
#include "windows_audio.h"

#include <vcl/Resources.h>

#include <windows.h>

#include <cwchar>
#include <string>

USERESOURCES(qelt_tray);

namespace {

const wchar_t kMonitorFile[] = L"qelt-monitor.exe";

// A module's or a process's file, whatever the length of its path; empty when it cannot be told.
template <class Read> std::wstring PathFrom(Read read)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int tries = 0; tries < 6; ++tries) {
        const DWORD length = read(path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
    return {};
}

std::wstring ProgramFile()
{
    return PathFrom([](wchar_t *buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
}

std::wstring FileName(const std::wstring &path)
{
    return path.substr(path.find_last_of(L"\\/") + 1);
}

std::string Narrow(const std::wstring &text)
{
    const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string SystemMessage(DWORD error)
{
    char text[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        --length;
    return length > 0 ? std::string(text, length) : "error " + std::to_string(error);
}

bool StartsAtLogin()
{
    return RunValueExists(kRunValueName);
}

bool SetStartAtLogin(bool on, std::string &whyNot)
{
    if (!on)
        return RemoveRunValue(kRunValueName, whyNot);
    const std::wstring program = ProgramFile();
    if (program.empty()) {
        whyNot = "cannot start at login: this program's file is unknown: " + SystemMessage(GetLastError());
        return false;
    }
    return WriteRunValue(kRunValueName, RunCommand(program), whyNot);
}

// The monitor's main window: a shown, unowned top-level window of a process run from a file of
// the monitor's name.
BOOL CALLBACK FindMonitorWindow(HWND window, LPARAM found)
{
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return TRUE;
    const std::wstring image = PathFrom([process](wchar_t *buffer, DWORD size) {
        return QueryFullProcessImageNameW(process, 0, buffer, &size) ? size : DWORD(0);
    });
    CloseHandle(process);
    if (_wcsicmp(FileName(image).c_str(), kMonitorFile) != 0)
        return TRUE;
    *reinterpret_cast<HWND *>(found) = window;
    return FALSE;
}

bool OpenMonitor(std::string &whyNot)
{
    HWND window = nullptr;
    EnumWindows(FindMonitorWindow, reinterpret_cast<LPARAM>(&window));
    if (window != nullptr) {
        if (IsIconic(window))
            ShowWindow(window, SW_RESTORE);
        // The user's click on the icon lets this program give the foreground away.
        SetForegroundWindow(window);
        return true;
    }
    const std::wstring own = ProgramFile();
    const std::wstring folder = own.substr(0, own.find_last_of(L"\\/") + 1);
    const std::wstring monitor = folder + kMonitorFile;
    // The file named whole, never looked for along a search path; it runs in its own folder.
    std::wstring commandLine = L"\"" + monitor + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (own.empty() || !CreateProcessW(monitor.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                       folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
        whyNot = "cannot start " + Narrow(monitor) + ": " + SystemMessage(GetLastError());
        return false;
    }
    // It lets the monitor's window come to the front when it opens.
    AllowSetForegroundWindow(started.dwProcessId);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

const char kNoNotificationArea[] =
    "qelt-tray: the desktop has no notification area to show the icon in (Explorer's task bar is not "
    "running); start Explorer, or watch the device with qelt-monitor, or with qelt-status";

// A program of the window subsystem has a standard error only where its starter gave it one; the
// user is told in a message box otherwise.
void NoNotificationArea()
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    const std::string line = std::string(kNoNotificationArea) + "\r\n";
    if (error != nullptr && error != INVALID_HANDLE_VALUE &&
        WriteFile(error, line.data(), DWORD(line.size()), &written, nullptr) && written == line.size())
        return;
    MessageBoxA(nullptr, kNoNotificationArea, "qelt-tray", MB_OK | MB_ICONERROR);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    qelt::audio::windows::HostReader host;
    const TTrayPlatform platform = {OpenMonitor, StartsAtLogin, SetStartAtLogin, NoNotificationArea, &host};
    return TrayMain(platform);
}
