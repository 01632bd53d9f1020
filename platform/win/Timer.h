// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Check timer over SetTimer on a message-only window. Writing a different interval restarts
// the countdown from that moment, writing the same value leaves the countdown running, 0 stops
// the timer. Each tick is due one interval after the one before (the handler's time does not
// add up); none comes early, none later than the system's timer granularity. Intervals longer
// than one SetTimer period (USER_TIMER_MAXIMUM) are waited for in pieces.
#include "platform/win/Toolkit.h"

#include <cstdint>
#include <functional>

class Timer : public ToolkitComponent {
public:
    explicit Timer(ToolkitComponent* owner = nullptr, std::uint32_t interval = 1000);
    ~Timer() override;
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Milliseconds until the next tick, -1 when stopped (tests).
    int RemainingTime() const;

    // Run under the dispatch guard, from the message loop. A handler that runs a nested loop
    // (a message box) does not hold up later ticks: they are handled inside that loop.
    std::function<void()> OnTimer;

    // Tests only: the longest wait given to SetTimer at once (USER_TIMER_MAXIMUM otherwise).
    static void SetLongestPieceForTests(std::uint32_t milliseconds);

private:
    friend struct TimerWindow;
    void Rearm();
    void ArmRest();
    void Elapsed();
    HWND__* window_ = nullptr;
    std::uint32_t interval_;
    bool enabled_ = true;
    bool running_ = false;
    std::uint64_t due_ = 0; // microseconds of the performance counter
};
