// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/TrayHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#ifdef KUVERTIX_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include <cstdlib>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString HostRegisteredSignal = QStringLiteral("StatusNotifierHostRegistered");

std::chrono::milliseconds waitTotal{60000};
std::chrono::milliseconds waitRecheck{2000};

bool OnXcb() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The X11 tray is the owner of the selection _NET_SYSTEM_TRAY_S<screen>.
bool XEmbedTrayPresent() {
#ifndef KUVERTIX_HAVE_XCB
    return false;
#else
    if (!OnXcb())
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.constData()),
        nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool present = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return present;
#endif
}

} // namespace

bool StatusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(WatcherService))
        return false;
    QDBusInterface watcher(WatcherService, WatcherPath, WatcherService, bus);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

TrayHost AvailableTrayHost() {
    if (StatusNotifierHostRegistered())
        return TrayHost::StatusNotifierItem;
    if (XEmbedTrayPresent())
        return TrayHost::XEmbed;
    return TrayHost::None;
}

std::chrono::milliseconds TrayHostWait::Duration() {
    return waitTotal;
}

void TrayHostWait::SetDuration(std::chrono::milliseconds total, std::chrono::milliseconds recheck) {
    waitTotal = total;
    waitRecheck = recheck;
}

bool TrayHostWait::Run() {
    if (AvailableTrayHost() != TrayHost::None)
        return true;
    // Nothing can ever come: no X11 tray on this platform and no session bus.
    if (!OnXcb() && !QDBusConnection::sessionBus().isConnected())
        return false;

    // Woken by the host's announcements (the watcher's name or its host signal on the bus),
    // and at a slow rate for what is not announced (the XEmbed tray's selection, a host behind
    // a watcher). Not a fast poll: on the D-Bus path each look is a round trip.
    QEventLoop loop;
    loop_ = &loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &TrayHostWait::Announced);
    QTimer recheck;
    connect(&recheck, &QTimer::timeout, this, [this] {
        if (AvailableTrayHost() != TrayHost::None)
            Announced();
    });
    QDBusServiceWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher.setConnection(bus);
        watcher.addWatchedService(WatcherService);
        watcher.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
        connect(&watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWait::Announced);
        bus.connect(WatcherService, WatcherPath, WatcherService, HostRegisteredSignal, this,
                    SLOT(Announced()));
    }
    deadline.start(waitTotal);
    recheck.start(waitRecheck);
    while (deadline.isActive()) {
        woken_ = false;
        loop.exec();
        if (!woken_) {
            quit_ = true; // the application's own quit ended the loop: stop waiting
            break;
        }
        if (AvailableTrayHost() != TrayHost::None)
            break;
    }
    loop_ = nullptr;
    if (bus.isConnected())
        bus.disconnect(WatcherService, WatcherPath, WatcherService, HostRegisteredSignal, this,
                       SLOT(Announced()));
    return AvailableTrayHost() != TrayHost::None;
}

void TrayHostWait::Announced() {
    woken_ = true;
    if (loop_)
        loop_->quit();
}

TrayHostWatch::TrayHostWatch(QObject* parent) : QObject(parent) {
    auto* recheck = new QTimer(this);
    connect(recheck, &QTimer::timeout, this, &TrayHostWatch::Look);
    // Slower than the wait's look: this one may go on for the program's whole run.
    recheck->start(waitRecheck * 5 / 2);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(WatcherService, bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::Look);
        bus.connect(WatcherService, WatcherPath, WatcherService, HostRegisteredSignal, this,
                    SLOT(Look()));
    }
}

TrayHostWatch::~TrayHostWatch() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.disconnect(WatcherService, WatcherPath, WatcherService, HostRegisteredSignal, this,
                       SLOT(Look()));
}

void TrayHostWatch::Look() {
    if (done_ || AvailableTrayHost() == TrayHost::None)
        return;
    done_ = true;
    emit Arrived();
}
