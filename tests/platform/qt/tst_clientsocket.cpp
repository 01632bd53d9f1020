// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Exception.h"
#include "platform/qt/ClientSocket.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket takes its service as text, either a number or a name such as "http".
std::string PortText(quint16 port) {
    return std::to_string(port);
}

// A port on which nothing listens: bound once, then given back.
quint16 ClosedPort() {
    // Port 0 lets the system pick a free one. The server is destroyed on return, which frees the
    // port, so that connecting to it is refused. A result of 0 means that listening failed.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// A loopback listener whose accept queue is full: a further connection attempt gets no
// answer to its SYN and stays pending.
class SilentListener {
public:
    // The address starts with port 0, so bind picks one and getsockname reads it back. If a step
    // fails, port_ is or becomes 0, which the tests check before they go on.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // On Linux a backlog of 0 still holds one finished connection. This one takes that place,
        // and since nobody calls accept it keeps it until the destructor runs.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0)
            port_ = 0;
    }
    ~SilentListener() {
        ::close(filler_);
        ::close(fd_);
    }
    quint16 port() const { return port_; }

private:
    int fd_ = -1, filler_ = -1;
    quint16 port_ = 0;
};

// Counts what the socket reports through its events. Attach stores this object's address in both
// callbacks, so it must not be copied or moved afterwards.
struct Outcomes {
    int connects = 0;
    bool activeInConnect = false;
    std::vector<std::pair<ErrorEvent, int>> errors;

    void Attach(ClientSocket& socket, bool silence) {
        socket.OnConnect = [this](ClientSocket& s) {
            ++connects;
            activeInConnect = s.Active();
        };
        // The code is passed by reference: set to 0 it counts as handled, left alone the socket
        // also shows its error box. It is recorded before being cleared, so the list holds the
        // original number.
        socket.OnError = [this, silence](ClientSocket&, ErrorEvent event, int& code) {
            errors.emplace_back(event, code);
            if (silence)
                code = 0;
        };
    }
};

// The one group captures the error number; the wording in front of it is left open.
const QRegularExpression LookupErrorPattern(
    QStringLiteral("^Windows-Socket-Fehler: .+ \\((\\d+)\\), auf API 'ASync Lookup'$"));

} // namespace

class ClientSocketTest : public QObject {
    Q_OBJECT
    BoxRecorder boxes;

private slots:
    // The recorder belongs to the test object and lives through all tests, so texts of an earlier
    // one would otherwise be counted again.
    void init() { boxes.Clear(); }

