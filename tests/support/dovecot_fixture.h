// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private Dovecot POP3 server on loopback for Qt tests (label "dovecot"), built on
// tests/support/dovecot.sh. Each fixture has its own temporary folder, port and users; it
// runs as the test's user (as "nobody" when the test runs as root) and ends with the fixture,
// or with the test process should that die.
//
//     DovecotFixture dovecot;
//     QVERIFY2(dovecot.start({{"anna", "geheim", 3}, {"bert", "pw", 0}}), dovecot.error());
//     client.Host = "127.0.0.1"; client.Port = dovecot.port();
//
// For POP3 over TLS pass a certificate and key (PEM files): the server then speaks only TLS
// (ssl = required) on port(), e.g. client.Host = "pop3s://localhost:" + port.
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

struct DovecotUser {
    QString name;
    QString password;
    int messages = 0;
};

class DovecotFixture {
public:
    DovecotFixture() = default;
    ~DovecotFixture();
    DovecotFixture(const DovecotFixture&) = delete;
    DovecotFixture& operator=(const DovecotFixture&) = delete;

    static bool available(); // the dovecot program is installed

    bool start(const QList<DovecotUser>& users, const QString& tlsCert = {},
               const QString& tlsKey = {});
    void stop(); // SIGTERM, waits for the end
    bool running() const;
    quint16 port() const { return port_; }
    QString dir() const;
    QString log() const;                                     // the server's log so far
    const char* error() const { return error_.constData(); } // why start failed
    QString maildir(const QString& user) const;              // the user's Maildir

private:
    bool tryStart(const QList<DovecotUser>& users, const QString& tlsCert, const QString& tlsKey);
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    quint16 port_ = 0;
    QByteArray error_;
};
