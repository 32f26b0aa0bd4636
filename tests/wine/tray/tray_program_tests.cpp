// qelt-tray.exe end to end, under Wine and an X server: started as a user starts it, with the test
// driver playing a Beta. Its icon, tooltip, balloons and menu are read from Wine's notification
// area, as the user meets them; what it writes for starting at login is read from the registry.
//
//   windows_tray_tests Z:/path/to/qelt-tray.exe [gtest flags]
// The monitor it opens is the qelt-monitor.exe beside it.
#include "RunTests.h"
#include "SupportedModels.h"
#include "notification_area.h"
#include "started_program.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qelt::test::TheNotificationIcon;
using qelt::test::TipOf;
using qelt::test::WaitUntil;

std::string program;

const char kInstance[] = "tray1";
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"qelt-tray";
// A reading shows within a few ticks; the rest is room for a loaded machine.
constexpr auto kStateTimeout = 20s;

const std::wstring kPlaying176 = L"Beta Audio device is available. Playing, PCM, 176.4 kHz, 32 bits";
const std::wstring kPlaying96 = L"Beta Audio device is available. Playing, PCM, 96 kHz, 24 bits";
const std::wstring kIdle = L"Beta Audio device is available. Idle";

using qelt::test::BetaState;
const BetaState kStatePlaying176{0x01, 0x04, 0x02};
const BetaState kStatePlaying96{0x01, 0x03, 0x01};
const BetaState kStateIdle{0x00, 0x04, 0x02};

DWORD SetBetaState(qelt::test::TestDriver &driver, const BetaState &state)
{
    return qelt::test::SetBetaState(driver, kInstance, state);
}

// The tooltip's first line: the reading (a second one, the signal path's verdict, only where it is known).
std::wstring Reading(HWND icon)
{
    const std::wstring tip = TipOf(icon);
    return tip.substr(0, tip.find(L'\n'));
}

std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text;
}

std::wstring Wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// The value of the Run key, or nothing ("absent") when it is not there.
std::wstring RunValue()
{
    wchar_t data[1024] = {};
    DWORD size = sizeof data - sizeof(wchar_t), type = 0;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_ANY, &type, data, &size);
    if (status != ERROR_SUCCESS)
        return L"absent";
    return type == REG_SZ ? std::wstring(data) : L"not a string";
}

void RemoveRunValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, kRunValue);
        RegCloseKey(key);
    }
}

// The processes started from a file of that name, now.
std::vector<HWND> ShownWindowsOf(const wchar_t *file)
{
    struct Search {
        const wchar_t *file;
        std::vector<HWND> found;
    } search{file, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr)
                return TRUE;
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            if (process == nullptr)
                return TRUE;
            wchar_t image[MAX_PATH] = {};
            DWORD size = MAX_PATH;
            QueryFullProcessImageNameW(process, 0, image, &size);
            CloseHandle(process);
            const std::wstring path = Lower(image);
            if (path.size() >= wcslen(s->file) && path.compare(path.size() - wcslen(s->file), std::wstring::npos, s->file) == 0)
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

/** The user opens the icon's menu with a right click and presses an item's accelerator. */
bool Choose(HWND icon, wchar_t accelerator)
{
    qelt::test::ClickIcon(icon, true);
    HWND menu = nullptr;
    if (!WaitUntil([&] { return (menu = qelt::test::OpenMenuWindow()) != nullptr; }, 10s))
        return false;
    PostMessageW(menu, WM_CHAR, accelerator, 0);
    return WaitUntil([] { return qelt::test::OpenMenuWindow() == nullptr; }, 10s);
}

class TrayProgram : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.available()) << "no test driver: opening its control device gave error "
                                        << driver.openError();
        ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
        RemoveRunValue();
        ASSERT_EQ(driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, kInstance), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(SetBetaState(driver, kStatePlaying176), DWORD(ERROR_SUCCESS));
        ASSERT_TRUE(tray.Start(program)) << "cannot start " << program << ": error " << GetLastError();
        icon = TheNotificationIcon(kStateTimeout);
        ASSERT_NE(icon, nullptr) << "no icon in the notification area";
    }

    void TearDown() override
    {
        RemoveRunValue();
        EXPECT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }

    qelt::test::TestDriver driver;
    qelt::test::StartedProgram tray;
    HWND icon = nullptr;
};

