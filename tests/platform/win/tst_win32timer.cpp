// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 check timer under Wine: the interval rules, ticks never early and without drift,
// long intervals in pieces, errors through the guard, ticks inside a handler's nested loop.
#include "platform/core/Exception.h"
#include "platform/win/Application.h"
#include "platform/win/Timer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Win32Windows.h"

#include <gtest/gtest.h>

#include <vector>

using namespace win32test;

namespace {

class Win32TimerTest : public ::testing::Test {
protected:
    void TearDown() override { Timer::SetLongestPieceForTests(USER_TIMER_MAXIMUM); }
    Application app;
    BoxRecorder boxes;
};

double Milliseconds() {
    LARGE_INTEGER f, now;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

TEST_F(Win32TimerTest, TheIntervalRules) {
    Timer timer(nullptr, 10000);
    EXPECT_EQ(timer.Interval(), 10000u);
    ASSERT_TRUE(PumpUntil([&] { return timer.RemainingTime() < 9800; }, 5000));
    const int before = timer.RemainingTime();

    timer.SetInterval(10000); // same value: the countdown runs on
    EXPECT_LE(timer.RemainingTime(), before);

    timer.SetInterval(20000); // different: starts afresh from now
    EXPECT_GT(timer.RemainingTime(), 19000);
    EXPECT_EQ(timer.Interval(), 20000u);

    timer.SetInterval(0); // stops
    EXPECT_EQ(timer.RemainingTime(), -1);
    timer.SetInterval(10000);
    EXPECT_GT(timer.RemainingTime(), 9000);

    timer.SetEnabled(false);
    EXPECT_EQ(timer.RemainingTime(), -1);
    timer.SetEnabled(true);
    EXPECT_GT(timer.RemainingTime(), 9000);

    Timer longest(nullptr, 0xFFFFFFFFu); // beyond one SetTimer period
    EXPECT_GT(longest.RemainingTime(), 2000000000);
}

TEST_F(Win32TimerTest, TicksComeNeverEarlyAndDoNotDrift) {
    constexpr int Interval = 40, Ticks = 25;
    std::vector<double> at;
    const double start = Milliseconds();
    Timer timer(nullptr, Interval);
    timer.OnTimer = [&] {
        at.push_back(Milliseconds());
        Sleep(15); // the handler's time must not push the following ticks back
    };
    ASSERT_TRUE(PumpUntil([&] { return at.size() >= Ticks; }, 20000));
    timer.SetInterval(0);
    for (int k = 0; k < Ticks; ++k) {
        const double due = start + (k + 1) * Interval;
        EXPECT_GE(at[k], due - 0.5) << "tick " << k << " early"; // the counters' rounding
    }
    // A timer re-armed after each handler would be some 15 ms × 25 late by now.
    EXPECT_LT(at[Ticks - 1] - (start + Ticks * Interval), 150.0);
}

TEST_F(Win32TimerTest, ALongIntervalIsWaitedForInPieces) {
    Timer::SetLongestPieceForTests(50);
    int ticks = 0;
    const double start = Milliseconds();
    double first = 0;
    Timer timer(nullptr, 400);
    timer.OnTimer = [&] {
        if (++ticks == 1)
            first = Milliseconds();
    };
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }, 5000));
    EXPECT_GE(first - start, 399.5); // not at the end of the first piece
    EXPECT_EQ(ticks, 1);
}

TEST_F(Win32TimerTest, AnErrorGoesThroughTheGuardAndTickingGoesOn) {
    Timer timer(nullptr, 20);
    int ticks = 0;
    timer.OnTimer = [&] {
        ++ticks;
        throw ESocketError("Fehler im Zeitgeber");
    };
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }, 5000));
    ASSERT_FALSE(boxes.Errors().empty());
    EXPECT_EQ(boxes.Errors().front(), "Fehler im Zeitgeber.");
}

TEST_F(Win32TimerTest, TicksGoOnInsideAHandlersNestedLoop) {
    Timer timer(nullptr, 20);
    int depth = 0, maxDepth = 0;
    timer.OnTimer = [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (depth == 1)
            PumpUntil([&] { return maxDepth >= 2; }, 3000); // as a box's loop does
        --depth;
    };
    ASSERT_TRUE(PumpUntil([&] { return maxDepth >= 2 && depth == 0; }, 5000));
}

TEST_F(Win32TimerTest, AHandlerMayEndItsOwnTimer) {
    auto* timer = new Timer(nullptr, 20);
    bool ended = false;
    timer->OnTimer = [&] {
        delete timer;
        ended = true;
    };
    ASSERT_TRUE(PumpUntil([&] { return ended; }, 5000));
    PumpUntil([] { return false; }, 100); // no tick of the gone timer
}

} // namespace
