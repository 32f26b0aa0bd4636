#include "Internal.h"

#include <QTimer>

namespace vcl {

TTimer::TTimer(TComponent *AOwner) : TComponent(AOwner), timer_(new detail::TimerHandle{new QTimer})
{
    QObject::connect(timer_->timer, &QTimer::timeout, [this] {
        // The tick that ends a count started on purpose comes exactly one interval later; the
        // ticks that repeat after it may move by up to 5 %, so that an idle machine wakes once
        // for them and other programs' timers. Switched before the handler, which may start a
        // count of its own.
        QTimer *timer = timer_->timer;
        if (timer->timerType() == Qt::PreciseTimer) {
            timer->setTimerType(Qt::CoarseTimer);
            timer->start();
        }
        detail::Guard([this] {
            if (OnTimer)
                OnTimer(this);
        });
    });
    Update(true);
}

TTimer::~TTimer()
{
    delete timer_->timer;
}

void TTimer::Update(bool restart)
{
    QTimer *timer = timer_->timer;
    // Interval 0 means stopped; a QTimer of 0 would fire whenever the loop is idle.
    if (!enabled_ || interval_ == 0) {
        timer->stop();
        return;
    }
    const int interval = static_cast<int>(std::min<unsigned>(interval_, 0x7FFFFFFF));
    if (restart || !timer->isActive()) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->start(interval);
    }
}

int TTimer::RemainingTime() const
{
    return timer_->timer->remainingTime();
}

} // namespace vcl
