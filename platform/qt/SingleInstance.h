// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One program per user and working directory. The first start holds a lock file and listens on
// a local socket beside it, in the user's runtime directory ($XDG_RUNTIME_DIR, else a private
// folder of the user's). A later start finds the lock held, asks the running program over the
// socket to show itself and ends, before it has touched any file of the program. A lock left
// by a program that was killed is taken over.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,      // this start runs: the lock is held, other starts hand over to it
        HandedOver, // another program runs here and has been asked to show itself
        NoAnswer,   // another program holds the lock but did not take the request in time
        Alone,      // no lock could be made (no runtime folder): this start runs unguarded
    };

    // key: what makes two starts the same program (the working directory).
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override; // the lock goes with the object

    // Takes the lock, or hands over to its holder. A holder that is starting (not listening
    // yet) or ending (lock not released yet) is waited for up to waitMs.
    Role Claim(int waitMs = 10000);

    // The program is ending: later starts wait for the lock (and then run) instead of handing
    // over to a program that goes.
    void StopAnswering();

    // First: another start asked this program to show itself. Runs under the dispatch guard.
    std::function<void()> OnActivate;

    QString LockPath() const { return lockPath_; }

private:
    bool Listen();
    bool HandOver();

    QString lockPath_;
    QString serverName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};
