// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Says when a check is worth making at once: the machine has resumed from sleep (logind's
// PrepareForSleep(false) on the system bus) or the network has become reachable again
// (QNetworkInformation over NetworkManager). It only listens to bus signals: no polling, and
// no timer runs while nothing happens. Without a system bus, logind or NetworkManager it stays
// silent and says nothing.
#include <QNetworkInformation>
#include <QObject>
#include <QTimer>
#include <functional>

class WakeWatcher : public QObject {
    Q_OBJECT
public:
    // settleMilliseconds: the wait after an event before OnWake, so that the network is up;
    // each further event meanwhile starts the wait afresh, and the burst gives one OnWake.
    explicit WakeWatcher(QObject* parent = nullptr, int settleMilliseconds = 5000);

    // Called under the dispatch guard, from the event loop.
    std::function<void()> OnWake;

    bool WatchesSleep() const { return watchesSleep_; }
    bool WatchesNetwork() const { return watchesNetwork_; }
    bool Settling() const { return settle_.isActive(); }

private slots:
    void PrepareForSleep(bool starting);

private:
    void ReachabilityChanged(QNetworkInformation::Reachability reachability);
    void Event();

    QTimer settle_;
    QNetworkInformation::Reachability reachability_ = QNetworkInformation::Reachability::Unknown;
    bool watchesSleep_ = false;
    bool watchesNetwork_ = false;
};
