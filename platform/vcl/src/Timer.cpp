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

void TTimer::SetEnabled(bool value)
{
    if (value == enabled_)
        return;
    enabled_ = value;
    Update(true);
}

void TTimer::SetInterval(unsigned value)
{
    // QTimer::setInterval restarts the count even for the value it has.
    if (value == interval_)
        return;
    interval_ = value;
    Update(true);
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

bool TTimer::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    if (name == "Enabled")
        Enabled = value.AsBoolean();
    else if (name == "Interval")
        Interval = static_cast<unsigned>(value.AsInteger(0, 0x7FFFFFFF));
    else if (name == "OnTimer")
        OnTimer = value.AsNotifyEvent();
    else
        return TComponent::ReadProperty(name, value);
    return true;
}

} // namespace vcl
