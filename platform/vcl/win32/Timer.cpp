// The Win32 backend's timers: SetTimer on one message-only window.
#include "Internal.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace vcl {
namespace detail {

struct TimerHandle {
    UINT_PTR id = 0;
    bool active = false;
    UINT interval = 0;
    // When the running count began: at the last start or the last tick.
    std::chrono::steady_clock::time_point since;
    TTimer *owner = nullptr;
};

namespace {

const char kTimerClass[] = "QeltTimer";

// Never destroyed: a timer may outlive static destruction.
std::map<UINT_PTR, TimerHandle *> &Timers()
{
    static auto *timers = new std::map<UINT_PTR, TimerHandle *>;
    return *timers;
}

LRESULT CALLBACK TimerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_TIMER)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    auto found = Timers().find(static_cast<UINT_PTR>(wParam));
    if (found != Timers().end()) {
        TimerHandle *timer = found->second;
        timer->since = std::chrono::steady_clock::now();
        // The handler may destroy the timer: nothing of it is touched after this call.
        TimerFired(*timer->owner);
    }
    return 0;
}

// One message-only window receives every timer's ticks.
HWND TimerWindow()
{
    static HWND window = [] {
        EnsureInitialized();
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = TimerProc;
        windowClass.hInstance = Instance();
        windowClass.lpszClassName = kTimerClass;
        RegisterClassExA(&windowClass);
        return CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(), nullptr);
    }();
    return window;
}

} // namespace
} // namespace detail

namespace backend {

detail::TimerHandle *CreateTimer(TTimer &timer)
{
    static UINT_PTR nextId = 1;
    auto *handle = new detail::TimerHandle;
    handle->id = nextId++;
    handle->owner = &timer;
    detail::Timers()[handle->id] = handle;
    return handle;
}

void DestroyTimer(detail::TimerHandle *handle)
{
    if (handle == nullptr)
        return;
    if (handle->active)
        KillTimer(detail::TimerWindow(), handle->id);
    detail::Timers().erase(handle->id);
    delete handle;
}

void StartTimer(detail::TimerHandle &timer, unsigned milliseconds)
{
    // SetTimer on an id that runs replaces it: the count starts again from now.
    timer.interval = std::clamp<UINT>(milliseconds, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    // Without its window SetTimer would make a thread timer under another id, whose ticks reach no one.
    HWND window = detail::TimerWindow();
    timer.active = window != nullptr && SetTimer(window, timer.id, timer.interval, nullptr) != 0;
    timer.since = std::chrono::steady_clock::now();
}

void StopTimer(detail::TimerHandle &timer)
{
    if (timer.active)
        KillTimer(detail::TimerWindow(), timer.id);
    timer.active = false;
}

int RemainingTime(const detail::TimerHandle &timer)
{
    if (!timer.active)
        return -1;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timer.since);
    return static_cast<int>(std::max<long long>(0, static_cast<long long>(timer.interval) - elapsed.count()));
}

} // namespace backend
} // namespace vcl
