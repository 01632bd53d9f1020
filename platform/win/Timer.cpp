// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "platform/win/Timer.h"

#include "platform/win/Application.h"
#include "platform/win/Clock.h"

#include <algorithm>
#include <climits>

namespace {

constexpr wchar_t ClassName[] = L"KuvertixTimer";
constexpr UINT_PTR TimerId = 1;

std::uint32_t longestPiece = USER_TIMER_MAXIMUM;

} // namespace

struct TimerWindow {
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_TIMER && wParam == TimerId) {
            if (auto* timer = reinterpret_cast<Timer*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
                timer->Elapsed();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

Timer::Timer(ToolkitComponent* owner, std::uint32_t interval)
    : ToolkitComponent(owner), interval_(interval) {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &TimerWindow::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = ClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
    window_ = CreateWindowExW(0, ClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_)
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    Rearm();
}

Timer::~Timer() {
    if (window_) {
        KillTimer(window_, TimerId);
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void Timer::SetLongestPieceForTests(std::uint32_t milliseconds) {
    longestPiece = std::clamp<std::uint32_t>(milliseconds, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
}

void Timer::SetInterval(std::uint32_t milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    Rearm();
}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Rearm();
}

int Timer::RemainingTime() const {
    if (!running_)
        return -1;
    const std::uint64_t now = NowMicroseconds();
    const std::uint64_t rest = due_ > now ? (due_ - now + 999) / 1000 : 0;
    return static_cast<int>(std::min<std::uint64_t>(rest, INT_MAX));
}

void Timer::Rearm() {
    running_ = false;
    if (window_)
        KillTimer(window_, TimerId);
    if (!enabled_ || interval_ == 0 || !window_)
        return;
    running_ = true;
    due_ = NowMicroseconds() + std::uint64_t{interval_} * 1000;
    ArmRest();
}

// SetTimer for what is left until the tick is due, in whole milliseconds rounded up; a wait
// longer than one period is armed again when its piece ends.
void Timer::ArmRest() {
    const std::uint64_t now = NowMicroseconds();
    const std::uint64_t rest = due_ > now ? (due_ - now + 999) / 1000 : 0;
    const auto piece = static_cast<UINT>(std::clamp<std::uint64_t>(rest, 1, longestPiece));
    SetTimer(window_, TimerId, piece, nullptr);
}

void Timer::Elapsed() {
    if (!running_) {
        KillTimer(window_, TimerId);
        return;
    }
    const std::uint64_t now = NowMicroseconds();
    if (now < due_) {
        ArmRest(); // a piece of a long wait ended, or the system's tick came early
        return;
    }
    // The next tick is due one interval after this one was; after a long stall (sleep, a
    // handler that kept the loop) the ticks missed meanwhile are one tick, not a burst.
    const std::uint64_t interval = std::uint64_t{interval_} * 1000;
    due_ += interval;
    if (due_ <= now)
        due_ = now + interval;
    ArmRest();
    const std::function<void()> handler = OnTimer; // the handler may replace OnTimer
    if (handler)
        Dispatch(handler);
}
