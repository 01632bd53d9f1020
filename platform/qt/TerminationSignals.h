// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns SIGTERM, SIGHUP and SIGINT into a call on the GUI thread: the handler only writes the
// signal number into a socket pair; a socket notifier reads it in the event loop.
#include <QObject>
#include <functional>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process. onSignal runs under the dispatch guard.
    explicit TerminationSignals(std::function<void(int signalNumber)> onSignal,
                                QObject* parent = nullptr);
    ~TerminationSignals() override; // restores the default actions

    // True once a signal has arrived (also before the message loop runs).
    bool Received() const { return received_; }

private:
    void ReadSignal();
    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool received_ = false;
};
