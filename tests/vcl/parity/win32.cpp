// The parity tests' view of the Win32 backend: a form's window found by its title and read from the
// window system, what MSAA tells of it, the messages and WinEvents it gets, and the window system's
// own calls on it. A label or a picture is no window (the form draws it): what the backend holds of
// one is read from the backend's own record of it.
#include "backend.h"

#include "Internal.h"
#include "msaa.h"

#include <vcl/Testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace parity {
namespace {

using qelt::test::ChildId;
using vcl::detail::WidgetHandle;

// This thread's form window of that title.
HWND Titled(const String &title)
{
    struct Search {
        std::string title;
        int found = 0;
        HWND window = nullptr;
    } search{title};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            char text[256] = {}, kind[32] = {};
            GetWindowTextA(hwnd, text, sizeof text);
            GetClassNameA(hwnd, kind, sizeof kind);
            if (s->title == text && std::string(kind) == vcl::detail::kFormClass) {
                ++s->found;
                s->window = hwnd;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != 1) {
        ADD_FAILURE() << search.found << " windows are titled '" << title << "'";
        return nullptr;
    }
    return search.window;
}

// A form's window, looked up once while its title is the test's.
HWND WindowOf(const TForm &form)
{
    static std::map<const TForm *, HWND> found;
    HWND &window = found[&form];
    if (window == nullptr || !IsWindow(window))
        window = Titled(form.Caption);
    return window;
}

const TForm *FormOf(const TControl &control)
{
    const TControl *top = &control;
    while (top->Parent != nullptr)
        top = top->Parent;
    return dynamic_cast<const TForm *>(top);
}

// What reached the window system and MSAA for each form window and the windows on it.
std::map<HWND, int> &Changes()
{
    static std::map<HWND, int> changes;
    return changes;
}
std::map<HWND, int> &ReadingNames()
{
    static std::map<HWND, int> renames;
    return renames;
}

HWND FormWindowOf(HWND hwnd)
{
    HWND top = GetAncestor(hwnd, GA_ROOT);
    return top != nullptr ? top : hwnd;
}

// The messages a setter sends at once.
LRESULT CALLBACK Sent(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const auto *message = reinterpret_cast<const CWPSTRUCT *>(lParam);
        switch (message->message) {
        case WM_SETTEXT:
        case WM_WINDOWPOSCHANGED:
        case WM_SHOWWINDOW:
        case WM_ENABLE:
        case WM_SETFONT:
        case WM_STYLECHANGED:
            ++Changes()[FormWindowOf(message->hwnd)];
            break;
        default:
            break;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// What MSAA tells a screen reader, as it comes in with this thread's messages.
void CALLBACK Told(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD)
{
    if (hwnd == nullptr || event == EVENT_OBJECT_FOCUS || object == OBJID_CURSOR || object == OBJID_CARET)
        return;
    ++Changes()[FormWindowOf(hwnd)];
    // The form's reading is its client area's first child.
    if (event == EVENT_OBJECT_NAMECHANGE && object == OBJID_CLIENT && child == 1)
        ++ReadingNames()[hwnd];
}

// MSAA in this process as from another: a single-threaded apartment, and the hooks that watch.
class Watching : public testing::Environment {
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        SetWindowsHookExA(WH_CALLWNDPROC, Sent, nullptr, GetCurrentThreadId());
        SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_END, nullptr, Told, GetCurrentProcessId(), 0,
                        WINEVENT_OUTOFCONTEXT);
    }
};
[[maybe_unused]] testing::Environment *const kWatching = testing::AddGlobalTestEnvironment(new Watching);

// The form's client area object and the child id of each element, the reading first (id 1).
struct Children {
    qelt::test::Held<IAccessible> client;
    LONG count = 0;
};

Children ChildrenOf(const TForm &form)
{
    Children children;
    HWND window = WindowOf(form);
    if (window == nullptr)
        return children;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), qelt::test::kIAccessible,
                                          reinterpret_cast<void **>(children.client.Out()))))
        return children;
    if (children.client)
        children.client->get_accChildCount(&children.count);
    return children;
}

