// SPDX-License-Identifier: GPL-3.0-or-later
// The TLS module, opened when a connection first needs it: a missing or stale module fails the
// pop3s account with its reason while plain accounts go on, and is tried again at the next
// connection; the module of this build is loaded once and stays. The cases run in order: each
// needs the module not yet loaded until the last.
#include "platform/core/Network.h"
#include "platform/qt/Pop3Client.h"
#include "platform/qt/TlsModule.h"
#include "tests/support/ErrorText.h"
#include "tests/support/ScriptedPop3Server.h"

#include <QFile>
#include <QTest>

namespace {

struct Result {
    bool done = false;
    bool ok = false;
    std::string error;
};

Result Poll(const std::string& host, quint16 port) {
    Pop3Client client;
    client.Host = host;
    if (port != 0)
        client.Port = port;
    client.UserID = "anna";
    client.Password = "geheim";
    Result r;
    client.Connect([&](std::exception_ptr e) {
        r.done = true;
        r.ok = !e;
        r.error = ErrorText(e);
    });
    if (!QTest::qWaitFor([&] { return r.done; }, 15000))
        r.error = "no answer";
    if (r.ok) {
        bool closed = false;
        client.Disconnect([&](std::exception_ptr) { closed = true; });
        if (!QTest::qWaitFor([&] { return closed; }, 15000))
            r.error = "Disconnect hangs";
    }
    return r;
}

bool Mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

class TestTlsModule : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        module_ = qgetenv("KUVERTIX_TLS_MODULE");
        QVERIFY2(QFile::exists(QString::fromLocal8Bit(module_)), "set by the test's CTest entry");
        QVERIFY(!Mapped("libssl"));
        QVERIFY(!Mapped("libcrypto"));
    }

    void missingModuleFailsOnlyTheTlsAccount() {
        qputenv("KUVERTIX_TLS_MODULE", "/nonexistent/kuvertix-tls.so");
        QVERIFY(!SystemNetwork().Tls());
        ScriptedPop3Server server;
        server.mailboxes["anna"] = {"geheim", 2};
        QVERIFY(server.Listening());
        const Result tls = Poll("pop3s://127.0.0.1:" + std::to_string(server.Port()), 0);
        QVERIFY(tls.done && !tls.ok);
        QCOMPARE(QString::fromStdString(tls.error),
                 QStringLiteral("TLS wird auf diesem System nicht unterstützt"));
        QCOMPARE(server.Connections(), 0); // refused before any connection
        QVERIFY2(Poll("127.0.0.1", server.Port()).ok, "the plain account goes on");
        QVERIFY(!Mapped("libssl"));
    }

    // A module whose interface number differs is closed unused, whatever it hands out (the
    // stale module's context aborts when called).
    void staleModuleIsRefused() {
        qputenv("KUVERTIX_TLS_MODULE", KUVERTIX_STALE_TLS_MODULE);
        QVERIFY(!SystemNetwork().Tls());
        const Result tls = Poll("pop3s://127.0.0.1:1", 0);
        QCOMPARE(QString::fromStdString(tls.error),
                 QStringLiteral("TLS wird auf diesem System nicht unterstützt"));
    }

    // Once there, the module is taken at the next connection and kept: later changes of the
    // variable don't matter any more.
    void moduleIsLoadedAtTheNextTryAndStays() {
        qputenv("KUVERTIX_TLS_MODULE", module_);
        ScriptedPop3Server plainText({ServerStep::Say("+OK not TLS")});
        QVERIFY(plainText.Listening());
        const Result tls = Poll("pop3s://127.0.0.1:" + std::to_string(plainText.Port()), 0);
        QVERIFY(tls.done && !tls.ok);
        QCOMPARE(QString::fromStdString(tls.error),
                 QStringLiteral("TLS-Verbindung zu 127.0.0.1 fehlgeschlagen"));
        TlsContext* const loaded = SystemNetwork().Tls();
        QVERIFY(loaded);
        QVERIFY(Mapped("libssl"));
        qputenv("KUVERTIX_TLS_MODULE", "/nonexistent/kuvertix-tls.so");
        QCOMPARE(SystemNetwork().Tls(), loaded);
        qputenv("KUVERTIX_TLS_MODULE", module_);
    }

private:
    QByteArray module_;
};

QTEST_GUILESS_MAIN(TestTlsModule)
#include "tst_tlsmodule.moc"
