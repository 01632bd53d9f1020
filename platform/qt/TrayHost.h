// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which tray host is there for the notification area, and a bounded wait for one: at login
// the panel often starts after the program.
#include <QObject>

#include <chrono>

class QEventLoop;

enum class TrayHost { None, StatusNotifierItem, XEmbed };

// The StatusNotifierItem watcher with a registered host (asked as Qt asks when it chooses its
// path, so both agree), else the X11 tray's selection owner, else none.
TrayHost AvailableTrayHost();
bool StatusNotifierHostRegistered();

// Waits, responsive, until a host is there or the wait is over (the defaults: a minute,
// looking again every two seconds besides the watcher's own announcements on the bus); an
// application quit ends it early. Whether a host is there at its end.
class TrayHostWait : public QObject {
    Q_OBJECT
public:
    bool Run();
    // The application's quit ended the wait (not its bound).
    bool EndedByQuit() const { return quit_; }
    static void SetDuration(std::chrono::milliseconds total, std::chrono::milliseconds recheck);
    static std::chrono::milliseconds Duration();

private slots:
    void Announced();

private:
    QEventLoop* loop_ = nullptr;
    bool woken_ = false;
    bool quit_ = false;
};

// After the wait: watches, without blocking, for a host that comes later (the watcher's
// announcements on the bus, and a slow look for what is not announced). Arrived() once when
// one is there.
class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    explicit TrayHostWatch(QObject* parent = nullptr);
    ~TrayHostWatch() override;

signals:
    void Arrived();

private slots:
    void Look();

private:
    bool done_ = false;
};
