// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/Timer.h"

#include "platform/qt/Application.h"

#include <QTimer>
#include <algorithm>
#include <climits>

namespace {
// QTimer takes an int; longer countdowns run as a chain of pieces.
constexpr std::uint32_t MaxPiece = 1u << 30;
} // namespace

Timer::Timer(QObject* parent, std::uint32_t interval)
    : QObject(parent), timer_(new QTimer(this)), interval_(interval) {
    // Coarse: Qt turns it into a whole-second timer from 20 s on, so the idle program wakes
    // only for its ticks.
    timer_->setTimerType(Qt::CoarseTimer);
    connect(timer_, &QTimer::timeout, this, &Timer::Elapsed);
    Rearm();
}

std::uint32_t Timer::Interval() const {
    return interval_;
}

void Timer::SetInterval(std::uint32_t milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    Rearm();
}

bool Timer::Enabled() const {
    return enabled_;
}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Rearm();
}

int Timer::RemainingTime() const {
    if (!timer_->isActive())
        return -1;
    const long long rest =
        static_cast<long long>(left_) - piece_ + std::max(0, timer_->remainingTime());
    return static_cast<int>(std::min<long long>(rest, INT_MAX));
}

void Timer::Rearm() {
    timer_->stop();
    ++armed_;
    tickQueued_ = false;
    if (!enabled_ || interval_ == 0)
        return;
    left_ = interval_;
    ArmPiece();
}

void Timer::ArmPiece() {
    piece_ = std::min(left_, MaxPiece);
    // A countdown of one piece stays a periodic QTimer: the next tick is due one interval
    // after the last one, however long its handler runs.
    timer_->setSingleShot(interval_ > MaxPiece);
    timer_->start(static_cast<int>(piece_));
}

void Timer::Elapsed() {
    if (interval_ > MaxPiece) {
        left_ -= piece_;
        if (left_ == 0)
            left_ = interval_;
        ArmPiece();
        if (left_ != interval_)
            return;
    }
    // The handler runs from a queued call, not inside the timer event: Qt does not deliver a
    // timer's event again while its handler is still running.
    if (tickQueued_)
        return;
    tickQueued_ = true;
    const std::uint64_t armed = armed_;
    QMetaObject::invokeMethod(
        this,
        [this, armed] {
            if (armed != armed_)
                return;
            tickQueued_ = false;
            const std::function<void()> handler = OnTimer; // the handler may replace OnTimer
            if (handler)
                Dispatch(handler);
        },
        Qt::QueuedConnection);
}
