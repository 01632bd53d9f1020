// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/TerminationSignals.h"

#include "platform/qt/Application.h"

#include <QSocketNotifier>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
#ifndef _WIN32
// The handler writes to [0], the notifier watches [1]. At file scope because a signal handler gets
// no object pointer.
int signalSockets[2] = {-1, -1};
constexpr int handledSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void WriteSignalNumber(int signalNumber) {
    // The handler may interrupt code that has yet to read errno after a failed call.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe: one write; a full socket only loses a repeat of a signal already queued.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = savedErrno;
}
#endif
} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
#ifndef _WIN32
    // On failure no handler is installed and the signals keep their present actions.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    ::fcntl(signalSockets[0], F_SETFL, ::fcntl(signalSockets[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(signalSockets[1], F_SETFL, ::fcntl(signalSockets[1], F_GETFL) | O_NONBLOCK);
    notifier_ = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::ReadSignal);
    // Installed last: a signal arriving right away already finds the sockets, and its byte waits
    // there for the event loop.
    struct sigaction action = {};
    action.sa_handler = WriteSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
#endif
}

TerminationSignals::~TerminationSignals() {
#ifndef _WIN32
    // Handlers go first, so none writes to a closed socket.
    for (int signalNumber : handledSignals)
        ::signal(signalNumber, SIG_DFL);
    delete notifier_;
    for (int& fd : signalSockets) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}

void TerminationSignals::ReadSignal() {
#ifndef _WIN32
    unsigned char byte = 0;
    int last = 0;
    // Empties the socket and keeps the last number: SIGTERM then SIGINT (15, 2) gives one call
    // with 2. The non-blocking read ends the loop.
    while (::read(signalSockets[1], &byte, 1) == 1)
        last = byte;
    if (last == 0)
        return;
    // Set before the callback, so Received() is already true inside it.
    received_ = true;
    if (onSignal_)
        Dispatch([this, last] { onSignal_(last); });
#endif
}
