// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A one-shot bound that never ends early and always runs from its last Start: started at
// 300 ms and started again 200 ms later with 300 ms, it ends no sooner than 500 ms after the
// first start. A restart that lies later than the armed timer only moves the deadline on (the
// timer, when it comes early, is armed for what is left), so a quick exchange does not
// re-register a timer for every wait.
#include "platform/core/Network.h"

#include <chrono>
#include <functional>
#include <memory>

class WaitBound {
public:
    WaitBound(EventSource& events, std::function<void()> expired);
    void Start(int milliseconds);
    void Stop();
    bool Active() const { return active_; }

private:
    using Clock = std::chrono::steady_clock;
    void Elapsed();
    std::unique_ptr<OneShotTimer> timer_;
    Clock::time_point deadline_{};
    Clock::time_point armedFor_{}; // when the timer itself comes
    bool active_ = false;
    std::function<void()> expired_;
};
