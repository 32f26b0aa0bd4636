// What a user sees, on the Win32 backend: a form's window drawn by PrintWindow, and the error box, a
// dialog of the window system's own, found among this thread's windows.
#include "seen.h"

#include "probe.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qelt::test {
namespace {

struct Titled {
    std::string title;
    int found = 0;
    HWND window = nullptr;
};

// This thread's form windows titled so (a message box is a dialog of another class).
BOOL CALLBACK CountTitled(HWND hwnd, LPARAM data)
{
    auto *search = reinterpret_cast<Titled *>(data);
    char title[256] = {}, kind[32] = {};
    GetWindowTextA(hwnd, title, sizeof title);
    GetClassNameA(hwnd, kind, sizeof kind);
    if (search->title == title && std::string(kind) != "#32770") {
        ++search->found;
        search->window = hwnd;
    }
    return TRUE;
}

std::string TextOf(HWND hwnd)
{
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

} // namespace

TSnapshot Snapshot(TForm *form)
{
    Titled search{String(form->Caption)};
    EnumThreadWindows(GetCurrentThreadId(), CountTitled, reinterpret_cast<LPARAM>(&search));
    if (search.found != 1) {
        ADD_FAILURE() << search.found << " windows are titled '" << search.title << "'";
        return {};
    }
    RECT client;
    GetClientRect(search.window, &client);
    return DrawnPixels(client.right, client.bottom,
                       [&](HDC dc) { return PrintWindow(search.window, dc, PW_CLIENTONLY) != FALSE; });
}

// Notes each box as it is first activated, so in the order they come; answers it from a thread timer,
// which the box's own loop dispatches as any other. The activation is the Wine desktop's, shared with
// the programs of the tests that run beside: a box that loses it to one of their windows is activated
// again, and is still the one box.
struct ErrorBoxUser::State {
    std::function<bool()> dismisses;
    std::vector<TShownBox> boxes;
    std::set<HWND> open; // the boxes noted that are still there
    HHOOK hook = nullptr;
    UINT_PTR timer = 0;
};

namespace {

ErrorBoxUser::State *current = nullptr;

bool IsBox(HWND hwnd)
{
    char kind[16] = {};
    GetClassNameA(hwnd, kind, sizeof kind);
    return std::string(kind) == "#32770";
}

LRESULT CALLBACK Activated(int code, WPARAM wParam, LPARAM lParam)
{
    const auto hwnd = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_DESTROYWND && current != nullptr)
        current->open.erase(hwnd);
    if (code == HCBT_ACTIVATE && current != nullptr && IsBox(hwnd) && current->open.insert(hwnd).second) {
        char text[512] = {};
        // The message is the box's static text, whose id is 0xFFFF.
        GetDlgItemTextA(hwnd, 0xFFFF, text, sizeof text);
        HWND owner = GetWindow(hwnd, GW_OWNER);
        current->boxes.push_back({TextOf(hwnd), text, owner != nullptr ? String(TextOf(owner)) : String()});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL CALLBACK Dismiss(HWND hwnd, LPARAM)
{
    if (IsBox(hwnd) && IsWindowVisible(hwnd))
        PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
    return TRUE;
}

void CALLBACK Look(HWND, UINT, UINT_PTR, DWORD)
{
    if (current != nullptr && current->dismisses())
        EnumThreadWindows(GetCurrentThreadId(), Dismiss, 0);
}

} // namespace

ErrorBoxUser::ErrorBoxUser(std::function<bool()> dismisses) : state_(new State)
{
    state_->dismisses = std::move(dismisses);
    current = state_.get();
    state_->hook = SetWindowsHookExA(WH_CBT, Activated, nullptr, GetCurrentThreadId());
    state_->timer = SetTimer(nullptr, 0, 5, Look);
}

ErrorBoxUser::~ErrorBoxUser()
{
    KillTimer(nullptr, state_->timer);
    UnhookWindowsHookEx(state_->hook);
    current = nullptr;
}

std::vector<TShownBox> ErrorBoxUser::Boxes() const
{
    return state_->boxes;
}

} // namespace qelt::test
