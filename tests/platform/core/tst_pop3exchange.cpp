// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 exchange state machine and the mailbox address parser, without any I/O.
#include "platform/core/MailboxUrl.h"
#include "platform/core/Pop3Exchange.h"

#include <QTest>

using State = Pop3Exchange::State;

// The tests play the transport by hand: they report events such as Opened, Received, TimedOut and
// PeerClosed, and check the instructions that come back (bytes to send, whether to arm the wait,
// whether the operation is done and the connection is to be closed). Qt Test runs a slot once per
// row of the slot with the same name plus _data.
class TestPop3Exchange : public QObject {
    Q_OBJECT
private slots:
    void replyWords_data();
    void replyWords();
    void fullExchange();
    void pipelinedRepliesInOneChunk();
    void lineBound();
    void failureEndsWithQuit();
    void timeOutAndCloseWithoutQuit();
    void errorNeverHoldsThePassword();
    void mailboxUrl_data();
    void mailboxUrl();
};

// Each row checks two independent functions on the same line, so a line can be negative and still
// carry a count: "+ok 5 1" gives false and 5.
void TestPop3Exchange::replyWords_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("positive");
    QTest::addColumn<int>("count");
    QTest::newRow("plain") << QByteArray("+OK 3 1200") << true << 3;
    QTest::newRow("zero") << QByteArray("+OK 0 0") << true << 0;
    QTest::newRow("runs of blanks") << QByteArray("  +OK   7\t99") << true << 7;
    // The search for +OK covers the whole first word and not just its start, so "x+OKy" is
    // positive. The count is still taken from the second word.
    QTest::newRow("+OK inside the word") << QByteArray("x+OKy 5 1") << true << 5;
    QTest::newRow("lower case is not +OK") << QByteArray("+ok 5 1") << false << 5;
    QTest::newRow("+OK in the second word only") << QByteArray("-ERR +OK") << false << 0;
    QTest::newRow("not a number") << QByteArray("+OK abc 12") << true << 0;
    // The second word has to be a number as a whole. "12abc" gives 0, not the 12 it begins with.
    QTest::newRow("digits then junk") << QByteArray("+OK 12abc 12") << true << 0;
    QTest::newRow("no second word") << QByteArray("+OK") << true << 0;
    QTest::newRow("negative") << QByteArray("+OK -5 1") << true << 0;
    QTest::newRow("plus sign") << QByteArray("+OK +5 1") << true << 5;
    QTest::newRow("int32 max") << QByteArray("+OK 2147483647 1") << true << 2147483647;
    // One above the int32 maximum gives 0; the value neither wraps to a negative number nor stops
    // at 2147483647.
    QTest::newRow("beyond int32") << QByteArray("+OK 2147483648 1") << true << 0;
    QTest::newRow("huge") << QByteArray("+OK 99999999999999999999999 1") << true << 0;
    // The limit is on the value and not on the number of digits: this word is longer than
    // 2147483647 and still gives 42.
    QTest::newRow("leading zeros") << QByteArray("+OK 0000000000042") << true << 42;
    QTest::newRow("empty") << QByteArray("") << false << 0;
}

void TestPop3Exchange::replyWords() {
    QFETCH(QByteArray, line);
    QFETCH(bool, positive);
    QFETCH(int, count);
    const std::string_view v(line.constData(), line.size());
    QCOMPARE(Pop3Exchange::IsPositive(v), positive);
    QCOMPARE(Pop3Exchange::ParseCount(v), count);
}

