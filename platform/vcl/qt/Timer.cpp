// The Qt backend's timers: a QTimer each.
#include "Internal.h"

#include <QTimer>

#include <algorithm>

namespace vcl::backend {

detail::TimerHandle *CreateTimer(TTimer &timer)
{
    auto *handle = new detail::TimerHandle{new QTimer, &timer};
    QObject::connect(handle->timer, &QTimer::timeout, [handle] {
        // The tick that ends a count started on purpose comes exactly one interval later; the
        // ticks that repeat after it may move by up to 5 %, so that an idle machine wakes once
        // for them and other programs' timers. Switched before the handler, which may start a
        // count of its own.
        QTimer *qtimer = handle->timer;
        if (qtimer->timerType() == Qt::PreciseTimer) {
            qtimer->setTimerType(Qt::CoarseTimer);
            qtimer->start();
        }
        detail::TimerFired(*handle->owner);
    });
    return handle;
}

void DestroyTimer(detail::TimerHandle *handle)
{
    if (handle == nullptr)
        return;
    delete handle->timer;
    delete handle;
}

void StartTimer(detail::TimerHandle &handle, unsigned milliseconds)
{
    handle.timer->setTimerType(Qt::PreciseTimer);
    handle.timer->start(static_cast<int>(std::min<unsigned>(milliseconds, 0x7FFFFFFF)));
}

void StopTimer(detail::TimerHandle &handle)
{
    handle.timer->stop();
}

int RemainingTime(const detail::TimerHandle &handle)
{
    return handle.timer->remainingTime();
}

} // namespace vcl::backend