TEST_F(TrayProgram, TheTooltipFollowsTheReadingAndQuitEndsIt)
{
    EXPECT_TRUE(WaitUntil([&] { return Reading(icon) == kPlaying176; }, kStateTimeout));
    ASSERT_EQ(SetBetaState(driver, kStateIdle), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(WaitUntil([&] { return Reading(icon) == kIdle; }, kStateTimeout));
    ASSERT_EQ(driver.unplug(kInstance), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(WaitUntil([&] { return Reading(icon) == L"No USB Audio device"; }, kStateTimeout));
    // Nothing is told unasked.
    EXPECT_TRUE(qelt::test::VisibleBalloons().empty());
    EXPECT_EQ(RunValue(), L"absent");

    ASSERT_TRUE(Choose(icon, L'q'));
    EXPECT_EQ(tray.Ended(10000), 0u);
    EXPECT_TRUE(WaitUntil([] { return qelt::test::NotificationIcons().empty(); }, 10s));
}

TEST_F(TrayProgram, StartAtLoginWritesTheRunValueAndOffRemovesIt)
{
    ASSERT_TRUE(Choose(icon, L'l'));
    std::wstring value;
    EXPECT_TRUE(WaitUntil([&] { return (value = RunValue()) != L"absent"; }, 10s));
    // The program's whole path, in quotes.
    EXPECT_EQ(Lower(value), Lower(L"\"" + Wide(program) + L"\""));
    ASSERT_TRUE(Choose(icon, L'l'));
    EXPECT_TRUE(WaitUntil([&] { return RunValue() == L"absent"; }, 10s));
}

TEST_F(TrayProgram, NoticesWhenChosenABalloonForEachChange)
{
    ASSERT_TRUE(WaitUntil([&] { return Reading(icon) == kPlaying176; }, kStateTimeout));
    ASSERT_TRUE(Choose(icon, L'n'));
    ASSERT_EQ(SetBetaState(driver, kStateIdle), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(WaitUntil([] { return qelt::test::VisibleBalloons() == std::vector<std::wstring>{kIdle}; }, kStateTimeout));
    ASSERT_EQ(SetBetaState(driver, kStatePlaying96), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(
        WaitUntil([] { return qelt::test::VisibleBalloons() == std::vector<std::wstring>{kPlaying96}; }, kStateTimeout));
}

TEST_F(TrayProgram, OpenTheMonitorStartsItOnceThenBringsItToTheFront)
{
    ASSERT_TRUE(Choose(icon, L'o'));
    std::vector<HWND> monitors;
    EXPECT_TRUE(WaitUntil([&] { return (monitors = ShownWindowsOf(L"\\qelt-monitor.exe")).size() == 1; }, kStateTimeout));
    ASSERT_EQ(monitors.size(), 1u);
    // Something else in front; the second time the same window comes back to it.
    ShowWindow(monitors.front(), SW_MINIMIZE);
    ASSERT_TRUE(Choose(icon, L'o'));
    EXPECT_TRUE(WaitUntil([&] { return !IsIconic(monitors.front()) && GetForegroundWindow() == monitors.front(); }, 10s));
    EXPECT_EQ(ShownWindowsOf(L"\\qelt-monitor.exe").size(), 1u);
    PostMessageW(monitors.front(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitUntil([] { return ShownWindowsOf(L"\\qelt-monitor.exe").empty(); }, 10s));
}

TEST_F(TrayProgram, TheIconComesBackAfterTheShellStartsAgain)
{
    ASSERT_TRUE(WaitUntil([&] { return Reading(icon) == kPlaying176; }, kStateTimeout));
    // The program's own window for the icon, taken out of the area behind its back.
    HWND owner = qelt::test::BackendIconWindow(tray.Id());
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(qelt::test::ShellStartsAgain(owner));
    icon = TheNotificationIcon(10s);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Reading(icon) == kPlaying176; }, kStateTimeout));
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM.exe [gtest flags]\n", argv[0]);
        return 2;
    }
    program = argv[1];
    return qelt::test::RunTests();
}