std::string NameOf(IAccessible *object, LONG child)
{
    BSTR text = nullptr;
    std::string name;
    if (object->get_accName(ChildId(child), &text) == S_OK)
        name = qelt::test::Narrow(text);
    SysFreeString(text);
    return name;
}

// The element of the form's object that is this control: a window's object for a button, else the
// drawn element where the control is drawn.
LONG ChildIdOf(const Children &children, const TControl &control)
{
    const WidgetHandle &handle = control.Widget();
    for (LONG id = 2; children.client && id <= children.count; ++id) {
        VARIANT child = ChildId(id), got;
        VariantInit(&got);
        if (handle.hwnd != nullptr) {
            IDispatch *dispatch = nullptr;
            if (children.client->get_accChild(child, &dispatch) == S_OK && dispatch != nullptr) {
                HWND hwnd = nullptr;
                qelt::test::Held<IAccessible> object;
                if (SUCCEEDED(dispatch->QueryInterface(qelt::test::kIAccessible, reinterpret_cast<void **>(object.Out()))))
                    WindowFromAccessibleObject(object.get(), &hwnd);
                dispatch->Release();
                if (hwnd == handle.hwnd)
                    return id;
            }
            continue;
        }
        LONG left = 0, top = 0, width = 0, height = 0;
        if (children.client->accLocation(&left, &top, &width, &height, child) != S_OK)
            continue;
        RECT rect = handle.DeviceRect();
        int x, y;
        const WidgetHandle *host = handle.Host(x, y);
        if (host == nullptr)
            continue;
        MapWindowPoints(host->hwnd, nullptr, reinterpret_cast<POINT *>(&rect), 2);
        VARIANT role;
        VariantInit(&role);
        children.client->get_accRole(child, &role);
        const LONG expected = handle.what == vcl::detail::TWidgetKind::Image ? ROLE_SYSTEM_GRAPHIC : ROLE_SYSTEM_STATICTEXT;
        if (left == rect.left && top == rect.top && width == rect.right - rect.left &&
            height == rect.bottom - rect.top && role.vt == VT_I4 && role.lVal == expected)
            return id;
    }
    return 0;
}

} // namespace

Held HeldBy(const TControl &control)
{
    Held held;
    if (const auto *form = dynamic_cast<const TForm *>(&control)) {
        HWND window = WindowOf(*form);
        if (window == nullptr)
            return held;
        char text[256] = {};
        GetWindowTextA(window, text, sizeof text);
        held.text = text;
        RECT outer, client;
        GetWindowRect(window, &outer);
        GetClientRect(window, &client);
        held.bounds = {outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top};
        held.window = {outer.left, outer.top, client.right, client.bottom};
        MINMAXINFO limits{};
        SendMessageA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        held.minimumClient = {0, 0, limits.ptMinTrackSize.x - (outer.right - outer.left - client.right),
                              limits.ptMinTrackSize.y - (outer.bottom - outer.top - client.bottom)};
        held.shown = IsWindowVisible(window) != FALSE;
        held.enabled = IsWindowEnabled(window) != FALSE;
        held.minimized = IsIconic(window) != FALSE;
        if (Children children = ChildrenOf(*form); children.client)
            held.reading = NameOf(children.client.get(), 1);
        return held;
    }
    const WidgetHandle &handle = control.Widget();
    held.text = handle.text;
    held.bounds = {handle.left, handle.top, handle.width, handle.height};
    held.shown = handle.hwnd != nullptr ? (GetWindowLongA(handle.hwnd, GWL_STYLE) & WS_VISIBLE) != 0 : handle.visible;
    held.enabled = handle.hwnd != nullptr ? IsWindowEnabled(handle.hwnd) != FALSE : handle.enabled;
    if (const TForm *form = FormOf(control)) {
        const Children children = ChildrenOf(*form);
        const LONG id = ChildIdOf(children, control);
        held.accessibleHidden = id == 0;
        if (id != 0) {
            const qelt::test::Element element = qelt::test::Read(children.client.get(), id);
            held.accessibleName = element.name;
            held.accessibleDescription = element.description;
        }
    }
    return held;
}

