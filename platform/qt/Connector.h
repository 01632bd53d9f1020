// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One outgoing TCP connection attempt, shared by the probe socket and the POP3 client: the host
// lookup (an address literal is used as it is), then each address in turn, all under a bound;
// an attempt that is abandoned or replaced reports nothing afterwards.
#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

// A one-shot bound that never ends early: a precise timer, armed again for what is left when it
// comes before the deadline. Starting it again while it runs only moves the deadline on, so a
// quick exchange does not re-register a timer for every wait.
class WaitBound {
public:
    WaitBound(QObject* context, std::function<void()> expired);
    void Start(int milliseconds);
    void Stop();
    bool Active() const { return active_; }

private:
    void Elapsed();
    QTimer timer_;
    QDeadlineTimer deadline_;
    bool active_ = false;
    std::function<void()> expired_;
};

// Closes `socket` and lets go of it: its signals to `context` are cut, so nothing it does
// afterwards reaches us, and it is deleted later (this may run inside one of its own signals).
// Null afterwards; nothing happens when it is null already.
void DropSocket(QAbstractSocket*& socket, QObject* context);

class Connector {
public:
    enum class Failure {
        HostNotFound,    // the name does not resolve
        LookupFailed,    // the name service failed otherwise (lookupError, lookupText)
        LookupTimedOut,  // the lookup outlasted its bound
        NoPort,          // port() gave none
        NoSocket,        // the system gave no socket (descriptors or memory)
        ConnectFailed,   // every address refused or failed (socketError: the last one's)
        ConnectTimedOut, // the connection outlasted its bound
    };
    struct Failed {
        Failed(Failure f, QAbstractSocket::SocketError e = QAbstractSocket::UnknownSocketError)
            : failure(f), socketError(e) {}
        Failure failure;
        QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
        QHostInfo::HostInfoError lookupError = QHostInfo::NoError;
        QString lookupText;
    };
    struct Target {
        std::string host;
        // Asked once the name is resolved; a negative value: no port (Failure::NoPort).
        std::function<int()> port;
        int lookupBound = 5000; // milliseconds
        // A bound of its own for the connection; 0: the lookup's bound covers the whole attempt.
        int connectBound = 0;
        // The kind of socket (plain, TLS); by default a QTcpSocket. Its parent is the context.
        std::function<QAbstractSocket*(QObject* parent)> makeSocket;
    };

    explicit Connector(QObject* context);
    ~Connector();
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // Starts a new attempt, abandoning one under way. Reports come later from the event loop,
    // never from inside Start.
    void Start(Target target);
    void Abandon(); // nothing of the attempt reports afterwards
    bool LookingUp() const { return stage_ == Stage::LookingUp; }
    bool Connecting() const { return stage_ == Stage::Connecting; }
    bool Running() const { return stage_ != Stage::Idle; }

    // The connected socket, now the caller's (parent: the context; its signals unconnected).
    std::function<void(QAbstractSocket* socket)> OnConnected;
    std::function<void(const Failed& failed)> OnFailed;

    // Runs f from the event loop unless an attempt starts or ends meanwhile: the one guard
    // against late events of an attempt that is over.
    void Later(std::function<void()> f);

    // An address literal (IPv4 dotted or IPv6), parsed by the system: such a host is not
    // looked up.
    static bool ParseAddress(const std::string& text, QHostAddress& address);

private:
    enum class Stage { Idle, LookingUp, Connecting };
    void LookedUp(const QHostInfo& info);
    void Resolved();
    void ConnectNext();
    void SocketFailed(QAbstractSocket::SocketError error);
    void TimedOut();
    void End(const Failed& failed);
    void Connected();
    // A report that would come from inside Start waits for the event loop.
    template <typename F> void Report(F f);

    QObject* context_;
    Target target_;
    Stage stage_ = Stage::Idle;
    std::uint64_t generation_ = 0; // bumped whenever an attempt starts or ends
    bool starting_ = false;
    int lookupId_ = -1;
    QList<QHostAddress> addresses_;
    qsizetype next_ = 0;
    quint16 port_ = 0;
    QAbstractSocket* socket_ = nullptr;
    WaitBound bound_;
};
