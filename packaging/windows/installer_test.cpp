// The installer and the uninstaller with the programs running from the installed folder, under Wine
// and an X server, as a user meets them: the installed monitor (or qelt-status watching in a console
// of its own, or qelt-tray in the notification area) is closed as a user would close it and the files
// are replaced or removed; a program that will not close leaves a silent run failing with everything
// as it was, and an interactive run asking to retry; start at login, the user's Run value, outlives
// an upgrade and goes with the uninstall. The interactive installer is driven through its own dialogs, as a user clicks them.
//   windows_installer_test Z:/path/to/setup.exe Z:/path/to/refusing_program.exe [gtest flags]
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>

#include "RunTests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::wstring setupProgram, refusingProgram;

const wchar_t kProduct[] = L"Qelt USB Audio monitor";
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelt USB Audio monitor";
// A run takes seconds; the rest is room for a loaded machine. The installer waits up to 10 s for a
// program that does not close, each time it asks.
constexpr DWORD kRunTimeoutMs = 180000;
constexpr DWORD kStartTimeoutMs = 60000;

bool WaitUntil(const std::function<bool()> &done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(100);
    }
    return true;
}

/** A process this test started; ended, if it still runs, when the test is done with it. */
class Process {
public:
    Process() = default;
    explicit Process(std::wstring commandLine, DWORD flags = 0, HANDLE output = nullptr)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (output != nullptr) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = output;
            startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        }
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, flags, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            handle_ = info.hProcess;
            id_ = info.dwProcessId;
        }
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process() { End(); }

    bool Started() const { return handle_ != nullptr; }
    DWORD Id() const { return id_; }
    bool Running() const { return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
    /** The exit status once it has ended within the time, else STILL_ACTIVE. */
    DWORD Wait(DWORD timeoutMs) const
    {
        DWORD status = STILL_ACTIVE;
        if (handle_ != nullptr && WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0)
            GetExitCodeProcess(handle_, &status);
        return status;
    }
    void End()
    {
        if (handle_ == nullptr)
            return;
        if (Running()) {
            TerminateProcess(handle_, 1);
            WaitForSingleObject(handle_, kStartTimeoutMs);
        }
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

std::wstring Quoted(const std::wstring &path)
{
    return L"\"" + path + L"\"";
}

std::wstring KnownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return std::wstring(path) + L"\\" + kProduct;
}

std::wstring Folder()
{
    return KnownFolder(CSIDL_PROGRAM_FILES);
}

std::wstring Monitor()
{
    return Folder() + L"\\qelt-monitor.exe";
}

std::wstring Indicator()
{
    return Folder() + L"\\qelt-tray.exe";
}

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/** A value of the user's Run key, or "(none)". */
std::wstring RunValue(const wchar_t *name)
{
    wchar_t data[1024] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"(none)";
    return data;
}

bool SetRunValue(const wchar_t *name, const std::wstring &command)
{
    return RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name, REG_SZ, command.c_str(),
                           DWORD((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void RemoveRunValue(const wchar_t *name)
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name);
}

std::string Contents(const std::wstring &file)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "(cannot be read)";
    std::string bytes;
    char block[65536];
    DWORD read = 0;
    while (ReadFile(handle, block, sizeof block, &read, nullptr) && read > 0)
        bytes.append(block, read);
    CloseHandle(handle);
    return bytes;
}

bool Write(const std::wstring &file, const std::string &bytes)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool done = WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(handle);
    return done;
}

bool Listed()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

/** What an install leaves, as names and bytes: the folder's files, the Start-menu entries and the
 * values of the installed programs' entry. */
std::map<std::wstring, std::string> Installed()
{
    std::map<std::wstring, std::string> found;
    for (const std::wstring &folder : {Folder(), KnownFolder(CSIDL_COMMON_PROGRAMS)}) {
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                found[folder + L"\\" + name] = Contents(folder + L"\\" + name);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameLength = DWORD(std::size(name));
            BYTE data[4096];
            DWORD size = sizeof data;
            if (RegEnumValueW(key, i, name, &nameLength, nullptr, nullptr, data, &size) != ERROR_SUCCESS)
                break;
            found[std::wstring(L"registry: ") + name] = std::string(reinterpret_cast<char *>(data), size);
        }
        RegCloseKey(key);
    }
    return found;
}

