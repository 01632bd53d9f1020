// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One program per user and working folder. The first start holds a named mutex in the
// session's namespace, named after the folder itself (its volume and file number, so every
// path to it names the same lock, whatever the environment says), and a message-only window
// that a later start finds. A later start finds the mutex held, sends the window the
// registered message "Kuvertix.Anzeigen" and counts the hand-over only when the running
// program answers that it has shown itself; then it ends before it has touched any file of the
// program. A holder that ends meanwhile (or was killed: the mutex is abandoned) lets the new
// start take over.
#include <functional>
#include <string>

struct HWND__;

class SingleInstance {
public:
    enum class Role {
        First,      // this start runs: the lock is held, other starts hand over to it
        HandedOver, // another program runs here and has shown itself
        NoAnswer,   // another program holds the lock but did not answer in time
        Alone,      // no lock could be made: this start runs unguarded
    };

    // folder: the working folder, whose identity makes two starts the same program.
    explicit SingleInstance(const std::string& folder);
    ~SingleInstance(); // the lock goes with the object
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock, or hands over to its holder. A holder that is starting (no window yet),
    // busy or ending is waited for up to waitMs.
    Role Claim(int waitMs = 10000);

    // The program is ending: later starts wait for the lock (and then run) instead of handing
    // over to a program that goes.
    void StopAnswering();

    // First: another start asked this program to show itself. Runs under the dispatch guard,
    // before the answer goes back.
    std::function<void()> OnActivate;

    // The lock's name, "Local\Kuvertix-..." (tests, and the failure lines).
    std::string LockName() const { return lockName_; }

private:
    friend struct InstanceWindow;
    bool Listen();
    bool HandOver();
    std::string lockName_;
    std::wstring windowName_;
    void* mutex_ = nullptr;
    bool owned_ = false;
    HWND__* window_ = nullptr;
};