// One complete session in order: greeting, USER, PASS, STAT, then a QUIT that the server refuses.
// The replies come with CR LF, with LF alone and in pieces.
void TestPop3Exchange::fullExchange() {
    Pop3Exchange x;
    auto out = x.Start("anna", "geheim");
    QVERIFY(!out.done);
    QCOMPARE(x.CurrentState(), State::Opening);
    out = x.Opened();
    // The server speaks first in POP3, so an opened connection only starts the wait for the
    // greeting and has nothing to send yet.
    QVERIFY(out.arm);
    QVERIFY(out.send.empty());
    out = x.Received("+OK ready\r\n");
    QCOMPARE(out.send, std::string("USER anna\r\n"));
    QVERIFY(out.arm);
    out = x.Received("+OK\n"); // LF only
    QCOMPARE(out.send, std::string("PASS geheim\r\n"));
    out = x.Received("+O");
    QVERIFY(out.send.empty());
    QVERIFY(!out.arm); // a partial line does not extend the wait
    // The held "+O" and this chunk join to "+OK logged in", which answers PASS and brings out
    // STAT.
    out = x.Received("K logged in\r\n");
    QCOMPARE(out.send, std::string("STAT\r\n"));
    out = x.Received("+OK 4 5000\r\n");
    // The STAT reply ends the connect operation but leaves the connection open for a later Quit,
    // hence done without close.
    QVERIFY(out.done && out.ok && !out.close);
    QVERIFY(x.Connected());
    QCOMPARE(x.MessageCount(), 4);
    out = x.Quit();
    QCOMPARE(out.send, std::string("QUIT\r\n"));
    out = x.Received("-ERR cannot\r\n");
    // A refused QUIT counts as a failed operation, yet the connection is closed and the state
    // returns to Idle all the same.
    QVERIFY(out.done && !out.ok && out.close);
    QCOMPARE(out.error, std::string("Server antwortet negativ: -ERR cannot"));
    QCOMPARE(out.failure, Pop3Failure::Quit);
    QCOMPARE(x.CurrentState(), State::Idle);
    QCOMPARE(x.MessageCount(), 4); // the count stays readable after the refused QUIT
    out = x.Quit();                // not connected: nothing to do
    QVERIFY(out.done && out.ok && out.send.empty());
}

void TestPop3Exchange::pipelinedRepliesInOneChunk() {
    Pop3Exchange x;
    x.Start("u", "p");
    x.Opened();
    // The first four lines answer the greeting, USER, PASS and STAT in turn. The commands they
    // bring out are collected in one send string, in order, and the fifth line has no request to
    // answer.
    auto out = x.Received("+OK a\r\n+OK b\r\n+OK c\r\n+OK 9 1\r\n+OK stray\r\n");
    QCOMPARE(out.send, std::string("USER u\r\nPASS p\r\nSTAT\r\n"));
    QVERIFY(out.done && out.ok);
    QCOMPARE(x.MessageCount(), 9);
    // Bytes nobody asked for are dropped, not taken as the QUIT reply.
    x.Received("-ERR unsolicited\r\n");
    x.Quit();
    out = x.Received("+OK bye\r\n");
    QVERIFY(out.done && out.ok);
}

void TestPop3Exchange::lineBound() {
    // "+OK " takes four bytes, so "+OK " + max is exactly MaxLine bytes long. The line end does
    // not count towards the bound.
    const std::string max(Pop3Exchange::MaxLine - 4, 'x');
    {
        Pop3Exchange x; // a line of exactly the bound, split before its CR LF
        x.Start("u", "p");
        x.Opened();
        // With the CR the held text is MaxLine + 1 bytes, but a CR at the end may be the first
        // half of the line end, so this must not fail yet.
        auto out = x.Received("+OK " + max + "\r");
        QVERIFY(!out.done);
        out = x.Received("\n");
        QCOMPARE(out.send, std::string("USER u\r\n"));
    }
    {
        Pop3Exchange x; // one byte more, still without a line end: fails at once, no QUIT
        x.Start("u", "p");
        x.Opened();
        // The held text is now MaxLine + 2 bytes and does not end in CR, so nothing that follows
        // could still make it a line within the bound.
        auto out = x.Received("+OK " + max + "yz");
        QVERIFY(out.done && !out.ok && out.close);
        QVERIFY(out.send.empty());
        QCOMPARE(out.error, std::string(pop3text::LineTooLong));
        QCOMPARE(out.failure, Pop3Failure::Malformed);
    }
    {
        Pop3Exchange x; // one byte more with its line end
        x.Start("u", "p");
        x.Opened();
        // The line before its CR LF is MaxLine + 1 bytes. That its end arrives in the same chunk
        // does not make it acceptable.
        auto out = x.Received("+OK " + max + "y\r\n");
        QVERIFY(out.done && !out.ok && out.close);
        QCOMPARE(out.failure, Pop3Failure::Malformed);
    }
}