/** A visible top-level window of the process, of that class (any, if null). */
HWND WindowOf(DWORD process, const wchar_t *className = nullptr)
{
    struct Search {
        DWORD process;
        const wchar_t *className;
        HWND found = nullptr;
    } search{process, className};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, int(std::size(name)));
            if (owner != s->process || !IsWindowVisible(window) ||
                (s->className != nullptr && std::wstring(name) != s->className))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

/** The texts of a dialog's static controls, as a screen reader would read them. */
std::wstring TextOf(HWND dialog)
{
    std::wstring text;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(child, name, int(std::size(name)));
            if (lstrcmpiW(name, L"Static") == 0) {
                wchar_t part[1024] = {};
                GetWindowTextW(child, part, int(std::size(part)));
                *reinterpret_cast<std::wstring *>(data) += std::wstring(part) + L" ";
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

std::string Narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

/** Presses a dialog's button: the command a click on it sends. Posted, so that a dialog that goes on
 * to other work (or to a box of its own) holds up nothing here. */
void Press(HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool IsWizard(HWND dialog)
{
    // The wizard shows each page as a dialog inside its own; a message box has none.
    return FindWindowExW(dialog, nullptr, L"#32770", nullptr) != nullptr;
}

/** Runs the installer as a user who takes each default: Yes to uninstalling the installed version
 * first, then Next, Install and Finish. A box saying that a program did not close is answered by
 * `stillRunning`, told how many times it was shown, with the button to press. Any other box fails the
 * test. Returns the exit status. */
DWORD RunInteractively(const std::function<int(int)> &stillRunning, int &timesAsked)
{
    Process setup(Quoted(setupProgram));
    EXPECT_TRUE(setup.Started());
    timesAsked = 0;
    const DWORD start = GetTickCount();
    while (setup.Running() && GetTickCount() - start < kRunTimeoutMs) {
        HWND dialog = WindowOf(setup.Id(), L"#32770");
        if (dialog == nullptr) {
            Sleep(100);
            continue;
        }
        if (IsWizard(dialog)) {
            HWND next = GetDlgItem(dialog, IDOK);
            if (next != nullptr && IsWindowVisible(next) && IsWindowEnabled(next))
                Press(dialog, IDOK);
            Sleep(300); // the next page, or the install at work
            continue;
        }
        const std::wstring text = TextOf(dialog);
        if (text.find(L"did not close") != std::wstring::npos && GetDlgItem(dialog, IDRETRY) != nullptr) {
            Press(dialog, stillRunning(++timesAsked));
        } else if (text.find(L"already installed") != std::wstring::npos && GetDlgItem(dialog, IDYES) != nullptr) {
            Press(dialog, IDYES);
        } else {
            ADD_FAILURE() << "the installer showed: " << Narrow(text);
            return STILL_ACTIVE;
        }
        WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kStartTimeoutMs);
    }
    return setup.Wait(0);
}

DWORD RunSilently(const std::wstring &commandLine)
{
    Process run(commandLine);
    EXPECT_TRUE(run.Started());
    return run.Wait(kRunTimeoutMs);
}

/** The uninstaller, silent, run where it is (not from its copy in the temp folder), so that its exit
 * status is its own. It leaves itself and the folder behind. */
DWORD UninstallInPlace()
{
    return RunSilently(Quoted(Folder() + L"\\Uninstall.exe") + L" /S _?=" + Folder());
}

class Installer : public testing::Test {
protected:
    void SetUp() override
    {
        RemoveAll();
        ASSERT_EQ(RunSilently(Quoted(setupProgram) + L" /S"), 0u);
        ASSERT_TRUE(Listed());
    }
    void TearDown() override
    {
        program.reset();
        RemoveRunValue(L"qelt-tray");
        RemoveAll();
        EXPECT_FALSE(Listed());
    }

    static void RemoveAll()
    {
        if (Listed() && GetFileAttributesW((Folder() + L"\\Uninstall.exe").c_str()) != INVALID_FILE_ATTRIBUTES)
            UninstallInPlace();
        DeleteFileW((Folder() + L"\\Uninstall.exe").c_str());
        RemoveDirectoryW(Folder().c_str());
    }

    /** Starts the installed monitor, marked so that a replaced one can be told from it, and waits for
     * its window. */
    void StartMonitor()
    {
        ASSERT_TRUE(Write(Monitor(), Contents(Monitor()) + kMark));
        program = std::make_unique<Process>(Quoted(Monitor()));
        ASSERT_TRUE(program->Started());
        ASSERT_TRUE(WaitUntil([&] { return WindowOf(program->Id(), L"QeltForm") != nullptr; }, kStartTimeoutMs));
    }

    /** Puts the program that will not close in the monitor's place, and starts it. */
    void StartRefusingProgram()
    {
        ASSERT_TRUE(Write(Monitor(), Contents(refusingProgram)));
        program = std::make_unique<Process>(Quoted(Monitor()));
        ASSERT_TRUE(program->Started());
        ASSERT_TRUE(WaitUntil([&] { return WindowOf(program->Id()) != nullptr; }, kStartTimeoutMs));
    }

    bool MonitorReplaced() const
    {
        const std::string now = Contents(Monitor());
        return now.size() > 4096 && now.find(kMark) == std::string::npos &&
               now != Contents(refusingProgram);
    }

    static inline const std::string kMark = "\nthe monitor as it was before the install\n";
    std::unique_ptr<Process> program; // what runs from the installed folder
};

TEST_F(Installer, SilentOverARunningMonitorClosesItAndReplacesIt)
{
    StartMonitor();
    EXPECT_EQ(RunSilently(Quoted(setupProgram) + L" /S"), 0u);
    // Ended by its window's close, as its user would: a killed one would end otherwise.
    EXPECT_EQ(program->Wait(0), 0u);
    EXPECT_TRUE(MonitorReplaced());
    EXPECT_TRUE(Listed());
}

TEST_F(Installer, SilentOverAWatchInAConsoleEndsItAndReplacesIt)
{
    const std::wstring status = Folder() + L"\\qelt-status.exe";
    ASSERT_TRUE(Write(status, Contents(status) + kMark));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    // Its own console, as from a command prompt; its lines come here, so that the test knows it watches.
    program = std::make_unique<Process>(Quoted(status) + L" --watch", CREATE_NEW_CONSOLE, write);
    CloseHandle(write);
    ASSERT_TRUE(program->Started());
    EXPECT_TRUE(WaitUntil(
        [&] {
            DWORD available = 0;
            return PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) && available > 0;
        },
        kStartTimeoutMs));

    EXPECT_EQ(RunSilently(Quoted(setupProgram) + L" /S"), 0u);
    // Ctrl+C ends a watch between two looks, with status 0.
    EXPECT_EQ(program->Wait(0), 0u);
    EXPECT_EQ(Contents(status).find(kMark), std::string::npos);
    CloseHandle(read);
}

// It shows no window: it is asked as the Restart Manager asks, and ends as by its Quit.
TEST_F(Installer, SilentOverARunningIndicatorClosesItAndReplacesIt)
{
    ASSERT_TRUE(Write(Indicator(), Contents(Indicator()) + kMark));
    program = std::make_unique<Process>(Quoted(Indicator()));
    ASSERT_TRUE(program->Started());
    // Its icon's window (hidden: the icon is the shell's), once it made it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (HWND w = FindWindowExW(nullptr, nullptr, L"QeltTrayIcon", nullptr); w != nullptr;
                 w = FindWindowExW(nullptr, w, L"QeltTrayIcon", nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == program->Id())
                    return true;
            }
            return false;
        },
        kStartTimeoutMs));
    EXPECT_EQ(RunSilently(Quoted(setupProgram) + L" /S"), 0u);
    EXPECT_EQ(program->Wait(0), 0u);
    EXPECT_EQ(Contents(Indicator()).find(kMark), std::string::npos);
}

