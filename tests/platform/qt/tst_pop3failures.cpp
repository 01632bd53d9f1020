// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind of failure of the POP3 client, from the table every system's tests share
// (tests/support/Pop3FailureCases.h), in a network namespace of its own with the same servers
// as the Windows tests (tests/support/netns-run.sh): the kind, its short reason, and what the
// server received.
#include "platform/core/Exception.h"
#include "platform/qt/Pop3Client.h"
#include "tests/support/Pop3FailureCases.h"
#include "tests/support/ScriptedPop3Server.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

namespace {

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Turns the shared script lines into steps for this server, one for one and in order. A Quiet line
// loses its bytes, while Hangup passes them on to be sent before the close.
std::vector<ServerStep> Steps(const std::vector<ScriptLine>& script) {
    std::vector<ServerStep> steps;
    for (const ScriptLine& l : script) {
        const QByteArray bytes = QByteArray::fromStdString(l.bytes);
        switch (l.kind) {
        case ScriptLine::Say:
            steps.push_back(ServerStep::Say(bytes));
            break;
        case ScriptLine::Raw:
            steps.push_back(ServerStep::Raw(bytes));
            break;
        case ScriptLine::Quiet:
            steps.push_back(ServerStep::Quiet());
            break;
        case ScriptLine::Hangup:
            steps.push_back(ServerStep::Hangup(bytes));
            break;
        }
    }
    return steps;
}

} // namespace

// Runs each shared failure case as a row of its own. The rows rely on the servers and environment
// variables that the namespace script sets up.
class TestPop3Failures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("KUVERTIX_CERTS"))
            QFAIL("run through tests/support/netns-run.sh");
        // Set once for the whole class, before a row connects by TLS, so that certificates signed
        // by the test CA can be verified.
        Pop3Client::SetTestCaCertificates(
            ReadFile(qEnvironmentVariable("KUVERTIX_CERTS") + "/ca.pem").toStdString());
    }

    void kinds_data() {
        QTest::addColumn<int>("index");
        const auto cases = Pop3FailureCases();
        for (int i = 0; i < int(cases.size()); ++i)
            QTest::newRow(cases[i].name) << i;
    }
    // Sets up the server situation of one case, lets Connect fail, and compares the kind and
    // reason with the table, then what reached the scripted server.
    void kinds() {
        using S = Pop3FailureCase::Server;
        QFETCH(int, index);
        const Pop3FailureCase c = Pop3FailureCases()[index];
        // Started for each case, also where the client is sent elsewhere; its record then simply
        // stays empty.
        ScriptedPop3Server server(Steps(c.script));
        const std::string port = std::to_string(server.Port());
        Pop3Client client;
        client.UserID = "anna";
        client.Password = c.password;
        client.TimeOut = c.timeOut;
        client.Port = server.Port();
        switch (c.server) {
        case S::Scripted:
            client.Host = "127.0.0.1";
            break;
        // The same port as the plain case, but the scheme makes the client start with TLS.
        case S::ScriptedTls:
            client.Host = "pop3s://127.0.0.1:" + port;
            break;
        case S::Refused: {
            // Listens only to obtain a free port. It closes at the end of this block, before
            // Connect is called, so the connection is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            client.Port = closed.serverPort();
            client.Host = "127.0.0.1";
            break;
        }
        case S::UnknownHost:
            client.Host = "no-such-host.invalid";
            break;
        case S::Unreachable:
            client.Host = "192.0.2.1"; // no route in the test's namespace
            break;
        // This server runs outside the test process, and its port comes from the environment. Port
        // in the URL takes the place of client.Port.
        case S::BadCertificate:
            client.Host = "pop3s://localhost:" +
                          qEnvironmentVariable("KUVERTIX_TLS_PORT_OTHER").toStdString();
            break;
        }
        bool done = false;
        std::exception_ptr error;
        client.Connect([&](std::exception_ptr e) {
            done = true;
            error = e;
        });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
        // Each case must fail. The check also has to come before the rethrow, which is undefined
        // for a null pointer.
        QVERIFY(error);
        // Only EPop3Error is caught; another exception type leaves the slot instead of passing
        // unnoticed.
        try {
            std::rethrow_exception(error);
        } catch (const EPop3Error& e) {
            QCOMPARE(int(e.Kind()), int(c.kind));
            QCOMPARE(e.Reason(), std::string(c.reason));
        }
        // An empty list means that the case makes no statement about the lines, not that none may
        // arrive.
        if (!c.sent.empty()) {
            std::vector<std::string> lines;
            for (const QByteArray& l : server.Lines())
                lines.push_back(l.toStdString());
            QCOMPARE(lines, c.sent);
        }
        // PASS goes out only after the greeting and USER were accepted, so a failure of another
        // kind must come before the password is sent. The raw bytes are searched, so an unfinished
        // line would be found too.
        if (c.kind != Pop3Failure::Pass && c.kind != Pop3Failure::Stat)
            QVERIFY(!server.Received().contains("PASS"));
        QVERIFY(!client.Connected());
    }
};

QTEST_GUILESS_MAIN(TestPop3Failures)
#include "tst_pop3failures.moc"
