// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Says when a check is worth making at once: the machine has resumed from sleep (logind's
// PrepareForSleep(false) on the system bus) or the network has become reachable again
// (NetworkManager's State turning to connected globally, read from the bus directly). It only
// listens to bus signals: no polling, and no timer runs while nothing happens. Without a system
// bus, logind or NetworkManager it stays silent and says nothing.
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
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
    void NetworkPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);
    void NetworkStateRead(const QDBusVariant& state);

private:
    void Event();

    QTimer settle_;
    unsigned networkState_ = 0; // NetworkManager's NMState; 0: not known yet
    bool watchesSleep_ = false;
    bool watchesNetwork_ = false;
};
