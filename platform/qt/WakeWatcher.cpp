// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/WakeWatcher.h"

#include "platform/qt/Application.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {
const QString NetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString NetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr unsigned ConnectedGlobal = 70; // NM_STATE_CONNECTED_GLOBAL: the internet is reachable
} // namespace

WakeWatcher::WakeWatcher(QObject* parent, int settleMilliseconds) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (OnWake)
            Dispatch(OnWake);
    });

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    watchesSleep_ = bus.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(PrepareForSleep(bool)));

    // NetworkManager's own signal, without Qt's network-information plugin (and QtNetwork).
    QDBusConnectionInterface* names = bus.interface();
    if (!names || !names->isServiceRegistered(NetworkManager))
        return;
    watchesNetwork_ = bus.connect(
        NetworkManager, NetworkManagerPath, Properties, QStringLiteral("PropertiesChanged"), this,
        SLOT(NetworkPropertiesChanged(QString, QVariantMap, QStringList)));
    if (watchesNetwork_) {
        QDBusMessage get = QDBusMessage::createMethodCall(NetworkManager, NetworkManagerPath,
                                                          Properties, QStringLiteral("Get"));
        get << NetworkManager << QStringLiteral("State");
        bus.callWithCallback(get, this, SLOT(NetworkStateRead(QDBusVariant)));
    }
}

void WakeWatcher::PrepareForSleep(bool starting) {
    if (!starting)
        Event();
}

void WakeWatcher::NetworkPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList&) {
    const auto state = changed.constFind(QStringLiteral("State"));
    if (interface != NetworkManager || state == changed.constEnd())
        return;
    const bool wasOnline = networkState_ == ConnectedGlobal;
    networkState_ = state->toUInt();
    if (!wasOnline && networkState_ == ConnectedGlobal)
        Event();
}

// The state at start: the one to compare with, no event.
void WakeWatcher::NetworkStateRead(const QDBusVariant& state) {
    if (networkState_ == 0)
        networkState_ = state.variant().toUInt();
}

void WakeWatcher::Event() {
    settle_.start();
}