// Each pass refuses a different reply. With failAt = 2 the greeting and USER are accepted, so
// "USER u" and "PASS p" have gone out when the -ERR hits PASS.
void TestPop3Exchange::failureEndsWithQuit() {
    // The arrays here and the expected texts below are all indexed by failAt, so their order has
    // to follow the order of the exchange.
    const char* rejects[] = {"greeting", "user", "pass", "stat"};
    const Pop3Failure kinds[] = {Pop3Failure::Greeting, Pop3Failure::User, Pop3Failure::Pass,
                                 Pop3Failure::Stat};
    for (int failAt = 0; failAt < 4; ++failAt) {
        Pop3Exchange x;
        x.Start("u", "p");
        x.Opened();
        std::string sent;
        for (int step = 0; step < failAt; ++step)
            sent += x.Received("+OK\r\n").send;
        auto out = x.Received("-ERR no\r\n");
        // The connect operation is still open at this point: it ends only when the QUIT is
        // answered, and that answer gets a wait of its own.
        QVERIFY2(!out.done, rejects[failAt]);
        QCOMPARE(out.send, std::string("QUIT\r\n"));
        QVERIFY(out.arm);
        QCOMPARE(x.CurrentState(), State::QuitAfterFailure);
        // The QUIT reply, whatever it says, ends the Connect with the first failure.
        out = x.Received("+OK bye\r\n");
        QVERIFY(out.done && !out.ok && out.close);
        QCOMPARE(out.error, std::string("Server antwortet negativ: -ERR no"));
        QCOMPARE(out.failure, kinds[failAt]);
        // Only commands brought out by accepted replies were collected, so the QUIT is not part of
        // these texts.
        const std::string expected[] = {"", "USER u\r\n", "USER u\r\nPASS p\r\n",
                                        "USER u\r\nPASS p\r\nSTAT\r\n"};
        QCOMPARE(sent, expected[failAt]);
    }
}

// One object runs four exchanges in a row, which also shows that Start works again after a
// time-out, a lost connection and a failed login.
void TestPop3Exchange::timeOutAndCloseWithoutQuit() {
    Pop3Exchange x;
    x.Start("u", "p");
    x.Opened();
    x.Received("+OK\r\n");
    // The greeting has been accepted, so it is the reply to USER that fails to come. Nothing more
    // is sent, not even QUIT.
    auto out = x.TimedOut();
    QVERIFY(out.done && !out.ok && out.close && out.send.empty());
    QCOMPARE(out.error, std::string(pop3text::TimeOut));
    QCOMPARE(out.failure, Pop3Failure::TimedOut);

    x.Start("u", "p");
    x.Opened();
    x.Received("+OK\r\n+OK\r\n+OK\r\n+OK 1\r\n");
    QVERIFY(x.Connected());
    out = x.PeerClosed(); // the server hung up while idle: no operation ends
    QVERIFY(!out.done && out.close);
    QVERIFY(!x.Connected());
    // After the loss there is no session left to end, so Quit succeeds at once with nothing to
    // send.
    out = x.Quit();
    QVERIFY(out.done && out.ok && out.send.empty());

    x.Start("u", "p");
    x.Opened();
    x.Received("-ERR\r\n");
    out = x.TimedOut(); // the QUIT after a failure went unanswered: the failure is reported
    QCOMPARE(out.error, std::string("Server antwortet negativ: -ERR"));
    QCOMPARE(out.failure, Pop3Failure::Greeting);

    x.Start("u", "p"); // the same after a refused login
    x.Opened();
    // The third reply is the one to PASS, so Pass has to survive as the failure and not be
    // replaced by TimedOut.
    x.Received("+OK\r\n+OK\r\n-ERR\r\n");
    out = x.TimedOut();
    QVERIFY(out.done && !out.ok && out.close);
    QCOMPARE(out.failure, Pop3Failure::Pass);
}

