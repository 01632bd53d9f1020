// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/Connector.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

// Runs one TCP connection attempt at a time, from host name to connected socket, and reports at
// most one outcome. Start goes through LookedUp, or skips it for an address literal, to Resolved
// and then ConnectNext, which SocketFailed calls again while addresses are left. Connected and End
// call Abandon before a handler runs. Abandon raises the generation number, so queued reports and
// lookup results carrying an older one are dropped. WaitBound supplies the time limit.
WaitBound::WaitBound(QObject* context, std::function<void()> expired)
    : expired_(std::move(expired)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, context, [this] { Elapsed(); });
}

void WaitBound::Start(int milliseconds) {
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    // A running timer is left alone when the deadline only moves on. With Start(5000) at 0 ms and
    // again at 3000 ms, it still fires at 5000 ms, and Elapsed arms it for the remaining 3000 ms.
    // An earlier deadline restarts it at once.
    const bool later = active_ && timer_.isActive() && deadline >= deadline_;
    deadline_ = deadline;
    active_ = true;
    if (!later)
        timer_.start(milliseconds); // else it comes early and is armed for the rest
}

void WaitBound::Stop() {
    active_ = false;
    timer_.stop();
}

void WaitBound::Elapsed() {
    if (!active_)
        return;
    const qint64 left = deadline_.remainingTimeNSecs();
    if (left > 0) {
        // Rounded up to whole milliseconds: 1 ns left gives 1 ms, where rounding down would arm a
        // timer of 0.
        timer_.start(static_cast<int>((left + 999999) / 1000000));
        return;
    }
    active_ = false;
    expired_(); // last: the handler may delete the owner
}

Connector::Connector(QObject* context)
    : context_(context), bound_(context, [this] { TimedOut(); }) {}

Connector::~Connector() {
    Abandon();
}

bool Connector::ParseAddress(const std::string& text, QHostAddress& address) {
    if (text.find('\0') != std::string::npos)
        return false; // the whole text must be the address
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        address.setAddress(ntohl(v4.s_addr));
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        address.setAddress(reinterpret_cast<const quint8*>(&v6));
        return true;
    }
    return false;
}

template <typename F> void Connector::Report(F f) {
    if (starting_)
        Later(std::move(f));
    else
        f();
}

void Connector::Later(std::function<void()> f) {
    const std::uint64_t generation = generation_;
    QMetaObject::invokeMethod(
        context_,
        [this, generation, f = std::move(f)] {
            if (generation == generation_)
                f();
        },
        Qt::QueuedConnection);
}

void Connector::Start(Target target) {
    Abandon();
    target_ = std::move(target);
    stage_ = Stage::LookingUp;
    // A literal reaches Resolved and connectToHost inside this call, so an early failure would run
    // the handler before Start returns if Report didn't queue it while this is set.
    starting_ = true;
    bound_.Start(target_.lookupBound);
    QHostAddress literal;
    if (ParseAddress(target_.host, literal)) {
        addresses_ = {literal};
        Resolved();
    } else {
        const std::uint64_t generation = generation_;
        lookupId_ = QHostInfo::lookupHost(QString::fromStdString(target_.host), context_,
                                          [this, generation](const QHostInfo& info) {
                                              if (generation == generation_)
                                                  LookedUp(info);
                                          });
    }
    starting_ = false;
}

void Connector::Abandon() {
    ++generation_;
    bound_.Stop();
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    DropSocket(socket_, context_);
    addresses_.clear();
    stage_ = Stage::Idle;
}

void Connector::LookedUp(const QHostInfo& info) {
    lookupId_ = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        Failed f{info.error() == QHostInfo::HostNotFound || info.error() == QHostInfo::NoError
                     ? Failure::HostNotFound
                     : Failure::LookupFailed};
        f.lookupError = info.error();
        f.lookupText = info.errorString();
        End(f);
        return;
    }
    addresses_ = info.addresses();
    Resolved();
}

void Connector::Resolved() {
    // A missing port function gives -1 and ends in NoPort like a negative answer; 0 to 65535 pass.
    const int port = target_.port ? target_.port() : -1;
    if (port < 0 || port > 65535) {
        Report([this] { End({Failure::NoPort}); });
        return;
    }
    port_ = static_cast<quint16>(port);
    stage_ = Stage::Connecting;
    // Counts from now, so time spent on the lookup is not taken from the connection's bound.
    if (target_.connectBound > 0)
        bound_.Start(target_.connectBound);
    next_ = 0;
    ConnectNext();
}

void Connector::ConnectNext() {
    DropSocket(socket_, context_);
    // next_ already points past the address in use. With two addresses it is 1 during the first
    // try, so a failure goes on to the second; then it is 2 and the next failure ends the attempt.
    const QHostAddress address = addresses_.at(next_++);
    QAbstractSocket* s =
        target_.makeSocket ? target_.makeSocket(context_) : new QTcpSocket(context_);
    // Straight to the server: no proxy is looked for (the program sets none).
    s->setProxy(QNetworkProxy::NoProxy);
    socket_ = s;
    QObject::connect(s, &QAbstractSocket::connected, context_,
                     [this] { Report([this] { Connected(); }); });
    QObject::connect(
        s, &QAbstractSocket::errorOccurred, context_,
        [this](QAbstractSocket::SocketError e) { Report([this, e] { SocketFailed(e); }); });
    // Last, because an error may be signalled from inside this call; SocketFailed can then replace
    // the socket or end the attempt.
    s->connectToHost(address, port_);
}

void Connector::SocketFailed(QAbstractSocket::SocketError error) {
    if (stage_ != Stage::Connecting)
        return;
    // Without descriptors or memory the next address fares no better.
    if (error == QAbstractSocket::SocketResourceError) {
        End({Failure::NoSocket, error});
        return;
    }
    if (next_ < addresses_.size()) {
        ConnectNext();
        return;
    }
    End({Failure::ConnectFailed, error});
}

void Connector::Connected() {
    if (stage_ != Stage::Connecting || !socket_)
        return;
    QAbstractSocket* s = socket_;
    // Taken out of socket_ before Abandon, whose DropSocket would abort the fresh connection.
    socket_ = nullptr;
    QObject::disconnect(s, nullptr, context_, nullptr);
    Abandon();
    // The handler is copied, so the function being run survives if it deletes the connector or
    // sets OnConnected anew.
    if (const auto handler = OnConnected)
        handler(s); // last: the handler may delete the owner
}

void Connector::TimedOut() {
    if (stage_ == Stage::LookingUp)
        End({Failure::LookupTimedOut});
    else if (stage_ == Stage::Connecting)
        End({Failure::ConnectTimedOut});
}

void DropSocket(QAbstractSocket*& socket, QObject* context) {
    if (!socket)
        return;
    QAbstractSocket* s = socket;
    // Clearing the pointer and cutting the signals come before abort, which can emit signals of
    // its own.
    socket = nullptr;
    QObject::disconnect(s, nullptr, context, nullptr);
    s->abort();
    s->deleteLater();
}

// The attempt is over before the handler runs, so that it may start the next one.
void Connector::End(const Failed& failed) {
    Abandon();
    if (const auto handler = OnFailed)
        handler(failed); // last: the handler may delete the owner
}
