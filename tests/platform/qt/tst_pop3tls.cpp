// SPDX-License-Identifier: GPL-3.0-or-later
// POP3 over TLS ("pop3s://"): a Dovecot that only speaks TLS, with certificates made at test
// time by a throw-away authority that only this process trusts; and listeners that present a
// wrong certificate or speak no TLS at all, which must never see the password.
#include "platform/core/Exception.h"
#include "platform/qt/Pop3Client.h"
#include "tests/support/DovecotFixture.h"
#include "tests/support/ErrorText.h"
#include "tests/support/ScriptedPop3Server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const char* const TestPassword = "Sesam-öffne-dich";

struct Result {
    bool done = false;
    bool ok = false;
    std::string error;
    qint64 ms = 0;
};

Result ConnectOnce(Pop3Client& client) {
    Result r;
    QElapsedTimer clock;
    clock.start();
    client.Connect([&](std::exception_ptr e) {
        r.done = true;
        r.ok = !e;
        r.error = ErrorText(e);
    });
    if (!QTest::qWaitFor([&] { return r.done; }, 15000))
        r.error = "no answer";
    r.ms = clock.elapsed();
    if (r.ok) {
        bool closed = false;
        client.Disconnect([&](std::exception_ptr) { closed = true; });
        if (!QTest::qWaitFor([&] { return closed; }, 15000))
            r.error = "Disconnect hangs";
    }
    return r;
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A TLS listener in the test itself: presents the given certificate, answers every line with
// +OK once TLS is up, and keeps every decrypted byte it received.
class TlsServer : public QTcpServer {
public:
    TlsServer(const QString& cert, const QString& key, quint16 port = 0) {
        config_ = QSslConfiguration::defaultConfiguration();
        config_.setLocalCertificate(QSslCertificate(ReadFile(cert)));
        config_.setPrivateKey(QSslKey(ReadFile(key), QSsl::Ec));
        config_.setPeerVerifyMode(QSslSocket::VerifyNone);
        listen(QHostAddress::LocalHost, port);
    }
    QByteArray plain;
    int handshakes = 0;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* s = new QSslSocket(this);
        s->setSslConfiguration(config_);
        s->setSocketDescriptor(descriptor);
        connect(s, &QSslSocket::encrypted, this, [this, s] {
            ++handshakes;
            s->write("+OK ready\r\n");
        });
        connect(s, &QSslSocket::readyRead, this, [this, s] {
            const QByteArray bytes = s->readAll();
            plain += bytes;
            for (int i = 0; i < bytes.count('\n'); ++i)
                s->write("+OK 1 1\r\n");
        });
        connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
        s->startServerEncryption();
    }

private:
    QSslConfiguration config_;
};

} // namespace

// The test server that reports whether each handshake resumed a session
// (tests/support/tls_resumption_server.py): one TLS context per certificate, switched by "use
// NAME".
class ResumptionServer {
public:
    explicit ResumptionServer(const QStringList& contexts) {
        process_.start(QStringLiteral("python3"),
                       QStringList{QStringLiteral(KUVERTIX_TLS_RESUMPTION_SERVER)} + contexts);
        const QByteArray first = Next();
        if (first.startsWith("port "))
            port_ = static_cast<quint16>(first.mid(5).toUInt());
    }
    ~ResumptionServer() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    quint16 Port() const { return port_; }
    // The next line it printed ("full NAME", "resumed NAME", "ok"); empty when none comes.
    QByteArray Next() {
        if (!QTest::qWaitFor([this] { return process_.canReadLine(); }, 10000))
            return {};
        return process_.readLine().trimmed();
    }
    bool Use(const QByteArray& name) {
        process_.write("use " + name + "\n");
        return Next() == "ok";
    }

private:
    QProcess process_;
    quint16 port_ = 0;
};

class TestPop3Tls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void countArrivesOverTls();
    void untrustedAuthorityFails();
    void certificateForAnotherNameFails();
    void certificateOfRogueAuthorityFails();
    void changedCertificateIsCheckedAgain();
    void plainTextOnTlsPortFailsInTime();
    void silentListenerFailsInTime();
    void sessionGoesAfterFailureAndNewCertificate();

private:
    QString cert(const QString& name) const { return certs_.path() + "/" + name; }
    void trust(const QString& ca) {
        Pop3Client::SetTestCaCertificates(ReadFile(cert(ca)).toStdString());
    }
    QTemporaryDir certs_;
    DovecotFixture dovecot_;
};

