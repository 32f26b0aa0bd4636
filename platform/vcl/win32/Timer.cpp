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
    std::function<void()> fire;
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
        timer->fire();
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

TTimer::TTimer(TComponent *AOwner) : TComponent(AOwner), timer_(new detail::TimerHandle)
{
    static UINT_PTR nextId = 1;
    timer_->id = nextId++;
    timer_->fire = [this] {
        detail::Guard([this] {
            if (OnTimer)
                OnTimer(this);
        });
    };
    detail::Timers()[timer_->id] = timer_.get();
    Update(true);
}

TTimer::~TTimer()
{
    if (timer_->active)
        KillTimer(detail::TimerWindow(), timer_->id);
    detail::Timers().erase(timer_->id);
}

void TTimer::Update(bool restart)
{
    detail::TimerHandle &timer = *timer_;
    if (!enabled_ || interval_ == 0) {
        if (timer.active)
            KillTimer(detail::TimerWindow(), timer.id);
        timer.active = false;
        return;
    }
    if (!restart && timer.active)
        return;
    // SetTimer on an id that runs replaces it: the count starts again from now.
    timer.interval = std::clamp<UINT>(interval_, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    // Without its window SetTimer would make a thread timer under another id, whose ticks reach no one.
    HWND window = detail::TimerWindow();
    timer.active = window != nullptr && SetTimer(window, timer.id, timer.interval, nullptr) != 0;
    timer.since = std::chrono::steady_clock::now();
}

int TTimer::RemainingTime() const
{
    if (!timer_->active)
        return -1;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               timer_->since);
    return static_cast<int>(std::max<long long>(0, static_cast<long long>(timer_->interval) - elapsed.count()));
}

} // namespace vcl