// Start at login is the user's: an upgrade keeps it, naming the program where it is now; the
// uninstaller removes it, and no other program's value.
TEST_F(Installer, StartAtLoginOutlivesAnUpgradeAndGoesWithTheUninstall)
{
    ASSERT_TRUE(SetRunValue(L"qelt-tray", L"\"C:\\elsewhere\\qelt-tray.exe\""));
    ASSERT_TRUE(SetRunValue(L"another-program", L"\"C:\\another\\program.exe\""));
    EXPECT_EQ(RunSilently(Quoted(setupProgram) + L" /S"), 0u);
    EXPECT_EQ(RunValue(L"qelt-tray"), Quoted(Indicator()));
    EXPECT_EQ(UninstallInPlace(), 0u);
    EXPECT_EQ(RunValue(L"qelt-tray"), L"(none)");
    EXPECT_EQ(RunValue(L"another-program"), L"\"C:\\another\\program.exe\"");
    RemoveRunValue(L"another-program");
    // Never written by an install of its own.
    EXPECT_EQ(RunSilently(Quoted(setupProgram) + L" /S"), 0u);
    EXPECT_EQ(RunValue(L"qelt-tray"), L"(none)");
}

TEST_F(Installer, SilentOverAProgramThatWillNotCloseFailsWithEverythingAsItWas)
{
    StartRefusingProgram();
    const auto before = Installed();
    EXPECT_EQ(RunSilently(Quoted(setupProgram) + L" /S"), 2u);
    EXPECT_TRUE(program->Running());
    EXPECT_TRUE(Installed() == before);
}