    void connects_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("dotted address") << "127.0.0.1";
        QTest::newRow("host name") << "localhost";
    }
    void connects() {
        QFETCH(QString, host);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        socket.SetHost(host.toStdString());
        socket.SetService(PortText(server.serverPort()));
        socket.Open();
        QVERIFY(socket.Trying());
        // Open only starts the attempt. Even on loopback the event has to come from the event
        // loop, which first turns inside the QTRY below.
        QCOMPARE(seen.connects, 0); // never from inside Open
        QTRY_COMPARE(seen.connects, 1);
        QVERIFY(seen.activeInConnect);
        QVERIFY(socket.Active());
        QVERIFY(seen.errors.empty());

        // Setting an equal value is allowed while active, and case does not count: "LOCALHOST"
        // must not throw after "localhost". Only a different host does.
        socket.SetHost(host.toUpper().toStdString()); // the same host in other case
        try {
            socket.SetHost("example.org");
            QFAIL("changing the host while active must fail");
        } catch (const ESocketError& e) {
            QCOMPARE(e.Message(),
                     std::string("Der Wert kann nicht geändert werden, während der Socket aktiv "
                                 "ist"));
        }
        socket.Close();
        QVERIFY(!socket.Active());
        QVERIFY(!socket.Trying());
        socket.SetHost("example.org"); // free again once closed
        QVERIFY(boxes.Errors().empty());
    }

    void refused_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("silence");
        QTest::newRow("code set to 0") << "127.0.0.1" << true;
        QTest::newRow("code left") << "127.0.0.1" << false;
        // A name can stand for several addresses, such as an IPv6 and an IPv4 loopback. However
        // many are tried, there must be a single report.
        QTest::newRow("every address of a name") << "localhost" << true;
    }
    void refused() {
        QFETCH(QString, host);
        QFETCH(bool, silence);
        const quint16 port = ClosedPort();
        QVERIFY(port != 0);
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, silence);
        socket.SetHost(host.toStdString());
        socket.SetService(PortText(port));
        socket.Open();
        QTRY_COMPARE(seen.errors.size(), std::size_t(1));
        QCOMPARE(seen.errors[0].first, ErrorEvent::Connect);
        // The number is the Windows socket code for a refused connection, not the errno of this
        // platform.
        QCOMPARE(seen.errors[0].second, 10061);
        QCOMPARE(seen.connects, 0);
        QVERIFY(!socket.Trying());
        QVERIFY(!socket.Active());
        if (silence) {
            QVERIFY(boxes.Errors().empty());
        } else {
            QCOMPARE(boxes.Errors().size(), std::size_t(1));
            const std::string text = boxes.Errors()[0];
            QVERIFY2(text.starts_with("Windows-Socket-Fehler: ") &&
                         text.ends_with(" (10061), auf API 'ASync Connect'"),
                     text.c_str());
        }
        // The next open starts afresh.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        socket.SetService(PortText(server.serverPort()));
        socket.Open();
        QTRY_COMPARE(seen.connects, 1);
        socket.Close();
    }

    void lookupFails_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QList<int>>("numbers");
        // Not found, or no name server that answers in time (machines without a network).
        QTest::newRow("unknown host") << "kuvertix-probe.invalid"
                                      << "80" << QList<int>{11001, 11002};
        QTest::newRow("unknown service") << "127.0.0.1"
                                         << "kuvertix-no-such-service" << QList<int>{11004};
    }
    // No event: the socket's own error goes to the error box.
    void lookupFails() {
        QFETCH(QString, host);
        QFETCH(QString, service);
        QFETCH(QList<int>, numbers);
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        // Shorter than the 15 seconds waited below, so that a slow lookup has time to be given up
        // and reported.
        socket.SetConnectTimeout(8000);
        socket.SetHost(host.toStdString());
        socket.SetService(service.toStdString());
        socket.Open();
        QVERIFY(boxes.Errors().empty());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Errors().size(), std::size_t(1), 15000);
        const QString text = QString::fromStdString(boxes.Errors()[0]);
        const auto match = LookupErrorPattern.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        QVERIFY2(numbers.contains(match.captured(1).toInt()), qPrintable(text));
        // Although the handler would have cleared the code, the box appeared: lookup errors do not
        // pass through OnError.
        QVERIFY(seen.errors.empty());
        QCOMPARE(seen.connects, 0);
        QVERIFY(!socket.Trying());
    }

    // "http" comes from the services database: the attempt reaches the connection stage.
    void serviceByName() {
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        socket.SetHost("127.0.0.1");
        socket.SetService("http");
        socket.Open();
        // Whether something listens on that port depends on the machine, so a connection and a
        // refusal are equally good. Either one shows that the name was resolved.
        QTRY_VERIFY(seen.connects + seen.errors.size() == 1);
        QVERIFY(boxes.Errors().empty());
        socket.Close();
    }

    void connectionIsBounded() {
        SilentListener silent;
        QVERIFY(silent.port() != 0);
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        socket.SetConnectTimeout(300);
        socket.SetHost("127.0.0.1");
        socket.SetService(PortText(silent.port()));
        QElapsedTimer clock;
        clock.start();
        socket.Open();
        QTRY_COMPARE_WITH_TIMEOUT(seen.errors.size(), std::size_t(1), 10000);
        // The upper limit is loose, because a busy machine may be late, but the attempt must get
        // its full 300 ms.
        QVERIFY2(clock.elapsed() >= 300, QByteArray::number(clock.elapsed())); // never early
        QCOMPARE(seen.errors[0].first, ErrorEvent::Connect);
        QCOMPARE(seen.errors[0].second, 10060);
        QVERIFY(!socket.Trying());
    }

    // An attempt still under way at the next open is dropped without a report.
    void openAbandonsAnAttempt() {
        SilentListener silent;
        QVERIFY(silent.port() != 0);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        socket.SetConnectTimeout(400);
        socket.SetHost("127.0.0.1");
        socket.SetService(PortText(silent.port()));
        socket.Open();
        QVERIFY(socket.Trying());
        // The service may be changed here because the socket is only trying and not yet active.
        socket.SetService(PortText(server.serverPort()));
        socket.Open();
        QTRY_COMPARE(seen.connects, 1);
        socket.Close();
        // Twice the 400 ms bound, so a timeout left over from the dropped attempt would have fired
        // by now.
        QTest::qWait(800); // past the first attempt's bound: it must stay silent
        QVERIFY(seen.errors.empty());
        QCOMPARE(seen.connects, 1);

        // Two attempts to the silent listener in a row: one report, from the second.
        socket.SetService(PortText(silent.port()));
        socket.Open();
        socket.Open();
        QTRY_COMPARE_WITH_TIMEOUT(seen.errors.size(), std::size_t(1), 5000);
        // A first attempt that was not dropped would report at about the same time as the second;
        // one more full bound catches a late one.
        QTest::qWait(400);
        QCOMPARE(seen.errors.size(), std::size_t(1));
    }

    void closeInAnyState() {
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        socket.Close(); // idle
        socket.SetHost("localhost");
        // Nothing listens there, so an attempt that survived Close would end in a refusal and show
        // up in the errors checked below.
        socket.SetService(PortText(ClosedPort()));
        socket.Open();
        // The event loop has not turned since Open, so no result can have been delivered yet. The
        // wait further down gives a stray one the chance to arrive.
        socket.Close(); // during the lookup
        socket.Close();
        QTest::qWait(300);
        QCOMPARE(seen.connects, 0);
        QVERIFY(seen.errors.empty());
        QVERIFY(boxes.Errors().empty());
    }

    void noSocketLeft() {
        // Needs a descriptor of its own, so it must be listening before they are used up.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        socket.SetHost("127.0.0.1");
        socket.SetService(PortText(server.serverPort()));

        // Use up every descriptor under a lowered limit.
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit low = old;
        // Keeps the filling loop short; min leaves a limit that is already lower as it is. Only
        // the soft limit changes, so it can be raised again without privileges.
        low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> held;
        // Opens until the system refuses, which leaves no descriptor for the socket.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.push_back(fd);
        socket.Open();
        // The descriptors stay held while waiting, because the socket may be created only after
        // Open has returned.
        QTRY_COMPARE(boxes.Errors().size(), std::size_t(1));
        for (int fd : held)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &old);
        QCOMPARE(boxes.Errors()[0], std::string("Es kann kein neuer Socket erzeugt werden."));
        QVERIFY(!socket.Trying());
        // Like a failed lookup, this error goes straight to the box and not through OnError.
        QVERIFY(seen.errors.empty());
    }
};

KUVERTIX_TEST_MAIN(ClientSocketTest)
#include "tst_clientsocket.moc"
