// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A POP3 server on loopback for tests, in one of two ways:
// - with a script, for the client's edge cases: step 0 is what the server does on accepting a
//   connection (the greeting), step i what it does after the i-th line it received; steps
//   beyond the script are silence; one client at a time (a second one is refused).
// - without one, over `mailboxes`: just enough RFC 1939 for a poll (USER, PASS, STAT, QUIT),
//   any number of clients.
// Every byte the server received is kept.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QTcpSocket;

struct ServerStep {
    enum Kind { Send, Silence, SendAndClose, Drip, SendLater } kind = Send;
    QByteArray bytes;
    int dripMs = 0; // Drip: one byte every dripMs; SendLater: the bytes after dripMs

    static ServerStep Say(const QByteArray& line) { return {Send, line + "\r\n", 0}; }
    static ServerStep Raw(const QByteArray& bytes) { return {Send, bytes, 0}; }
    static ServerStep Quiet() { return {Silence, {}, 0}; }
    static ServerStep Hangup(const QByteArray& bytes = {}) { return {SendAndClose, bytes, 0}; }
    static ServerStep Trickle(const QByteArray& bytes, int ms) { return {Drip, bytes, ms}; }
    static ServerStep SayAfter(int ms, const QByteArray& line) {
        return {SendLater, line + "\r\n", ms};
    }
};

class ScriptedPop3Server : public QObject {
    Q_OBJECT
public:
    struct Mailbox {
        std::string password;
        int count = 0;
        bool refuseQuit = false;
        bool silentAfterUser = false; // USER gets no reply: the client's wait runs out
    };

    explicit ScriptedPop3Server(std::vector<ServerStep> script = {},
                                const QHostAddress& address = QHostAddress::LocalHost,
                                QObject* parent = nullptr);
    ~ScriptedPop3Server() override;

    bool Listening() const { return server_.isListening(); }
    quint16 Port() const { return server_.serverPort(); }
    int Connections() const { return connections_; } // accepted so far
    int Open() const { return open_; }               // open now
    int MostAtOnce() const { return mostAtOnce_; }   // the most open at the same time
    QByteArray Received() const { return received_; }
    QList<QByteArray> Lines() const; // received lines without their CR LF
    bool ClientClosed() const { return clientClosed_; }

    // Without a script: the accounts the server knows.
    std::map<std::string, Mailbox> mailboxes;
    // Runs on each USER command, with its name.
    std::function<void(const std::string& user)> onUser;
    // Greet only after Release().
    bool holdGreeting = false;
    void Release();

private:
    struct Client;
    void Accept();
    void Greet(Client& client);
    void Step(Client& client, int index);
    void Answer(Client& client, const std::string& line);
    QTcpServer server_;
    std::vector<ServerStep> script_;
    std::vector<Client*> clients_;
    std::vector<Client*> held_;
    QByteArray received_;
    int connections_ = 0;
    int open_ = 0;
    int mostAtOnce_ = 0;
    bool clientClosed_ = false;
    QTimer drip_;
    QTcpSocket* dripTo_ = nullptr;
    QByteArray dripLeft_;
};
