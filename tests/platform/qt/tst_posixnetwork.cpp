// SPDX-License-Identifier: GPL-3.0-or-later
// The network code over the Linux backend, in a network of the test's own: the wait bound,
// the connector's race over every address of a name (a hosts file with two addresses for one
// name), and lookups against a name server of the test's own (an answer at once, a late
// answer, none at all).
#include "platform/core/Connector.h"
#include "platform/core/Exception.h"
#include "platform/core/Network.h"
#include "platform/core/WaitBound.h"
#include "platform/qt/ClientSocket.h"
#include "platform/qt/Pop3Client.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ErrorText.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <clocale>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Made before main, while the process has one thread.
const PrivateNetwork Net("127.0.0.1 localhost\n"
                         "::1 localhost\n"
                         "::1 twoaddr.test\n"
                         "127.0.0.1 twoaddr.test\n",
                         "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n");

// A listener whose accept queue is full: a further SYN gets no answer, the connect stays
// pending (a black hole on loopback).
class SilentListener {
public:
    SilentListener(bool v6, quint16 port) {
        sockaddr_storage storage{};
        socklen_t length;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(port);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(port);
            length = sizeof *a;
        }
        auto* address = reinterpret_cast<sockaddr*>(&storage);
        fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd_, address, length) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, address, &length) != 0)
            return;
        filler_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, address, length) == 0)
            port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~SilentListener() {
        ::close(filler_);
        ::close(fd_);
    }
    quint16 Port() const { return port_; }

private:
    int fd_ = -1, filler_ = -1;
    quint16 port_ = 0;
};

// The name server of the network: "nx.test" does not exist (at once), "late.test" neither,
// but the answer comes after lateMs; every other name gets no answer at all.
class NameServer {
public:
    explicit NameServer(int lateMs) : lateMs_(lateMs) {
        ok_ = socket_.bind(QHostAddress::LocalHost, 53);
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] { Read(); });
    }
    bool Ok() const { return ok_; }
    int LateQueries() const { return lateQueries_; }
    int LateAnswers() const { return lateAnswers_; }

private:
    void Read() {
        while (socket_.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            QByteArray query(static_cast<int>(socket_.pendingDatagramSize()), '\0');
            socket_.readDatagram(query.data(), query.size(), &from, &port);
            if (query.size() < 12)
                continue;
            const QByteArray name = Name(query);
            QByteArray reply = query;
            reply[2] = static_cast<char>(0x80 | (query[2] & 0x01)); // a reply; RD as asked
            reply[3] = static_cast<char>(0x83);                     // RA, NXDOMAIN
            if (name == "nx.test") {
                socket_.writeDatagram(reply, from, port);
            } else if (name == "late.test") {
                ++lateQueries_;
                QTimer::singleShot(lateMs_, &socket_, [this, reply, from, port] {
                    socket_.writeDatagram(reply, from, port);
                    ++lateAnswers_;
                });
            }
        }
    }
    static QByteArray Name(const QByteArray& query) {
        QByteArray name;
        for (int i = 12; i < query.size() && query[i] != 0;) {
            const int length = static_cast<unsigned char>(query[i]);
            if (!name.isEmpty())
                name += '.';
            name += query.mid(i + 1, length);
            i += length + 1;
        }
        return name.toLower();
    }
    QUdpSocket socket_;
    int lateMs_;
    bool ok_ = false;
    int lateQueries_ = 0;
    int lateAnswers_ = 0;
};

struct Outcome {
    bool finished = false;
    bool ok = false;
    std::string error;
    Pop3Failure kind = Pop3Failure::Other;
};

Pop3Client::Done Recorder(Outcome& o) {
    return [&o](std::exception_ptr e) {
        o.finished = true;
        o.ok = !e;
        o.error = ErrorText<EPop3Error>(e);
        try {
            if (e)
                std::rethrow_exception(e);
        } catch (const EPop3Error& x) {
            o.kind = x.Kind();
        } catch (...) {
        }
    };
}

// Descriptors the process holds now.
int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The addresses of a name in the order the system gives them.
QStringList Addresses(const char* name) {
    QStringList out;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN];
        const void* bytes =
            a->ai_family == AF_INET6
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
        inet_ntop(a->ai_family, bytes, text, sizeof text);
        out << QString::fromLatin1(text);
    }
    freeaddrinfo(found);
    return out;
}

} // namespace

class PosixNetworkTest : public QObject {
    Q_OBJECT
    BoxRecorder boxes;

private slots:
    void init() { boxes.Clear(); }

