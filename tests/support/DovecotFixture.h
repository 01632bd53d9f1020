// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private Dovecot POP3 server on loopback for Qt tests (label "dovecot"), built on
// tests/support/dovecot.sh. Each fixture has its own temporary folder, port and users; it
// runs as the test's user (as "nobody" when the test runs as root) and ends with the fixture,
// or with the test process should that die.
//
//     DovecotFixture dovecot;
//     QVERIFY2(dovecot.Start({{"anna", "geheim", 3}, {"bert", "pw", 0}}), dovecot.Error());
//     client.Host = "127.0.0.1"; client.Port = dovecot.Port();
//
// For POP3 over TLS pass a certificate and key (PEM files): the server then speaks only TLS
// (ssl = required) on Port(), e.g. client.Host = "pop3s://localhost:" + port.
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

    static bool Available(); // the dovecot program is installed
    // A test authority and certificates in dir (test-certs.sh): ca.pem, localhost.pem/.key,
    // other.pem/.key (another name), rogue.pem/.key (another authority).
    static bool MakeTestCertificates(const QString& dir);

    bool Start(const QList<DovecotUser>& users, const QString& tlsCert = {},
               const QString& tlsKey = {});
    void Stop(); // SIGTERM, waits for the end
    bool Running() const;
    quint16 Port() const { return port_; }
    QString Dir() const;
    QString Log() const;                                     // the server's log so far
    const char* Error() const { return error_.constData(); } // why start failed
    QString Maildir(const QString& user) const;              // the user's Maildir

private:
    bool TryStart(const QList<DovecotUser>& users, const QString& tlsCert, const QString& tlsKey);
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    quint16 port_ = 0;
    QByteArray error_;
};
