// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ScriptedPop3Server.h"

#include <QPointer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

// Accepts loopback connections and answers them from Qt's event loop, so it needs one running in
// its thread. Accept() makes a Client for each connection it takes and greets it, or parks it
// until Release(). Arriving bytes are cut into lines, and each line goes either to Step(), which
// plays the script by line number, or to Answer(), which looks the user up in the mailboxes.
// Clients stay in clients_ until the server is destroyed, as the socket callbacks hold raw
// pointers to them; the QPointer tells whether a client's socket still exists.
struct ScriptedPop3Server::Client {
    QPointer<QTcpSocket> socket;
    QByteArray pending; // bytes of a line not yet complete
    int linesSeen = 0;
    std::string user;
};

ScriptedPop3Server::ScriptedPop3Server(std::vector<ServerStep> script, const QHostAddress& address,
                                       QObject* parent)
    : QObject(parent), script_(std::move(script)) {
    // Port 0 lets the system pick a free port, which Port() then reports; Listening() tells
    // whether this worked.
    server_.listen(address, 0);
    connect(&drip_, &QTimer::timeout, this, [this] {
        if (!dripTo_ || dripLeft_.isEmpty()) {
            drip_.stop();
            return;
        }
        dripTo_->write(dripLeft_.left(1));
        dripLeft_.remove(0, 1);
    });
    connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
}

ScriptedPop3Server::~ScriptedPop3Server() {
    for (Client* c : clients_)
        delete c;
}

void ScriptedPop3Server::Accept() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections_;
        // clients_ never shrinks, so with a script each connection after the first is dropped,
        // even once the first has ended. Such a connection counts in connections_ but not in
        // open_.
        if (!script_.empty() && !clients_.empty()) { // a script serves one client at a time
            s->abort();
            s->deleteLater();
            continue;
        }
        ++open_;
        // A connection the client has already ended, whose end this server has not read yet,
        // does not count as open at the same time.
        int live = 1;
        for (const Client* other : clients_) {
            if (!other->socket)
                continue;
            // Peeking leaves the bytes for Qt to read. Data waiting, or nothing yet (EAGAIN),
            // means the connection is live; 0 means the client has closed its end, and other
            // errors count as closed too.
            char c;
            const ssize_t n =
                ::recv(int(other->socket->socketDescriptor()), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            live += n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
        mostAtOnce_ = std::max(mostAtOnce_, live);
        auto* client = new Client{s, {}, 0, {}};
        clients_.push_back(client);
        connect(s, &QTcpSocket::readyRead, this, [this, client] {
            const QByteArray bytes = client->socket->readAll();
            received_ += bytes;
            client->pending += bytes;
            // One read may hold part of a line or several lines. After "USER a\r\nPA" the first
            // line is handled and "PA" waits in pending for the rest.
            for (int lf; client->socket && (lf = client->pending.indexOf('\n')) >= 0;) {
                const QByteArray line = client->pending.left(lf + 1);
                client->pending.remove(0, lf + 1);
                if (script_.empty())
                    Answer(*client, line.trimmed().toStdString());
                else
                    Step(*client, ++client->linesSeen);
            }
        });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            --open_;
            // Set whichever side ended the connection, so also after QUIT or a SendAndClose step.
            clientClosed_ = true;
            if (script_.empty())
                s->deleteLater();
        });
        if (holdGreeting)
            held_.push_back(client);
        else
            Greet(*client);
    }
}

// Clearing the flag first means that later connections are greeted at once. A held client whose
// socket is gone is skipped by Greet().
void ScriptedPop3Server::Release() {
    holdGreeting = false;
    for (Client* c : held_)
        Greet(*c);
    held_.clear();
}

void ScriptedPop3Server::Greet(Client& client) {
    if (!client.socket)
        return;
    if (script_.empty())
        client.socket->write("+OK ready\r\n");
    else
        Step(client, 0);
}

// "A\r\nB\r\n" splits into "A\r", "B\r" and an empty tail, which is dropped; an unfinished last
// line is kept. Bytes of several clients stand in order of arrival.
QList<QByteArray> ScriptedPop3Server::Lines() const {
    QList<QByteArray> out = received_.split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    for (QByteArray& l : out)
        if (l.endsWith('\r'))
            l.chop(1);
    return out;
}

void ScriptedPop3Server::Step(Client& client, int index) {
    if (index >= int(script_.size()) || !client.socket)
        return;
    const ServerStep& step = script_[index];
    switch (step.kind) {
    case ServerStep::Send:
        client.socket->write(step.bytes);
        break;
    case ServerStep::Silence:
        break;
    case ServerStep::SendAndClose:
        client.socket->write(step.bytes);
        client.socket->flush();
        // Qt closes only after the pending bytes are written, so the client still gets them.
        client.socket->disconnectFromHost();
        break;
    case ServerStep::Drip:
        dripTo_ = client.socket;
        dripLeft_ = step.bytes;
        // The first byte goes out after dripMs, not at once. There is one drip for the whole
        // server, so a new Drip step replaces what is left of a running one.
        drip_.start(step.dripMs);
        break;
    case ServerStep::SendLater:
        // The socket is the timer's context, so nothing fires once it is destroyed.
        QTimer::singleShot(step.dripMs, Qt::PreciseTimer, client.socket.data(),
                           [socket = client.socket, bytes = step.bytes] {
                               if (socket)
                                   socket->write(bytes);
                           });
        break;
    }
}

void ScriptedPop3Server::Answer(Client& client, const std::string& line) {
    QTcpSocket* s = client.socket;
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    // This is the user named before the current line, so USER has to look up its own argument
    // below. PASS, STAT and QUIT rely on it; for an unknown user STAT reports 0 messages.
    const auto box = mailboxes.find(client.user);
    if (verb == "USER") {
        client.user = arg;
        if (onUser)
            onUser(arg);
        if (const auto named = mailboxes.find(arg);
            named != mailboxes.end() && named->second.silentAfterUser)
            return;
        s->write(mailboxes.count(arg) ? "+OK\r\n" : "-ERR unknown\r\n");
    } else if (verb == "PASS") {
        const bool ok = box != mailboxes.end() && box->second.password == arg;
        s->write(ok ? "+OK\r\n" : "-ERR denied\r\n");
    } else if (verb == "STAT") {
        const int count = box != mailboxes.end() ? box->second.count : 0;
        s->write(QByteArray("+OK ") + QByteArray::number(count) + " 1000\r\n");
    } else if (verb == "QUIT") {
        const bool refuse = box != mailboxes.end() && box->second.refuseQuit;
        s->write(refuse ? "-ERR no\r\n" : "+OK bye\r\n");
        s->disconnectFromHost();
    } else {
        s->write("-ERR\r\n");
    }
}
