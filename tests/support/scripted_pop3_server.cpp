// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_pop3_server.h"

#include <QTcpSocket>

// Plays a script to one TCP client from the Qt event loop, which has to turn for the signals and
// the drip timer to work. Each newline received moves the script on one step, and Step() writes,
// stays silent, hangs up or starts the drip.
ScriptedPop3Server::ScriptedPop3Server(std::vector<ServerStep> script, const QHostAddress& address,
                                       QObject* parent)
    : QObject(parent), script_(std::move(script)) {
    server_.listen(address, 0);
    connect(&drip_, &QTimer::timeout, this, [this] {
        if (!client_ || dripLeft_.isEmpty()) {
            drip_.stop();
            return;
        }
        client_->write(dripLeft_.left(1));
        dripLeft_.remove(0, 1);
    });
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            ++connections_;
            // client_ stays set after a disconnect, so later connections are refused too, though
            // counted.
            if (client_) { // one client at a time; a second one is refused
                s->abort();
                s->deleteLater();
                continue;
            }
            client_ = s;
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                const QByteArray bytes = s->readAll();
                received_ += bytes;
                pending_ += bytes;
                for (int lf; client_ && (lf = pending_.indexOf('\n')) >= 0;) {
                    pending_.remove(0, lf + 1);
                    Step(++linesSeen_);
                }
            });
            // Also fires when a SendAndClose step ended the connection.
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                if (client_ == s)
                    clientClosed_ = true;
            });
            Step(0);
        }
    });
}

QString ScriptedPop3Server::url() const {
    return QStringLiteral("127.0.0.1");
}

QList<QByteArray> ScriptedPop3Server::lines() const {
    QList<QByteArray> out = received_.split('\n');
    // Text ending in a newline splits into a last empty piece, dropped here; an unfinished line is
    // kept, so "USER a\r\nPA" gives "USER a" and "PA".
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    for (QByteArray& l : out)
        if (l.endsWith('\r'))
            l.chop(1);
    return out;
}

void ScriptedPop3Server::Step(int index) {
    if (index >= int(script_.size()) || !client_)
        return;
    const ServerStep& step = script_[index];
    switch (step.kind) {
    case ServerStep::Send:
        client_->write(step.bytes);
        break;
    case ServerStep::Silence:
        break;
    case ServerStep::SendAndClose:
        client_->write(step.bytes);
        client_->flush();
        client_->disconnectFromHost();
        break;
    case ServerStep::Drip:
        // Replaces what an earlier drip had left. The first byte goes out after dripMs, not at
        // once, and the tick after the last byte stops the timer.
        dripLeft_ = step.bytes;
        drip_.start(step.dripMs);
        break;
    }
}