    // A bound restarted while it runs counts from the restart, later or sooner alike, and
    // never ends before its time.
    void waitRunsFromItsRestart_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("restartAt"); // -1: not restarted
        QTest::addColumn<int>("second");
        QTest::newRow("once") << 60 << -1 << 0;
        QTest::newRow("restarted later") << 300 << 200 << 300;
        QTest::newRow("restarted sooner") << 1000 << 50 << 100;
    }
    void waitRunsFromItsRestart() {
        QFETCH(int, first);
        QFETCH(int, restartAt);
        QFETCH(int, second);
        QElapsedTimer clock;
        qint64 expiredAt = -1;
        WaitBound bound(SystemNetwork().Events(), [&] { expiredAt = clock.elapsed(); });
        clock.start();
        bound.Start(first);
        if (restartAt >= 0)
            QTimer::singleShot(restartAt, Qt::PreciseTimer, [&] { bound.Start(second); });
        QVERIFY(QTest::qWaitFor([&] { return expiredAt >= 0; }, 5000));
        const qint64 due = restartAt >= 0 ? restartAt + second : first;
        QVERIFY2(expiredAt >= due, QByteArray::number(expiredAt));
        QVERIFY2(expiredAt < due + 500, QByteArray::number(expiredAt));
        QVERIFY(!bound.Active());
    }

    void interleavesFamilies() {
        NetAddress a6, b6, a4, b4;
        a6.family = b6.family = NetAddress::Family::V6;
        a6.bytes[15] = 1;
        b6.bytes[15] = 2;
        a4.bytes = {192, 0, 2, 1};
        b4.bytes = {192, 0, 2, 2};
        const std::vector<NetAddress> order = Connector::Interleave({a6, b6, a4, b4});
        QCOMPARE(order.size(), std::size_t(4));
        QVERIFY(order[0] == a6 && order[1] == a4 && order[2] == b6 && order[3] == b4);
        QCOMPARE(QString::fromStdString(a6.Text()), QStringLiteral("::1"));
        QCOMPARE(QString::fromStdString(b4.Text()), QStringLiteral("192.0.2.2"));
    }

    // A name with an address that refuses or swallows the connection and one that answers:
    // the one that answers is reached, well within the bound, by the POP3 client and the
    // probe alike. When every address swallows it, the bound ends the attempt.
    void everyAddressIsTried_data() {
        QTest::addColumn<QString>("first"); // what [::1] does: refuse, silent
        QTest::addColumn<bool>("answers");  // 127.0.0.1 answers
        QTest::newRow("refused first") << "refuse" << true;
        QTest::newRow("silent first") << "silent" << true;
        QTest::newRow("all silent") << "silent" << false;
    }
    void everyAddressIsTried() {
        if (!Net.Ready())
            QSKIP("needs root: a private network and hosts file");
        QCOMPARE(Addresses("twoaddr.test"), (QStringList{"::1", "127.0.0.1"}));
        QFETCH(QString, first);
        QFETCH(bool, answers);
        using S = ServerStep;
        ScriptedPop3Server server(
            {S::Say("+OK"), S::Say("+OK"), S::Say("+OK"), S::Say("+OK 7 1"), S::Say("+OK")});
        std::unique_ptr<SilentListener> silent4;
        quint16 port = server.Port();
        if (!answers) {
            silent4 = std::make_unique<SilentListener>(false, 0);
            port = silent4->Port();
        }
        QVERIFY(port != 0);
        std::unique_ptr<SilentListener> silent6;
        if (first == "silent") {
            silent6 = std::make_unique<SilentListener>(true, port);
            QVERIFY(silent6->Port() == port);
        }

        const int bound = 2000;
        Pop3Client client;
        client.Host = "twoaddr.test";
        client.Port = port;
        client.TimeOut = bound;
        client.UserID = "anna";
        client.Password = "geheim";
        const int descriptors = OpenDescriptors();
        Outcome o;
        QElapsedTimer clock;
        clock.start();
        client.Connect(Recorder(o));
        QVERIFY(QTest::qWaitFor([&] { return o.finished; }, 3 * bound));
        const qint64 ms = clock.elapsed();
        if (answers) {
            QVERIFY2(o.ok, o.error.c_str());
            QCOMPARE(client.MessageCount(), 7);
            // Raced, not in turn: the answering address did not wait for the silent one.
            QVERIFY2(ms < bound / 2, QByteArray::number(ms));
            // The losing attempt is dropped: only the winner's socket is open (and the
            // server's end of it, in this process too), until the end.
            QCOMPARE(OpenDescriptors(), descriptors + 2);
            Outcome quit;
            client.Disconnect(Recorder(quit));
            QVERIFY(QTest::qWaitFor([&] { return quit.finished; }, bound));
            QVERIFY(quit.ok);
        } else {
            QCOMPARE(QString::fromStdString(o.error),
                     QStringLiteral("Zeitüberschreitung beim Verbindungsaufbau zu twoaddr.test"));
            QCOMPARE(int(o.kind), int(Pop3Failure::TimedOut));
            QVERIFY2(ms >= bound && ms < bound + 1000, QByteArray::number(ms));
        }
        QTRY_COMPARE(OpenDescriptors(), descriptors);

        // The probe: its bound covers the lookup and the connection.
        QTcpServer listener;
        if (answers)
            QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        const quint16 probePort = answers ? listener.serverPort() : port;
        std::unique_ptr<SilentListener> probeSilent6;
        if (answers && first == "silent") {
            probeSilent6 = std::make_unique<SilentListener>(true, probePort);
            QVERIFY(probeSilent6->Port() == probePort);
        }
        ClientSocket probe;
        int connects = 0;
        std::vector<int> errors;
        probe.OnConnect = [&](ClientSocket&) { ++connects; };
        probe.OnError = [&](ClientSocket&, ErrorEvent, int& code) {
            errors.push_back(code);
            code = 0;
        };
        probe.SetConnectTimeout(bound);
        probe.SetHost("twoaddr.test");
        probe.SetService(std::to_string(probePort));
        clock.restart();
        probe.Open();
        QVERIFY(QTest::qWaitFor([&] { return connects + errors.size() > 0; }, 3 * bound));
        if (answers) {
            QCOMPARE(connects, 1);
            QVERIFY(probe.Active());
            QVERIFY2(clock.elapsed() < bound / 2, QByteArray::number(clock.elapsed()));
        } else {
            QCOMPARE(errors, std::vector<int>{10060});
        }
        QVERIFY(boxes.Errors().empty());
    }

    // Lookups in German under any locale: a name that does not exist, and one whose answer
    // comes after the bound (the late answer changes nothing and leaves nothing behind).
    void lookupFailuresInGerman() {
        if (!Net.Ready())
            QSKIP("needs root: a private network and resolver configuration");
        std::setlocale(LC_ALL, "C.UTF-8");
        NameServer names(800);
        QVERIFY(names.Ok());
        struct Row {
            const char* host;
            int bound;
            const char* probeText;
            const char* pop3Text;
            Pop3Failure kind;
        };
        const Row rows[] = {
            {"nx.test", 2000, "Der Host ist unbekannt (11001)", "Server nx.test nicht gefunden",
             Pop3Failure::Lookup},
            {"late.test", 300, "Der Namensdienst hat nicht rechtzeitig geantwortet (11002)",
             "Zeitüberschreitung bei der Namensauflösung von late.test", Pop3Failure::TimedOut},
        };
        for (const Row& r : rows) {
            boxes.Clear();
            ClientSocket probe;
            probe.SetConnectTimeout(r.bound);
            probe.SetHost(r.host);
            probe.SetPort(110);
            probe.Open();
            QTRY_COMPARE_WITH_TIMEOUT(boxes.Errors().size(), std::size_t(1), 5000);
            QCOMPARE(QString::fromStdString(boxes.Errors()[0]),
                     QStringLiteral("Windows-Socket-Fehler: %1, auf API 'ASync Lookup'")
                         .arg(QString::fromUtf8(r.probeText)));

            Pop3Client client;
            client.Host = r.host;
            client.TimeOut = r.bound;
            client.UserID = "anna";
            client.Password = "geheim";
            Outcome o;
            client.Connect(Recorder(o));
            QVERIFY(QTest::qWaitFor([&] { return o.finished; }, 5000));
            QCOMPARE(QString::fromStdString(o.error), QString::fromUtf8(r.pop3Text));
            QCOMPARE(int(o.kind), int(r.kind));
        }
        // The late answers come and are dropped: no box, no second result.
        QVERIFY(QTest::qWaitFor(
            [&] { return names.LateQueries() >= 2 && names.LateAnswers() == names.LateQueries(); },
            5000));
        QTest::qWait(100);
        QCOMPARE(boxes.Errors().size(), std::size_t(1));
        std::setlocale(LC_ALL, "");
    }
};

KUVERTIX_TEST_MAIN(PosixNetworkTest)
#include "tst_posixnetwork.moc"