void TestPop3Tls::initTestCase() {
    if (!QSslSocket::supportsSsl())
        QFAIL("Qt has no TLS backend (the openssl plugin of libqt6network6)");
    QVERIFY(certs_.isValid());
    QVERIFY(DovecotFixture::MakeTestCertificates(certs_.path()));
    if (!DovecotFixture::Available())
        QSKIP("dovecot is not installed (scripts/install-deps.sh)");
    QVERIFY2(
        dovecot_.Start({{"anna", TestPassword, 4}}, cert("localhost.pem"), cert("localhost.key")),
        dovecot_.Error());
}

void TestPop3Tls::cleanup() {
    Pop3Client::SetTestCaCertificates({});
}

void TestPop3Tls::countArrivesOverTls() {
    trust("ca.pem");
    Pop3Client client;
    client.UserID = "anna";
    client.Password = TestPassword;
    // By name (localhost may resolve to ::1 first, where nobody listens) and by address.
    for (const QString& host :
         {QStringLiteral("pop3s://localhost:%1"), QStringLiteral("pop3s://127.0.0.1:%1")}) {
        client.Host = host.arg(dovecot_.Port()).toStdString();
        const Result r = ConnectOnce(client);
        QVERIFY2(r.ok, r.error.c_str());
        QCOMPARE(client.MessageCount(), 4);
    }
    QVERIFY(dovecot_.Log().contains("TLS"));
    // The same server on its port without the scheme is plain POP3 and must fail.
    client.Host = "127.0.0.1";
    client.Port = dovecot_.Port();
    client.TimeOut = 1000;
    QVERIFY(!ConnectOnce(client).ok);
}

void TestPop3Tls::untrustedAuthorityFails() {
    trust("rogue-ca.pem"); // the system's store does not know the test authority either
    Pop3Client client;
    client.Host = "pop3s://localhost:" + std::to_string(dovecot_.Port());
    client.UserID = "anna";
    client.Password = TestPassword;
    const Result r = ConnectOnce(client);
    QVERIFY(!r.ok);
    QCOMPARE(QString::fromStdString(r.error),
             QStringLiteral("Zertifikat des Servers localhost nicht von einer "
                            "vertrauenswürdigen Stelle ausgestellt"));
    Pop3Client::SetTestCaCertificates({});
    QVERIFY(!ConnectOnce(client).ok); // the system's store alone
}

void TestPop3Tls::certificateForAnotherNameFails() {
    trust("ca.pem");
    TlsServer server(cert("other.pem"), cert("other.key"));
    Pop3Client client;
    client.Host = "pop3s://localhost:" + std::to_string(server.serverPort());
    client.UserID = "anna";
    client.Password = TestPassword;
    const Result r = ConnectOnce(client);
    QVERIFY(!r.ok);
    QCOMPARE(
        QString::fromStdString(r.error),
        QStringLiteral("Zertifikat des Servers localhost ausgestellt für einen anderen Namen"));
    QVERIFY(!server.plain.contains("PASS"));
    QVERIFY(!server.plain.contains("USER"));
}

void TestPop3Tls::certificateOfRogueAuthorityFails() {
    trust("ca.pem");
    TlsServer server(cert("rogue.pem"), cert("rogue.key"));
    Pop3Client client;
    client.Host = "pop3s://127.0.0.1:" + std::to_string(server.serverPort());
    client.UserID = "anna";
    client.Password = TestPassword;
    QVERIFY(!ConnectOnce(client).ok);
    QVERIFY(server.plain.isEmpty());

    // The same listener with a certificate the client trusts is served: the listener works.
    TlsServer good(cert("localhost.pem"), cert("localhost.key"));
    client.Host = "pop3s://127.0.0.1:" + std::to_string(good.serverPort());
    const Result r = ConnectOnce(client);
    QVERIFY2(r.ok, r.error.c_str());
    QVERIFY(good.plain.contains(QByteArray("PASS ") + TestPassword + "\r\n"));
}