// First come logins that Start itself turns down, then server replies that repeat the password.
void TestPop3Exchange::errorNeverHoldsThePassword() {
    Pop3Exchange x;
    QVERIFY(x.Start("", "p").done);
    QCOMPARE(x.Start("u", "").error, std::string(pop3text::MissingLogin));
    QCOMPARE(x.Start("u", "").failure, Pop3Failure::MissingLogin);
    // CR or LF inside a value would end the command line early, and the server would read the rest
    // as another command. The length 3 keeps the NUL byte in the string, which would otherwise end
    // after "a".
    for (const std::string& bad :
         {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        auto out = x.Start("u", bad);
        QVERIFY(out.done && !out.ok && out.send.empty());
        QCOMPARE(out.error, std::string(pop3text::UnsafeLogin));
        QCOMPARE(out.failure, Pop3Failure::UnsafeLogin);
        // The same rule holds for the user name.
        QVERIFY(x.Start(bad, "p").done);
        // A login that was turned down leaves no half-started exchange behind.
        QCOMPARE(x.CurrentState(), State::Idle);
    }
    // A reply that holds the password anywhere is not shown at all: the reason stands alone
    // (a masked copy would tell the password by what is left, "kuverti***:" for "x"). Other
    // replies are shown as they are.
    const struct {
        // The comparison respects case: in the last row "sesam42" does not match "Sesam42", so
        // that reply is shown in full.
        const char* password;
        // In the third row the password begins after 195 other bytes, so the search has to reach
        // to the end of a long reply.
        std::string reply;
        // Where the reply may be shown, the control byte \x01 appears as "?".
        const char* error;
        Pop3Failure failure;
    } rows[] = {
        {"Sesam42", "-ERR wrong password Sesam42 for u\x01", "Anmeldung abgelehnt",
         Pop3Failure::Pass},
        {"x", "-ERR kuvertix: denied", "Anmeldung abgelehnt", Pop3Failure::Pass},
        {"Sesam42", "-ERR " + std::string(190, 'y') + "Sesam42", "Anmeldung abgelehnt",
         Pop3Failure::Pass},
        {"Sesam42", "-ERR wrong password for u\x01",
         "Server antwortet negativ: -ERR wrong password for u?", Pop3Failure::Pass},
        {"sesam42", "-ERR Sesam42", "Server antwortet negativ: -ERR Sesam42", Pop3Failure::Pass},
    };
    for (const auto& row : rows) {
        x.Start("u", row.password);
        x.Opened();
        // Accepts the greeting and USER, so that the reply of the row is the answer to PASS.
        x.Received("+OK\r\n+OK\r\n");
        auto out = x.Received(row.reply + "\r\n");
        // Answers the QUIT that follows the refusal; the error and its kind are checked in this
        // last result.
        out = x.Received("+OK\r\n");
        QVERIFY(out.done && !out.ok);
        QCOMPARE(out.error, std::string(row.error));
        QCOMPARE(out.failure, row.failure);
    }
    // So is a refused QUIT after a count, and a refused greeting.
    x.Start("u", "x");
    x.Opened();
    x.Received("+OK\r\n+OK\r\n+OK\r\n+OK 1 10\r\n");
    auto out = x.Quit();
    // The password "x" is the last letter of "kuvertix", so the reply is withheld and the text for
    // a refused QUIT stands alone.
    out = x.Received("-ERR kuvertix busy\r\n");
    QCOMPARE(out.error, std::string("Abmeldung abgelehnt"));
    x.Start("u", "x");
    x.Opened();
    out = x.Received("-ERR x\r\n");
    out = x.Received("+OK\r\n");
    QCOMPARE(out.error, std::string("Server nicht bereit"));
    QCOMPARE(out.failure, Pop3Failure::Greeting);
}

// Text without "://" is taken whole as the host, with the port the test passes in and no TLS; text
// with a scheme is checked strictly. In rows that are refused, host, port and tls are fillers that
// the test does not read.
void TestPop3Exchange::mailboxUrl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::newRow("bare name") << "mail.example.org" << true << "mail.example.org" << 110 << false;
    QTest::newRow("bare address") << "10.0.0.1" << true << "10.0.0.1" << 110 << false;
    // Without a scheme the ":995" is not read as a port: it stays in the host and the port remains
    // 110.
    QTest::newRow("bare text unchanged") << "host:995" << true << "host:995" << 110 << false;
    QTest::newRow("bare empty") << "" << true << "" << 110 << false;
    QTest::newRow("pop3s") << "pop3s://mail.example.org" << true << "mail.example.org" << 995
                           << true;
    QTest::newRow("pop3s port") << "pop3s://mail.example.org:1995" << true << "mail.example.org"
                                << 1995 << true;
    QTest::newRow("pop3") << "pop3://h" << true << "h" << 110 << false;
    QTest::newRow("pop3 port slash") << "pop3://h:2110/" << true << "h" << 2110 << false;
    QTest::newRow("scheme case") << "POP3S://h" << true << "h" << 995 << true;
    // The brackets only separate the address from the port and are not part of the host.
    QTest::newRow("ipv6") << "pop3s://[::1]:995" << true << "::1" << 995 << true;
    QTest::newRow("ipv6 no port") << "pop3://[2001:db8::5]" << true << "2001:db8::5" << 110
                                  << false;
    QTest::newRow("ipv4 port") << "pop3s://127.0.0.1:9950" << true << "127.0.0.1" << 9950 << true;
    QTest::newRow("wrong scheme") << "imap://h" << false << "" << 0 << false;
    QTest::newRow("http") << "http://h:80" << false << "" << 0 << false;
    QTest::newRow("empty scheme") << "://h" << false << "" << 0 << false;
    QTest::newRow("no host") << "pop3s://" << false << "" << 0 << false;
    QTest::newRow("port only") << "pop3s://:995" << false << "" << 0 << false;
    QTest::newRow("port zero") << "pop3s://h:0" << false << "" << 0 << false;
    QTest::newRow("port too big") << "pop3s://h:65536" << false << "" << 0 << false;
    // The value would be 995, but the digits are too many for a port. Leading zeros are thus
    // treated differently here than in ParseCount.
    QTest::newRow("port long") << "pop3s://h:0000995" << false << "" << 0 << false;
    QTest::newRow("port junk") << "pop3s://h:99x" << false << "" << 0 << false;
    QTest::newRow("empty port") << "pop3s://h:" << false << "" << 0 << false;
    QTest::newRow("user info") << "pop3s://u:p@h" << false << "" << 0 << false;
    QTest::newRow("path") << "pop3s://h/inbox" << false << "" << 0 << false;
    QTest::newRow("unclosed bracket") << "pop3s://[::1" << false << "" << 0 << false;
    QTest::newRow("bracket no colon") << "pop3s://[host]" << false << "" << 0 << false;
    QTest::newRow("bracket junk") << "pop3s://[::1]x" << false << "" << 0 << false;
    // A dotted IPv4 tail is allowed as the last part and fills the place of two groups.
    QTest::newRow("ipv6 with ipv4 tail")
        << "pop3://[::ffff:10.0.0.1]" << true << "::ffff:10.0.0.1" << 110 << false;
    QTest::newRow("ipv6 full") << "pop3://[1:2:3:4:5:6:7:8]:1" << true << "1:2:3:4:5:6:7:8" << 1
                               << false;
    QTest::newRow("ipv6 trailing colon") << "pop3://[2001:db8::1:]" << false << "" << 0 << false;
    // With two "::" it would be unclear how many zero groups each stands for.
    QTest::newRow("ipv6 two runs") << "pop3://[1::2::3]" << false << "" << 0 << false;
    QTest::newRow("ipv6 nine groups") << "pop3://[1:2:3:4:5:6:7:8:9]" << false << "" << 0 << false;
    // Eight groups are already written out, so the "::" would stand for no group at all.
    QTest::newRow("ipv6 run of none") << "pop3://[1::2:3:4:5:6:7:8]" << false << "" << 0 << false;
    QTest::newRow("ipv6 long group") << "pop3://[12345::1]" << false << "" << 0 << false;
    QTest::newRow("ipv6 bad ipv4 tail") << "pop3://[::1.2.3.256]" << false << "" << 0 << false;
    QTest::newRow("only colons") << "pop3://[:::]" << false << "" << 0 << false;
    QTest::newRow("space") << "pop3s://a b" << false << "" << 0 << false;
    QTest::newRow("newline") << "pop3s://a\r\nb" << false << "" << 0 << false;
}

void TestPop3Exchange::mailboxUrl() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    // 110 is the port for text that names none; the pop3s rows expect 995 in spite of it.
    const MailboxUrlResult r = ParseMailboxUrl(text.toStdString(), 110);
    QCOMPARE(r.ok, ok);
    if (!ok) {
        QVERIFY(!r.error.empty());
        // The message has to stay on one line even for the row whose text holds a line break
        // itself.
        QVERIFY(r.error.find('\n') == std::string::npos);
        return;
    }
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    QCOMPARE(QString::fromStdString(r.address.host), host);
    QCOMPARE(int(r.address.port), port);
    QCOMPARE(r.address.tls, tls);
}

// No application object is created: the exchange and the parser are driven by plain calls and need
// no event loop.
QTEST_APPLESS_MAIN(TestPop3Exchange)
#include "tst_pop3exchange.moc"
