// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Says when a check is worth making at once: the machine has resumed from sleep
// (WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC, sent to every top-level window) or the
// network has become reachable again (the IP helper's interface-change notice, after which an
// operational interface other than loopback has an address while before none had). It only
// listens: no polling, and no timer runs while nothing happens.
#include "platform/win/Toolkit.h"

#include <functional>

class WakeWatcher : public ToolkitComponent {
public:
    // settleMilliseconds: the wait after an event before OnWake, so that the network is up;
    // each further event meanwhile starts the wait afresh, and the burst gives one OnWake.
    explicit WakeWatcher(ToolkitComponent* owner = nullptr, int settleMilliseconds = 5000);
    ~WakeWatcher() override;

    // Called under the dispatch guard, from the message loop.
    std::function<void()> OnWake;

    bool WatchesSleep() const { return window_ != nullptr; }
    bool WatchesNetwork() const { return watchesNetwork_; }
    bool Settling() const { return settling_; }

    // Tests only: the network's state as the watcher judges it (instead of the interfaces),
    // and a notice as the IP helper posts it.
    static void SetOnlineProbeForTests(std::function<bool()> probe);
    void NetworkNoticeForTests();
    ToolkitWindow* WindowForTests() const { return window_; }

private:
    friend struct WakeWindow;
    void NetworkChanged();
    void Event();
    void Settled();
    ToolkitWindow* window_ = nullptr;
    void* notice_ = nullptr; // the interface-change registration
    int settle_;
    bool watchesNetwork_ = false;
    bool settling_ = false;
    bool online_ = false;
};
