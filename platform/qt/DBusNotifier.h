// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's notifications on Linux: the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. A notification carries its icon as
// pixels (the "image-data" hint), replaces the program's previous one through its id, and
// has one action, "default" (a click on the notification), which reaches OnActivated. A
// service that is missing is said once, on stderr, when the notifier is made; calls that fail
// later (the service went away) are dropped quietly.
#include "platform/core/DesktopNotifier.h"

#include <QObject>
#include <QString>
#include <cstdint>

class DBusNotifier : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    DBusNotifier();
    ~DBusNotifier() override;

    void Show(const std::string& summary, const std::string& body, const IconImage* icon) override;
    bool Available() const override { return available_; }

    // The id the service gave the notification shown last, while it is shown (0: none).
    std::uint32_t CurrentId() const { return id_; }

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    bool available_ = false;
    bool connected_ = false;
    std::uint32_t id_ = 0;
};
