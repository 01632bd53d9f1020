// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client over loopback against a scripted server: one row per server behaviour.
#include "platform/core/Exception.h"
#include "platform/qt/Pop3Client.h"
#include "tests/support/ErrorText.h"
#include "tests/support/ScriptedPop3Server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

using S = ServerStep;
// Doubles as a marker: exchange() demands that a row carrying this value lasts at least 400 ms, so
// give it only to rows that really wait that long.
constexpr int ShortTimeOut = 400;

// What one callback reported. Recorder() keeps a reference to it, so an Outcome must live until
// its callback has run or its client is deleted.
struct Outcome {
    bool finished = false;
    bool ok = false;
    std::string error;
    // Stays Other on success and when the exception is not an EPop3Error, so only a differing
    // value proves that a kind was read.
    Pop3Failure kind = Pop3Failure::Other;
    int calls = 0;
};

// Builds a callback that writes into o. A null exception_ptr means success. The kind can only be
// read by rethrowing, and the catch-all keeps other exception types from escaping into the client.
Pop3Client::Done Recorder(Outcome& o) {
    return [&o](std::exception_ptr e) {
        // Counted apart from finished, because a flag alone would hide a second call.
        ++o.calls;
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

// One row of the table, filled by position: a new field belongs at the end, or the values of the
// existing rows shift. The script's first step is the greeting, and each later step answers one
// command. Rows may stop early and take the defaults.
struct Case {
    const char* name;
    std::vector<ServerStep> script;
    std::string password = "geheim";
    bool connectOk = false;
    // Compared only when connectOk is set; a failed Connect leaves it unchecked.
    int count = 0;
    QList<QByteArray> sent;                          // lines the server received, in order
    std::optional<bool> disconnectOk = std::nullopt; // only when connected
    // Null skips the comparison of texts; a failed Connect must still give some non-empty error.
    const char* errorText = nullptr;                 // the Connect's (or Disconnect's) error
    int timeOut = 5000; // short only where the case waits for the bound to run out
    std::optional<Pop3Failure> kind = std::nullopt; // of the Connect's failure
};

// What a login sends once the greeting has arrived. It contains the default password, so it fits
// only rows that keep "geheim".
const QList<QByteArray> LoginLines = {"USER anna", "PASS geheim", "STAT"};

// Called once to name the rows and again for each row run, which picks its case by index. The
// order must therefore be the same on every call.
std::vector<Case> Cases() {
    const S ok = S::Say("+OK");
    std::vector<Case> c;
    c.push_back({"normal count",
                 {S::Say("+OK POP3 ready"), ok, ok, S::Say("+OK 3 1200"), S::Say("+OK bye")},
                 "geheim",
                 true,
                 3,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    c.push_back({"STAT 0",
                 {ok, ok, ok, S::Say("+OK 0 0"), ok},
                 "geheim",
                 true,
                 0,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    // An unreadable count does not fail the login: STAT was answered with +OK, so Connect succeeds
    // and the count is 0.
    c.push_back({"STAT not a number",
                 {ok, ok, ok, S::Say("+OK many 12"), ok},
                 "geheim",
                 true,
                 0,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    c.push_back({"STAT negative",
                 {ok, ok, ok, S::Say("+OK -7 12"), ok},
                 "geheim",
                 true,
                 0,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, so the expected 0 shows that an
    // overflowing number is dropped, not wrapped.
    c.push_back({"STAT huge",
                 {ok, ok, ok, S::Say("+OK 4294967297 12"), ok},
                 "geheim",
                 true,
                 0,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    // The largest value an int holds is still accepted, which fixes the upper edge of the range
    // next to the row above.
    c.push_back({"STAT int32 max",
                 {ok, ok, ok, S::Say("+OK 2147483647 1"), ok},
                 "geheim",
                 true,
                 2147483647,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    // Raw steps spell out their own line ends, here a bare LF without CR, and the count must still
    // be read.
    c.push_back({"LF-only line ends",
                 {S::Raw("+OK hi\n"), S::Raw("+OK\n"), S::Raw("+OK\n"), S::Raw("+OK 5 9\n"),
                  S::Raw("+OK\n")},
                 "geheim",
                 true,
                 5,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    // Even a refusal in the greeting is followed by QUIT, while USER is not sent.
    c.push_back({"negative greeting",
                 {S::Say("-ERR busy"), S::Say("+OK bye")},
                 "geheim",
                 false,
                 0,
                 {"QUIT"},
                 std::nullopt,
                 "Server antwortet negativ: -ERR busy"});
    c.push_back({"USER rejected",
                 {ok, S::Say("-ERR who?"), ok},
                 "geheim",
                 false,
                 0,
                 {"USER anna", "QUIT"},
                 std::nullopt,
                 "Server antwortet negativ: -ERR who?"});
    // The server's reply repeats the password, so the error is a fixed text instead of the quoted
    // reply. Compare "PASS rejected, QUIT unanswered", where the harmless "-ERR nope" is quoted.
    c.push_back({"PASS rejected",
                 {ok, ok, S::Say("-ERR bad password geheim"), ok},
                 "geheim",
                 false,
                 0,
                 {"USER anna", "PASS geheim", "QUIT"},
                 std::nullopt,
                 "Anmeldung abgelehnt"});
    // The login itself worked, yet Connect fails as a whole when STAT is refused, and QUIT still
    // goes out.
    c.push_back({"STAT rejected",
                 {ok, ok, ok, S::Say("-ERR locked"), ok},
                 "geheim",
                 false,
                 0,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 std::nullopt});
    // Connect has already succeeded here, so the refusal belongs to Disconnect. errorText is then
    // compared with the Disconnect's error.
    c.push_back({"QUIT refused after STAT",
                 {ok, ok, ok, S::Say("+OK 2 10"), S::Say("-ERR no")},
                 "geheim",
                 true,
                 2,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 false,
                 "Server antwortet negativ: -ERR no"});
    // The script ends after the greeting, so the QUIT gets no reply. Connect reports only after
    // that wait has run out, and it must still give the first error, not the timeout.
    c.push_back({"failure, QUIT unanswered",
                 {S::Say("-ERR busy")},
                 "geheim",
                 false,
                 0,
                 {"QUIT"},
                 std::nullopt,
                 "Server antwortet negativ: -ERR busy"});
    c.back().timeOut = ShortTimeOut;
    c.push_back({"PASS rejected, QUIT unanswered",
                 {ok, ok, S::Say("-ERR nope")},
                 "geheim",
                 false,
                 0,
                 {"USER anna", "PASS geheim", "QUIT"},
                 std::nullopt,
                 "Server antwortet negativ: -ERR nope"});
    c.back().timeOut = ShortTimeOut;
    c.back().kind = Pop3Failure::Pass; // the refusal, not the unanswered QUIT
    // Each wait runs from its own start: replies at 60 % of the bound never add up to it.
    const int slow = ShortTimeOut * 6 / 10;
    c.push_back({"each reply at 60 % of the bound",
                 {S::SayAfter(slow, "+OK"), S::SayAfter(slow, "+OK"), S::SayAfter(slow, "+OK"),
                  S::SayAfter(slow, "+OK 2 1"), S::SayAfter(slow, "+OK")},
                 "geheim",
                 true,
                 2,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    c.back().timeOut = ShortTimeOut;
    // After a timeout the client sends nothing more, not even QUIT. This differs from a refusal,
    // where QUIT follows.
    c.push_back({"silent greeting",
                 {S::Quiet()},
                 "geheim",
                 false,
                 0,
                 {},
                 std::nullopt,
                 "Zeitüberschreitung: keine Antwort vom Server"});
    c.back().timeOut = ShortTimeOut;
    c.push_back({"silent after USER", {ok}, "geheim", false, 0, {"USER anna"}});
    c.back().timeOut = ShortTimeOut;
    c.push_back({"silent after PASS", {ok, ok}, "geheim", false, 0, {"USER anna", "PASS geheim"}});
    c.back().timeOut = ShortTimeOut;
    c.push_back({"silent after STAT", {ok, ok, ok}, "geheim", false, 0, LoginLines});
    c.back().timeOut = ShortTimeOut;
    // The count was already delivered, so Connect succeeds and the timeout is reported by
    // Disconnect.
    c.push_back({"silent after QUIT",
                 {ok, ok, ok, S::Say("+OK 1 1")},
                 "geheim",
                 true,
                 1,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 false,
                 "Zeitüberschreitung: keine Antwort vom Server"});
    c.back().timeOut = ShortTimeOut;
    // "+OK 3" arrives without a line end before the connection closes. An unfinished line must not
    // be taken as a count of 3.
    c.push_back({"closed mid reply",
                 {ok, ok, ok, S::Hangup("+OK 3")},
                 "geheim",
                 false,
                 0,
                 LoginLines,
                 std::nullopt,
                 "Verbindung vom Server unterbrochen"});
    c.push_back({"closed at once",
                 {S::Hangup()},
                 "geheim",
                 false,
                 0,
                 {},
                 std::nullopt,
                 "Verbindung vom Server unterbrochen"});
    // The reply and the close come together; the complete line must be used before the close is
    // treated as an error.
    c.push_back({"QUIT answered, then closed",
                 {ok, ok, ok, S::Say("+OK 1 1"), S::Hangup("+OK\r\n")},
                 "geheim",
                 true,
                 1,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    // 4 + 2100 = 2104 characters before the line end, more than the 2048 that "line at the bound"
    // shows to be accepted.
    c.push_back({"overlong line",
                 {S::Raw("+OK " + QByteArray(2100, 'x') + "\r\n")},
                 "geheim",
                 false,
                 0,
                 {},
                 std::nullopt,
                 "Antwortzeile des Servers ist zu lang"});
    // No line end ever comes, so the length has to be checked while data is still arriving.
    // Otherwise this row would end in a timeout with a different text.
    c.push_back({"overlong line without end",
                 {S::Raw("+OK " + QByteArray(100000, 'x'))},
                 "geheim",
                 false,
                 0,
                 {},
                 std::nullopt,
                 "Antwortzeile des Servers ist zu lang"});
    // 4 + 2044 = 2048 characters before the line end must pass. The STAT reply "+OK 1" also shows
    // that the count is enough without a size after it.
    c.push_back({"line at the bound",
                 {S::Raw("+OK " + QByteArray(2044, 'x') + "\r\n"), ok, ok, S::Say("+OK 1"), ok},
                 "geheim",
                 true,
                 1,
                 LoginLines + QList<QByteArray>{"QUIT"},
                 true});
    // Data keeps trickling in, yet the wait must run out: it covers the whole reply line and does
    // not start again with each piece received.
    c.push_back({"drip-fed greeting",
                 {S::Trickle("+OK " + QByteArray(200, 'x') + "\r\n", 20)},
                 "geheim",
                 false,
                 0,
                 {},
                 std::nullopt,
                 "Zeitüberschreitung: keine Antwort vom Server"});
    c.back().timeOut = ShortTimeOut;
    // The password is checked before connecting, so the script's step is never used and exchange()
    // expects no connection at all.
    c.push_back({"CR in password",
                 {ok},
                 "ge\rheim",
                 false,
                 0,
                 {},
                 std::nullopt,
                 "Benutzername oder Passwort enthält unzulässige Zeichen (Zeilenumbruch oder "
                 "Nullzeichen)"});
    // Sent unchecked, the part after the line feed would reach the server as a QUIT command of its
    // own.
    c.push_back({"LF in password", {ok}, "ge\nQUIT", false, 0, {}});
    // The length 7 is needed: without it the string would end at the NUL and the row would test
    // the plain password "ge".
    c.push_back({"NUL in password", {ok}, std::string("ge\0heim", 7), false, 0, {}});
    c.push_back({"empty password",
                 {ok},
                 "",
                 false,
                 0,
                 {},
                 std::nullopt,
                 "Benutzername oder Passwort fehlt"});
    return c;
}

// Descriptors the process holds now.
int OpenDescriptors() {
    // Socket entries are links whose targets do not exist as files, and QDir lists such links only
    // with QDir::System. Reading the directory may itself hold a descriptor, so compare two
    // results instead of using one as an exact number.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Runs the event loop until the condition holds and returns false when ms has passed first. The
// client and the server both live in this thread, so neither makes progress without it.
bool Wait(const std::function<bool()>& condition, int ms = 5000) {
    return QTest::qWaitFor(condition, ms);
}

} // namespace

// Qt Test runs the private slots one by one, and exchange() once for each row of exchange_data().
// Each slot builds its own client and, where needed, its own server, so no state passes between
// them.
class TestPop3Client : public QObject {
    Q_OBJECT
private slots:
    void exchange_data();
    void exchange();
    void userNameWithLineBreakSendsNothing();
    void refusedConnectionLeavesNothing();
    void unknownHostFails();
    void wrongSchemeFails();
    void urlForms();
    void callbackIsQueuedAndSingle();
    void busyRefusesSecondCall();
    void deleteMidExchange();
    void deleteInsideCallback();
    void reuseAfterFailure();
};

void TestPop3Client::exchange_data() {
    QTest::addColumn<int>("index");
    const auto cases = Cases();
    for (int i = 0; i < int(cases.size()); ++i)
        QTest::newRow(cases[i].name) << i;
}

// Plays one case from start to end: Connect, then Disconnect if it succeeded, then a look at what
// the server received. The checks on the server come last because the bytes are only complete once
// the client has closed.
void TestPop3Client::exchange() {
    QFETCH(int, index);
    // Copied on purpose: the vector returned by Cases() is gone after this statement, so a
    // reference would dangle.
    const Case c = Cases()[index];
    ScriptedPop3Server server(c.script);
    QVERIFY(server.Port() != 0);

    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    client.TimeOut = c.timeOut;
    client.UserID = "anna";
    client.Password = c.password;

    Outcome connect;
    QElapsedTimer clock;
    clock.start();
    client.Connect(Recorder(connect));
    // The callback must not run inside Connect itself; it needs a turn of the event loop.
    QVERIFY(!connect.finished);
    QVERIFY(Wait([&] { return connect.finished; }));
    // Every wait is bounded: even the slowest case ends within a few bounds.
    QVERIFY2(clock.elapsed() < 2 * c.timeOut + 1000, QByteArray::number(clock.elapsed()));
    QCOMPARE(connect.ok, c.connectOk);
    if (c.kind)
        QCOMPARE(int(connect.kind), int(*c.kind));
    QVERIFY(!client.Busy());
    Outcome disconnect;
    if (c.connectOk) {
        QVERIFY(client.Connected());
        QCOMPARE(client.MessageCount(), c.count);
        client.Disconnect(Recorder(disconnect));
        QVERIFY(Wait([&] { return disconnect.finished; }));
        QCOMPARE(disconnect.ok, c.disconnectOk.value_or(true));
        QCOMPARE(client.MessageCount(), c.count); // the count stays after a failed QUIT
    } else {
        QVERIFY(!connect.error.empty());
    }
    // Holds for both branches: a Disconnect that failed or timed out must also leave the client
    // unconnected.
    QVERIFY(!client.Connected());
    // A wait that runs out has lasted its whole bound, never less.
    if (c.timeOut == ShortTimeOut)
        QVERIFY2(clock.elapsed() >= ShortTimeOut, QByteArray::number(clock.elapsed()));
    // A row has one error text. It belongs to Disconnect if Connect was expected to succeed, and
    // to Connect otherwise.
    if (c.errorText)
        QCOMPARE(QString::fromStdString(c.connectOk ? disconnect.error : connect.error),
                 QString::fromUtf8(c.errorText));
    // No error may quote the password. The empty password is left out because find("") matches any
    // string at position 0.
    QVERIFY(c.password.empty() || connect.error.find(c.password) == std::string::npos);

    // Rows with another password and no expected lines are those refused by the check of the login
    // data. A silent greeting also expects no lines, but it keeps the default password and does
    // connect.
    if (c.sent.isEmpty() && c.password != "geheim") {
        QCOMPARE(server.Connections(), 0); // refused before any traffic
    } else if (server.Connections() > 0) {
        // The client closed its side: the server sees the end of the connection.
        QVERIFY(Wait([&] { return server.ClientClosed(); }));
    }
    // Compared only after the server has seen the close, so lines still on their way cannot be
    // missed. The order and the number of lines count too.
    QCOMPARE(server.Lines(), c.sent);
    QVERIFY(server.Received().isEmpty() || server.Received().endsWith("\r\n"));
    QTest::qWait(50); // nothing more arrives after the end
    QCOMPARE(connect.calls, 1);
    // Zero when Connect failed, because Disconnect was not called then.
    QVERIFY(disconnect.calls <= 1);
}

void TestPop3Client::userNameWithLineBreakSendsNothing() {
    ScriptedPop3Server server({S::Say("+OK")});
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    // Sent as it stands, this would arrive as two commands, USER anna and DELE 1.
    client.UserID = "anna\r\nDELE 1";
    client.Password = "p";
    Outcome o;
    client.Connect(Recorder(o));
    QVERIFY(Wait([&] { return o.finished; }));
    QVERIFY(!o.ok);
    QTest::qWait(50);
    QCOMPARE(server.Connections(), 0);
}

void TestPop3Client::refusedConnectionLeavesNothing() {
    quint16 port;
    {
        // Port 0 lets the system choose a free port. The probe closes at the end of the block, so
        // nothing should listen there when the client connects.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    // Taken after the probe has closed and before the client exists, so a difference later can
    // only come from the attempt.
    const int descriptors = OpenDescriptors();
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.UserID = "u";
    client.Password = "p";
    Outcome o;
    client.Connect(Recorder(o));
    QVERIFY(Wait([&] { return o.finished; }));
    QVERIFY(!o.ok);
    QCOMPARE(OpenDescriptors(), descriptors); // the attempt's socket is closed
    QCOMPARE(QString::fromStdString(o.error),
             QStringLiteral("Keine Verbindung zu 127.0.0.1, Port %1").arg(port));
    QVERIFY(!client.Connected());
    // The socket object may be deleted later through the event loop, so a child that is still
    // there gets time to go.
    QVERIFY(client.findChildren<QAbstractSocket*>().isEmpty() ||
            Wait([&] { return client.findChildren<QAbstractSocket*>().isEmpty(); }));

    // The next Connect starts afresh.
    ScriptedPop3Server server({S::Say("+OK"), S::Say("+OK"), S::Say("+OK"), S::Say("+OK 6")});
    // Only the port changes; the host and login data of the failed attempt are used again.
    client.Port = server.Port();
    Outcome second;
    client.Connect(Recorder(second));
    QVERIFY(Wait([&] { return second.finished; }));
    QVERIFY(second.ok);
    QCOMPARE(client.MessageCount(), 6);
}

void TestPop3Client::unknownHostFails() {
    Pop3Client client;
    // The top-level domain .invalid is reserved and has no hosts. A resolver that does not answer
    // gives the timeout text instead, so both outcomes are accepted below.
    client.Host = "no-such-host.invalid";
    client.UserID = "u";
    client.Password = "p";
    client.TimeOut = 3000;
    Outcome o;
    client.Connect(Recorder(o));
    QVERIFY(Wait([&] { return o.finished; }, 10000));
    QVERIFY(!o.ok);
    QVERIFY2(o.error == "Server no-such-host.invalid nicht gefunden" ||
                 o.error.rfind("Zeitüberschreitung bei der Namensauflösung", 0) == 0,
             o.error.c_str());
}

void TestPop3Client::wrongSchemeFails() {
    Pop3Client client;
    client.Host = "imap://127.0.0.1";
    client.UserID = "u";
    client.Password = "p";
    Outcome o;
    client.Connect(Recorder(o));
    QVERIFY(!o.finished);
    QVERIFY(Wait([&] { return o.finished; }));
    QCOMPARE(QString::fromStdString(o.error),
             QStringLiteral("Unbekanntes Protokoll in der Serveradresse: imap://127.0.0.1"));
}

// Checks the URL forms of Host: a scheme in either case, a trailing slash, and an IPv6 address in
// brackets.
void TestPop3Client::urlForms() {
    const std::vector<ServerStep> script{S::Say("+OK"), S::Say("+OK"), S::Say("+OK"),
                                         S::Say("+OK 8 1"), S::Say("+OK")};
    struct Form {
        QHostAddress address;
        QString host; // %1: the port
    };
    const Form forms[] = {{QHostAddress::LocalHost, "pop3://127.0.0.1:%1"},
                          {QHostAddress::LocalHost, "POP3://localhost:%1/"},
                          {QHostAddress::LocalHostIPv6, "pop3://[::1]:%1"}};
    for (const Form& f : forms) {
        ScriptedPop3Server server(script, f.address);
        // A machine without IPv6 cannot listen on ::1; that form is then left out instead of
        // failing the test.
        if (!server.Listening()) {
            qInfo("no %s here", qPrintable(f.address.toString()));
            continue;
        }
        Pop3Client client;
        client.Host = f.host.arg(server.Port()).toStdString();
        client.Port = 1; // the URL's port counts, not this one
        client.UserID = "u";
        client.Password = "p";
        Outcome o;
        client.Connect(Recorder(o));
        QVERIFY(Wait([&] { return o.finished; }));
        QVERIFY2(o.ok, o.error.c_str());
        QCOMPARE(client.MessageCount(), 8);
    }
}

void TestPop3Client::callbackIsQueuedAndSingle() {
    Pop3Client client;
    Outcome o;
    client.Connect(Recorder(o)); // empty user: fails, but never inside the call
    QVERIFY(!o.finished);
    Outcome d;
    client.Disconnect(Recorder(d)); // not connected: success, also later
    QVERIFY(!d.finished);
    // Both callbacks are pending at once; neither may replace the other.
    QVERIFY(Wait([&] { return o.finished && d.finished; }));
    QVERIFY(!o.ok);
    QVERIFY(d.ok);
    QTest::qWait(20);
    QCOMPARE(o.calls, 1);
    QCOMPARE(d.calls, 1);
}

void TestPop3Client::busyRefusesSecondCall() {
    ScriptedPop3Server server({S::Say("+OK"), S::Say("+OK"), S::Say("+OK"), S::Say("+OK 1")});
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    client.UserID = "u";
    client.Password = "p";
    Outcome first, second;
    client.Connect(Recorder(first));
    // Called while the first Connect is still under way. It must fail on its own without
    // disturbing the first, which still succeeds over the single connection.
    client.Connect(Recorder(second));
    QVERIFY(Wait([&] { return first.finished && second.finished; }));
    QVERIFY(first.ok);
    QVERIFY(!second.ok);
    QCOMPARE(QString::fromStdString(second.error),
             QStringLiteral("Der POP3-Client ist beschäftigt"));
    QCOMPARE(server.Connections(), 1);
}

void TestPop3Client::deleteMidExchange() {
    ScriptedPop3Server server({S::Say("+OK"), S::Quiet()});
    auto* client = new Pop3Client;
    client->Host = "127.0.0.1";
    client->Port = server.Port();
    client->UserID = "u";
    client->Password = "p";
    Outcome o;
    client->Connect(Recorder(o));
    // One received line means USER has arrived. The next step is silent, so the client is deleted
    // while it waits for a reply.
    QVERIFY(Wait([&] { return server.Lines().size() == 1; }));
    delete client;
    QVERIFY(Wait([&] { return server.ClientClosed(); }));
    QTest::qWait(50);
    QVERIFY(!o.finished); // the owner is gone: no callback

    // Deleted while the lookup is still under way.
    auto* other = new Pop3Client;
    other->Host = "localhost";
    other->UserID = "u";
    other->Password = "p";
    // Uses the same Outcome again: finished would become true if either client called back after
    // its deletion.
    other->Connect(Recorder(o));
    delete other;
    QTest::qWait(50);
    QVERIFY(!o.finished);
}

void TestPop3Client::deleteInsideCallback() {
    ScriptedPop3Server server({S::Say("-ERR go away"), S::Say("+OK")});
    // QPointer turns null when the object is destroyed, which is how the end of the test sees that
    // the delete took place.
    QPointer<Pop3Client> client = new Pop3Client;
    client->Host = "127.0.0.1";
    client->Port = server.Port();
    client->UserID = "u";
    client->Password = "p";
    bool called = false;
    // The client is destroyed while its own callback is running, so it must not touch its members
    // after the call. A failing QVERIFY in here only leaves the lambda, and the check at the end
    // then fails as well.
    client->Connect([&](std::exception_ptr e) {
        called = true;
        QVERIFY(e);
        delete client.data();
    });
    QVERIFY(Wait([&] { return called; }));
    QVERIFY(client.isNull());
}

void TestPop3Client::reuseAfterFailure() {
    // One client, many accounts in a row, as the poll uses it.
    Pop3Client client;
    client.TimeOut = ShortTimeOut;
    int total = 0;
    for (int i = 0; i < 6; ++i) {
        // Rounds 0, 2 and 4 succeed, 1, 3 and 5 are refused at PASS. In a refused round the step
        // "+OK 2 1" answers the QUIT.
        const bool good = i % 2 == 0;
        ScriptedPop3Server server({S::Say("+OK"), S::Say("+OK"), S::Say(good ? "+OK" : "-ERR auth"),
                                   S::Say("+OK 2 1"), S::Say("+OK")});
        client.Host = "127.0.0.1";
        client.Port = server.Port();
        client.UserID = "u";
        client.Password = "p";
        Outcome c;
        client.Connect(Recorder(c));
        // The next round may start only when this callback has run, as a Connect during another
        // one is refused as busy.
        QVERIFY(Wait([&] { return c.finished; }));
        QCOMPARE(c.ok, good);
        if (c.ok) {
            total += client.MessageCount();
            Outcome d;
            client.Disconnect(Recorder(d));
            QVERIFY(Wait([&] { return d.finished; }));
            QVERIFY(d.ok);
        }
    }
    // Three good rounds with 2 messages each; a refused round adds nothing.
    QCOMPARE(total, 6);
}

QTEST_GUILESS_MAIN(TestPop3Client)
#include "tst_pop3client.moc"
