// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/WaitBound.h"

#include <utility>

WaitBound::WaitBound(EventSource& events, std::function<void()> expired)
    : timer_(events.CreateTimer([this] { Elapsed(); })), expired_(std::move(expired)) {}

void WaitBound::Start(int milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    const bool early = active_ && timer_->Active() && armedFor_ <= deadline;
    deadline_ = deadline;
    active_ = true;
    if (early)
        return; // the timer comes before the deadline and is armed again for the rest
    armedFor_ = deadline;
    timer_->Start(milliseconds);
}

void WaitBound::Stop() {
    active_ = false;
    timer_->Stop();
}

void WaitBound::Elapsed() {
    if (!active_)
        return;
    const Clock::time_point now = Clock::now();
    if (now < deadline_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
        armedFor_ = now + left;
        timer_->Start(static_cast<int>(left.count()));
        return;
    }
    active_ = false;
    expired_(); // last: the handler may delete the owner
}
