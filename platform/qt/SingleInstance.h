// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One program per user and working folder. The first start holds a lock on the file
// "Kuvertix.lock" in the working folder (beside the accounts file, whatever the environment
// says) and listens on a local socket whose name comes from the user and the folder. A later
// start finds the lock held, asks the running program over the socket to show itself, and
// counts the hand-over only when that program answers that its window is shown. A program
// that ends meanwhile lets the later start take the lock and run; one that does not answer in
// time leaves the later start with NoAnswer. The lock goes with the process (also when it is
// killed), so there is no stale lock to take over.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,      // this start runs: the lock is held, other starts hand over to it
        HandedOver, // another program runs here and has shown itself
        NoAnswer,   // another program holds the lock but did not answer in time
        Alone,      // no lock could be made (a folder without the file that can't hold it)
    };

    // folder: the working folder; the lock file lies in it.
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override; // the lock goes with the object

    // Takes the lock, or hands over to its holder. A holder that is starting (not listening
    // yet) or ending (lock not released yet) is waited for up to waitMs in all.
    Role Claim(int waitMs = 10000);

    // The program is ending: later starts wait for the lock (and then run) instead of handing
    // over to a program that goes. Requests not yet answered are dropped, so their starts wait
    // too.
    void StopAnswering();

    // First: another start asks this program to show itself; runs under the dispatch guard.
    // Returns whether the window is shown now; if not, the program calls Shown() once it is.
    std::function<bool()> OnActivate;
    void Shown();

    QString LockPath() const { return lockPath_; }

private:
    struct Peer;
    enum class Answer { Shown, Gone, Silent };
    bool Listen();
    Answer HandOver(int waitMs);
    void Accept();
    void Read(Peer* peer);
    void Drop(Peer* peer);

    QString lockPath_;
    std::string socketName_; // abstract: no file, gone with its process
    int lockFd_ = -1;
    int listenFd_ = -1;
    QSocketNotifier* listener_ = nullptr;
    std::vector<std::unique_ptr<Peer>> peers_;
};
