// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Check timer. Writing a different interval restarts the countdown from that moment, writing
// the same value leaves the countdown running, 0 stops the timer.
#include <QObject>
#include <cstdint>
#include <functional>

class QTimer;

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr, std::uint32_t interval = 1000);
    std::uint32_t Interval() const;
    void SetInterval(std::uint32_t milliseconds);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    // Milliseconds until the next tick, -1 when stopped (tests).
    int RemainingTime() const;

    // Run under the dispatch guard, from the event loop. A handler that runs a nested loop
    // (a message box) does not hold up later ticks: they are handled inside that loop.
    std::function<void()> OnTimer;

private:
    void Rearm();
    void ArmPiece();
    void Elapsed();
    QTimer* timer_;
    std::uint32_t interval_;
    bool enabled_ = true;
    std::uint32_t left_ = 0;  // of a countdown longer than one QTimer period
    std::uint32_t piece_ = 0; // what the QTimer is armed with
    std::uint64_t armed_ = 0; // bumped at each restart: a tick queued before it is dropped
    bool tickQueued_ = false;
};
