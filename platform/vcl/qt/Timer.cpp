#include "Internal.h"

#include <QTimer>

namespace vcl {

TTimer::TTimer(TComponent *AOwner) : TComponent(AOwner), timer_(new detail::TimerHandle{new QTimer})
{
    // A coarse timer drifts by some 5 %: far too much for a count that restarts on purpose.
    timer_->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_->timer, &QTimer::timeout, [this] {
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
    if (restart || !timer->isActive())
        timer->start(interval);
}

int TTimer::RemainingTime() const
{
    return timer_->timer->remainingTime();
}

} // namespace vcl
