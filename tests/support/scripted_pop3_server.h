// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A POP3 server on loopback that plays a fixed script, for tests of the client's edge cases.
// Step 0 is what the server does on accepting a connection (the greeting), step i what it does
// after the i-th line it received. Steps beyond the script are silence. Every byte the server
// received is kept.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <vector>

class QTcpSocket;

struct ServerStep {
    enum Kind { Send, Silence, SendAndClose, Drip } kind = Send;
    QByteArray bytes;
    int dripMs = 0; // Drip: one byte every dripMs

    static ServerStep Say(const QByteArray& line) { return {Send, line + "\r\n", 0}; }
    static ServerStep Raw(const QByteArray& bytes) { return {Send, bytes, 0}; }
    static ServerStep Quiet() { return {Silence, {}, 0}; }
    static ServerStep Hangup(const QByteArray& bytes = {}) { return {SendAndClose, bytes, 0}; }
    static ServerStep Trickle(const QByteArray& bytes, int ms) { return {Drip, bytes, ms}; }
};

class ScriptedPop3Server : public QObject {
    Q_OBJECT
public:
    explicit ScriptedPop3Server(std::vector<ServerStep> script,
                                const QHostAddress& address = QHostAddress::LocalHost,
                                QObject* parent = nullptr);
    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QString url() const; // "127.0.0.1" form for Host, with port() set separately
    int connections() const { return connections_; }
    QByteArray received() const { return received_; }
    QList<QByteArray> lines() const; // received lines without their CR LF
    bool clientClosed() const { return clientClosed_; }

private:
    void Step(int index);
    QTcpServer server_;
    std::vector<ServerStep> script_;
    QTcpSocket* client_ = nullptr;
    QByteArray received_;
    QByteArray pending_;
    int linesSeen_ = 0;
    int connections_ = 0;
    bool clientClosed_ = false;
    QTimer drip_;
    QByteArray dripLeft_;
};
