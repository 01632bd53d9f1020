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

    std::function<void()> OnTimer; // run under the dispatch guard

private:
    void Rearm();
    QTimer* timer_;
    std::uint32_t interval_;
    bool enabled_ = true;
};
