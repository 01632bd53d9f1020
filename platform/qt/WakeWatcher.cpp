// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/WakeWatcher.h"

#include "platform/qt/Application.h"

#include <QDBusConnection>

WakeWatcher::WakeWatcher(QObject* parent, int settleMilliseconds) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (OnWake)
            Dispatch(OnWake);
    });

    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        watchesSleep_ = bus.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(PrepareForSleep(bool)));

    // Only NetworkManager's backend: it reports through the bus. Without it, no network events.
    if (bus.isConnected() && QNetworkInformation::loadBackendByName(u"networkmanager")) {
        QNetworkInformation* info = QNetworkInformation::instance();
        if (info && info->supports(QNetworkInformation::Feature::Reachability)) {
            reachability_ = info->reachability();
            connect(info, &QNetworkInformation::reachabilityChanged, this,
                    &WakeWatcher::ReachabilityChanged);
            watchesNetwork_ = true;
        }
    }
}

void WakeWatcher::PrepareForSleep(bool starting) {
    if (!starting)
        Event();
}

void WakeWatcher::ReachabilityChanged(QNetworkInformation::Reachability reachability) {
    const bool cameBack = reachability == QNetworkInformation::Reachability::Online &&
                          reachability_ != QNetworkInformation::Reachability::Online;
    reachability_ = reachability;
    if (cameBack)
        Event();
}

void WakeWatcher::Event() {
    settle_.start();
}
