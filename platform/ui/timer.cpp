/*
 * Wraps a QTimer whose interval, repetition and action are fixed at construction. Nothing fires
 * until Start, and calling Start on a running timer begins its interval again.
 */
#include "platform/ui/timer.h"

#include <QTimer>
#include <limits>

namespace vorlyn::platform::ui {

Timer::Timer(std::chrono::milliseconds interval, bool repeats, std::function<void()> action)
    : timer_(std::make_unique<QTimer>()) {
    // A negative interval becomes 0, which fires as soon as the event loop gets to it.
    const auto clamped = std::clamp<std::chrono::milliseconds::rep>(interval.count(), 0,
                                                                    std::numeric_limits<int>::max());
    timer_->setInterval(static_cast<int>(clamped));
    timer_->setSingleShot(!repeats);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), std::move(action));
}

Timer::~Timer() = default;

void Timer::Start() { timer_->start(); }

void Timer::Stop() { timer_->stop(); }

bool Timer::IsActive() const { return timer_->isActive(); }

}  // namespace vorlyn::platform::ui