TEST_F(Installer, InteractiveOverARunningMonitorClosesItAndReplacesIt)
{
    StartMonitor();
    int asked = 0;
    EXPECT_EQ(RunInteractively([](int) { return IDCANCEL; }, asked), 0u);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(program->Wait(0), 0u);
    EXPECT_TRUE(MonitorReplaced());
}

// Retry asks again; once the program is gone, Retry goes on with the install.
TEST_F(Installer, InteractiveOverAProgramThatWillNotCloseSaysSoAndRetries)
{
    StartRefusingProgram();
    int asked = 0;
    const DWORD status = RunInteractively(
        [&](int times) {
            if (times == 2)
                program->End(); // as the user closes it some other way
            return IDRETRY;
        },
        asked);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(MonitorReplaced());
}

TEST_F(Installer, InteractiveCancelledOverAProgramThatWillNotCloseLeavesEverythingAsItWas)
{
    StartRefusingProgram();
    const auto before = Installed();
    int asked = 0;
    EXPECT_EQ(RunInteractively([](int) { return IDCANCEL; }, asked), 2u);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Installed() == before);
}

// As Windows' "Apps & features" runs it: the uninstaller starts its copy in the temp folder and
// returns; the copy's work is done when the folder, the entry and the Start-menu entries are gone.
TEST_F(Installer, UninstallWithTheMonitorRunningClosesItAndRemovesEverything)
{
    StartMonitor();
    EXPECT_EQ(RunSilently(Quoted(Folder() + L"\\Uninstall.exe") + L" /S"), 0u);
    EXPECT_TRUE(WaitUntil(
        [] {
            return GetFileAttributesW(Folder().c_str()) == INVALID_FILE_ATTRIBUTES && !Listed() &&
                   Installed().empty();
        },
        kRunTimeoutMs));
    EXPECT_EQ(program->Wait(0), 0u);
}

TEST_F(Installer, SilentUninstallWithAProgramThatWillNotCloseFailsWithEverythingAsItWas)
{
    StartRefusingProgram();
    const auto before = Installed();
    EXPECT_EQ(UninstallInPlace(), 2u);
    EXPECT_TRUE(Installed() == before);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (argc != 3) {
        std::fprintf(stderr, "usage: windows_installer_test SETUP.EXE REFUSING_PROGRAM.EXE [gtest flags]\n");
        return 2;
    }
    auto wide = [](const char *text) {
        const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        std::wstring out(size_t(size > 0 ? size - 1 : 0), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), size);
        // A path as Windows writes it: CreateProcess takes no forward slashes in the program's.
        for (wchar_t &c : out)
            c = c == L'/' ? L'\\' : c;
        return out;
    };
    setupProgram = wide(argv[1]);
    refusingProgram = wide(argv[2]);
    return qelt::test::RunTests();
}