// After a good connection (whose session the client may keep), another certificate on the same
// address and port is checked in full: refused, and the password never sent.
void TestPop3Tls::changedCertificateIsCheckedAgain() {
    trust("ca.pem");
    auto good = std::make_unique<TlsServer>(cert("localhost.pem"), cert("localhost.key"));
    const quint16 port = good->serverPort();
    Pop3Client client;
    client.Host = "pop3s://127.0.0.1:" + std::to_string(port);
    client.UserID = "anna";
    client.Password = TestPassword;
    Result r = ConnectOnce(client);
    QVERIFY2(r.ok, r.error.c_str());
    r = ConnectOnce(client);
    QVERIFY2(r.ok, r.error.c_str());
    good.reset();

    TlsServer rogue(cert("rogue.pem"), cert("rogue.key"), port);
    QCOMPARE(rogue.serverPort(), port);
    r = ConnectOnce(client);
    QVERIFY(!r.ok);
    QCOMPARE(QString::fromStdString(r.error),
             QStringLiteral("Zertifikat des Servers 127.0.0.1 nicht von einer "
                            "vertrauenswürdigen Stelle ausgestellt"));
    QVERIFY(rogue.plain.isEmpty());
}

void TestPop3Tls::plainTextOnTlsPortFailsInTime() {
    trust("ca.pem");
    ScriptedPop3Server server({ServerStep::Say("+OK POP3 ready"), ServerStep::Say("+OK"),
                               ServerStep::Say("+OK"), ServerStep::Say("+OK 1 1")});
    Pop3Client client;
    client.Host = "pop3s://127.0.0.1:" + std::to_string(server.Port());
    client.UserID = "anna";
    client.Password = TestPassword;
    client.TimeOut = 1000;
    const Result r = ConnectOnce(client);
    QVERIFY(!r.ok);
    QVERIFY2(r.ms < 3 * client.TimeOut, QByteArray::number(r.ms));
    QCOMPARE(QString::fromStdString(r.error),
             QStringLiteral("TLS-Verbindung zu 127.0.0.1 fehlgeschlagen"));
    QVERIFY(server.Connections() == 1);
    QVERIFY(!server.Received().contains(TestPassword));
    QVERIFY(!server.Received().contains("USER"));
}

void TestPop3Tls::silentListenerFailsInTime() {
    trust("ca.pem");
    ScriptedPop3Server server({ServerStep::Quiet()}); // accepts, never answers the handshake
    Pop3Client client;
    client.Host = "pop3s://127.0.0.1:" + std::to_string(server.Port());
    client.UserID = "anna";
    client.Password = TestPassword;
    client.TimeOut = 700;
    const Result r = ConnectOnce(client);
    QVERIFY(!r.ok);
    QCOMPARE(QString::fromStdString(r.error),
             QStringLiteral("Zeitüberschreitung beim TLS-Verbindungsaufbau zu 127.0.0.1"));
    QVERIFY2(r.ms < 3 * client.TimeOut, QByteArray::number(r.ms));
    QVERIFY(!server.Received().isEmpty()); // the client hello, nothing else
    QVERIFY(!server.Received().contains(TestPassword));
    QVERIFY(!server.Received().contains("PASS"));
}

// A session resumes only what a verified handshake of the same server began: a failed
// connection and a new certificate each end it.
void TestPop3Tls::sessionGoesAfterFailureAndNewCertificate() {
    trust("ca.pem");
    ResumptionServer server({"first=" + cert("localhost.pem") + "," + cert("localhost.key"),
                             "renewed=" + cert("renewed.pem") + "," + cert("renewed.key")});
    QVERIFY(server.Port() != 0);
    Pop3Client client;
    client.Host = "pop3s://127.0.0.1:" + std::to_string(server.Port());
    client.UserID = "anna";
    struct Step {
        const char* password;
        bool ok;
        const char* handshake;     // as the server saw it
        const char* use = nullptr; // the server's context before the step
    };
    const Step steps[] = {
        {TestPassword, true, "full first"},
        {TestPassword, true, "resumed first"}, // kept after the verified handshake
        {"bad", false, "resumed first"},
        {TestPassword, true, "full first"}, // gone after the failed connection
        {TestPassword, true, "resumed first"},
        {TestPassword, true, "full renewed", "renewed"}, // a new certificate, checked in full
        {TestPassword, true, "full first", "first"},     // the session of the old one is gone
    };
    int i = 0;
    for (const Step& step : steps) {
        if (step.use)
            QVERIFY(server.Use(step.use));
        client.Password = step.password;
        const Result r = ConnectOnce(client);
        QVERIFY2(
            r.ok == step.ok,
            qPrintable(QStringLiteral("step %1: %2").arg(i).arg(QString::fromStdString(r.error))));
        QCOMPARE(server.Next(), QByteArray(step.handshake));
        ++i;
    }
}

QTEST_GUILESS_MAIN(TestPop3Tls)
#include "tst_pop3tls.moc"
