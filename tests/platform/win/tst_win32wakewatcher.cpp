// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 wake watcher under Wine: a resume broadcast to the top-level windows, as the
// system sends it, gives one OnWake after the settling wait (a burst gives one); the network
// coming back gives one, a change while it stays reachable none. Wine never sends the IP
// helper's interface notices, so the tests post the notice as its callback does and set the
// network's state.
#include "platform/core/Exception.h"
#include "platform/win/Application.h"
#include "platform/win/WakeWatcher.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Win32Windows.h"

#include <gtest/gtest.h>

using namespace win32test;

namespace {

constexpr int Settle = 60;

class Win32WakeWatcherTest : public ::testing::Test {
protected:
    void TearDown() override { WakeWatcher::SetOnlineProbeForTests({}); }
    // Waits long enough after the settling wait that a wake that was due has come.
    void Idle() {
        PumpUntil([] { return false; }, Settle * 5);
    }
    Application app;
    BoxRecorder boxes;
};

void Broadcast(WPARAM event) {
    // As the system sends it: to every top-level window.
    SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, event, 0, SMTO_NORMAL, 2000, nullptr);
}

TEST_F(Win32WakeWatcherTest, AResumeGivesOneWakeAfterTheSettlingWait) {
    WakeWatcher watcher(nullptr, Settle);
    ASSERT_TRUE(watcher.WatchesSleep());
    EXPECT_TRUE(watcher.WatchesNetwork()); // registered, though Wine never notifies
    int wakes = 0;
    watcher.OnWake = [&] { ++wakes; };

    Broadcast(PBT_APMSUSPEND); // going to sleep: nothing
    Idle();
    EXPECT_EQ(wakes, 0);

    const ULONGLONG start = GetTickCount64();
    Broadcast(PBT_APMRESUMEAUTOMATIC);
    Broadcast(PBT_APMRESUMESUSPEND);
    Broadcast(PBT_APMRESUMEAUTOMATIC); // a burst
    EXPECT_TRUE(watcher.Settling());
    ASSERT_TRUE(PumpUntil([&] { return wakes > 0; }, 5000));
    EXPECT_GE(GetTickCount64() - start, static_cast<ULONGLONG>(Settle) - 16); // the tick's grain
    Idle();
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(watcher.Settling());
}

TEST_F(Win32WakeWatcherTest, TheNetworkComingBackGivesOneWake) {
    bool online = false;
    WakeWatcher::SetOnlineProbeForTests([&] { return online; });
    WakeWatcher watcher(nullptr, Settle);
    int wakes = 0;
    watcher.OnWake = [&] { ++wakes; };

    watcher.NetworkNoticeForTests(); // still unreachable
    Idle();
    EXPECT_EQ(wakes, 0);

    online = true;
    watcher.NetworkNoticeForTests();
    ASSERT_TRUE(PumpUntil([&] { return wakes == 1; }, 5000));

    watcher.NetworkNoticeForTests(); // a change while reachable
    Idle();
    EXPECT_EQ(wakes, 1);

    online = false;
    watcher.NetworkNoticeForTests();
    Idle(); // the notice is read when it arrives
    online = true;
    watcher.NetworkNoticeForTests();
    ASSERT_TRUE(PumpUntil([&] { return wakes == 2; }, 5000));
}

TEST_F(Win32WakeWatcherTest, AnErrorOfTheHandlerGoesThroughTheGuard) {
    WakeWatcher watcher(nullptr, Settle);
    watcher.OnWake = [] { throw ESocketError("Fehler beim Aufwachen"); };
    Broadcast(PBT_APMRESUMEAUTOMATIC);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Errors().empty(); }, 5000));
    EXPECT_EQ(boxes.Errors().front(), "Fehler beim Aufwachen.");
}

TEST_F(Win32WakeWatcherTest, NoWakeAfterTheWatcherIsGone) {
    int wakes = 0;
    {
        WakeWatcher watcher(nullptr, Settle);
        watcher.OnWake = [&] { ++wakes; };
        Broadcast(PBT_APMRESUMEAUTOMATIC);
    }
    Idle();
    EXPECT_EQ(wakes, 0);
}

} // namespace