int ReadingAnnouncements(const TForm &form)
{
    ProcessMessages();
    return ReadingNames()[WindowOf(form)];
}

std::pair<int, int> TextNeeds(const TLabel &label)
{
    const WidgetHandle &handle = label.Widget();
    HDC dc = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, handle.font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    RECT box{0, 0, 0, 0};
    int height = metrics.tmHeight;
    if (!handle.text.empty()) {
        DrawTextA(dc, handle.text.c_str(), handle.text.Length(), &box, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
        height = std::max<int>(height, box.bottom);
    }
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    return {handle.ToLogicalCeil(box.right), handle.ToLogicalCeil(height)};
}

std::vector<const TControl *> ToldOf(const TForm &form, const std::vector<const TControl *> &controls)
{
    const Children children = ChildrenOf(form);
    std::vector<std::pair<LONG, const TControl *>> found;
    for (const TControl *control : controls)
        if (const LONG id = ChildIdOf(children, *control); id != 0)
            found.emplace_back(id, control);
    std::sort(found.begin(), found.end());
    std::vector<const TControl *> told;
    for (const auto &[id, control] : found)
        told.push_back(control);
    return told;
}

int Effects(const TForm &form)
{
    HWND window = WindowOf(form);
    if (window == nullptr)
        return -1;
    // Something to draw again is what a drawn control's change leaves.
    if (GetUpdateRect(window, nullptr, FALSE)) {
        ++Changes()[window];
        ValidateRect(window, nullptr);
    }
    ProcessMessages();
    return Changes()[window];
}

void CloseByUser(TForm &form)
{
    // What the close box and Alt+F4 send.
    SendMessageA(WindowOf(form), WM_CLOSE, 0, 0);
}

void Maximize(TForm &form)
{
    ShowWindow(WindowOf(form), SW_MAXIMIZE);
    ProcessMessages();
    EXPECT_TRUE(IsZoomed(WindowOf(form)));
}

void Minimize(TForm &form)
{
    ShowWindow(WindowOf(form), SW_MINIMIZE);
    ProcessMessages();
    EXPECT_TRUE(IsIconic(WindowOf(form)));
}

void Restore(TForm &form)
{
    HWND window = WindowOf(form);
    // A window system that restores it to bounds of its own: the layer puts it back at the form's.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window, &placement);
    placement.rcNormalPosition = RECT{100, 100, 400, 300};
    placement.showCmd = IsIconic(window) ? SW_SHOWMINIMIZED : SW_SHOWMAXIMIZED;
    SetWindowPlacement(window, &placement);
    ProcessMessages();
    ShowWindow(window, SW_RESTORE);
    ProcessMessages();
    EXPECT_FALSE(IsZoomed(window) || IsIconic(window));
}

void UserResizes(TForm &form, int width, int height)
{
    // As the sizing border's drag makes it, through WM_WINDOWPOSCHANGING.
    SetWindowPos(WindowOf(form), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ProcessMessages();
}

// Wine takes its screens from the X server it meets first: each run of a case has a server laid out
// for it (tests/wine/vcl/on-screen.sh), and this checks that the screens are the case's.
void SetScreens(const std::vector<Area> &workAreas)
{
    if (workAreas.empty())
        return;
    std::vector<Area> found;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            GetMonitorInfoA(monitor, &info);
            const RECT &w = info.rcWork;
            auto *areas = reinterpret_cast<std::vector<Area> *>(data);
            const Area area{w.left, w.top, w.right - w.left, w.bottom - w.top};
            if ((info.dwFlags & MONITORINFOF_PRIMARY) != 0)
                areas->insert(areas->begin(), area);
            else
                areas->push_back(area);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    ASSERT_EQ(found, workAreas) << "run each case on the screens it names (ctest -R windows.vcl.fit)";
}

void EndLoop()
{
    PostQuitMessage(1);
}

} // namespace parity
