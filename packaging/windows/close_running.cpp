// Run by the installer and the uninstaller before they replace or remove the programs' files: asks
// each of the named programs that runs from the folder to close, as a user would, and waits.
//   qelt-close-running FOLDER NAME...
// A program with a window is asked by its window's close (WM_CLOSE, as its close button does); a
// console program by Ctrl+C in its console, which qelt-status ends on between two looks; one that
// shows neither, qelt-tray, by the end of its session (WM_ENDSESSION, as the Restart Manager asks).
// Exit status 0: none of them runs any more and each file can be written (or is not there); 1: one
// still runs, or a file is still held, after the wait; 2: a bad command line.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

// The monitor closes at once and qelt-status within a look and a polling interval; the rest is room
// for a loaded machine and for a device request the driver takes its time over.
constexpr DWORD kWaitMs = 10000;

std::wstring FullPath(const std::wstring &path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return full.empty() ? path : full;
}

bool SamePath(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

/** The running processes whose image is one of files, each opened to be waited for. */
std::vector<HANDLE> Running(const std::vector<std::wstring> &files)
{
    std::vector<HANDLE> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        wchar_t image[MAX_PATH * 2];
        DWORD length = static_cast<DWORD>(std::size(image));
        bool ours = false;
        if (QueryFullProcessImageNameW(process, 0, image, &length))
            for (const std::wstring &file : files)
                ours = ours || SamePath(FullPath(std::wstring(image, length)), file);
        if (ours && WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
            found.push_back(process);
        else
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

struct WindowsOf {
    DWORD process;
    bool any = false;
};

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM data)
{
    auto *of = reinterpret_cast<WindowsOf *>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Only what the user sees: a program's hidden windows (its input method's, say) are no way to it.
    if (process == of->process && IsWindowVisible(window)) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        of->any = true;
    }
    return TRUE;
}

// A program that shows no window (one in the notification area) is asked as the Restart Manager
// asks it: the end of its session for the program alone, to each of its top-level windows.
BOOL CALLBACK EndSessionOf(HWND window, LPARAM data)
{
    auto *of = reinterpret_cast<WindowsOf *>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == of->process) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 1000, &answer);
        // Posted: the program closes in its own time, which the caller waits for.
        PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    }
    return TRUE;
}

/** Asks the process to close the way its user would. */
void AskToClose(HANDLE process)
{
    WindowsOf of{GetProcessId(process)};
    EnumWindows(CloseWindowOf, reinterpret_cast<LPARAM>(&of));
    if (of.any)
        return;
    // No window: Ctrl+C in its console, as if typed there, reaches every program in that console, as
    // the key does. This process ignores it while attached; it may have been given its starter's
    // console (Wine gives one), and one process is in one console at most.
    FreeConsole();
    if (!AttachConsole(of.process)) {
        EnumWindows(EndSessionOf, reinterpret_cast<LPARAM>(&of));
        return;
    }
    SetConsoleCtrlHandler(nullptr, TRUE);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
}

/** Whether the installer could write the file now: it is not there, or nothing holds it. */
bool Writable(const std::wstring &file)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return true;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 3)
        return 2;
    std::wstring folder = FullPath(arguments[1]);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    std::vector<std::wstring> files;
    for (int i = 2; i < count; ++i)
        files.push_back(folder + L"\\" + arguments[i]);
    LocalFree(arguments);

    const DWORD start = GetTickCount();
    std::vector<HANDLE> asked = Running(files);
    for (HANDLE process : asked)
        AskToClose(process);
    for (;;) {
        bool running = false;
        for (HANDLE process : asked)
            running = running || WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        bool held = false;
        for (const std::wstring &file : files)
            held = held || !Writable(file);
        if (!running && !held)
            break;
        if (GetTickCount() - start >= kWaitMs)
            return 1;
        Sleep(100);
    }
    for (HANDLE process : asked)
        CloseHandle(process);
    return 0;
}
