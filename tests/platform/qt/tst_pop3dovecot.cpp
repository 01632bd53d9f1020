// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client against a real POP3 server: a private Dovecot on loopback.
#include "platform/core/Exception.h"
#include "platform/qt/Pop3Client.h"
#include "tests/support/DovecotFixture.h"
#include "tests/support/ErrorText.h"

#include <QTest>

namespace {

// done means that the exchange came to an end, not that it succeeded. ok speaks of Connect alone,
// so a failed Disconnect shows only as a non-empty error beside ok.
struct Result {
    bool done = false;
    bool ok = false;
    std::string error;
};

// Connect, read the count, Disconnect: what the poll does for one account.
Result Poll(Pop3Client& client, int& count) {
    Result r;
    bool connected = false;
    client.Connect([&](std::exception_ptr e) {
        connected = true;
        r.ok = !e;
        r.error = ErrorText(e);
    });
    if (!QTest::qWaitFor([&] { return connected; }, 10000))
        return r;
    if (!r.ok) {
        // A refused Connect leaves nothing to disconnect, so the exchange counts as done and error
        // holds the reason.
        r.done = true;
        return r;
    }
    // Written only after a successful Connect; a caller that starts with -1 can tell an untouched
    // count from an empty mailbox.
    count = client.MessageCount();
    bool disconnected = false;
    client.Disconnect([&](std::exception_ptr e) {
        disconnected = true;
        if (e)
            r.error = "Disconnect failed";
    });
    r.done = QTest::qWaitFor([&] { return disconnected; }, 10000);
    return r;
}

} // namespace

// All slots share one Dovecot and its users, started in initTestCase(). They only count messages
// and delete none, so they do not depend on each other's order.
class TestPop3Dovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void counts();
    void wrongPasswordFailsOnlyThatAccount();
    void fiftyAccountsInARow();

private:
    DovecotFixture dovecot_;
    QList<DovecotUser> users_;
};

// Qt Test runs this first; a skip or a failure here keeps the other slots from running.
void TestPop3Dovecot::initTestCase() {
    if (!DovecotFixture::Available())
        QSKIP("dovecot is not installed (scripts/install-deps.sh)");
    // User i gets i % 7 messages, so user3 has 3 and user7 has none. These 50 must stay at the
    // front of the list, because fiftyAccountsInARow() reads them by index.
    for (int i = 0; i < 50; ++i)
        users_.append({QStringLiteral("user%1").arg(i), QStringLiteral("pw-%1").arg(i), i % 7});
    users_.append({"anna", "geheim", 3});
    users_.append({"leer", "nichts", 0});
    QVERIFY2(dovecot_.Start(users_), dovecot_.Error());
}

void TestPop3Dovecot::counts() {
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = dovecot_.Port();
    for (const auto& [user, password, expected] :
         {std::tuple{"anna", "geheim", 3}, std::tuple{"leer", "nichts", 0}}) {
        client.UserID = user;
        client.Password = password;
        int count = -1;
        const Result r = Poll(client, count);
        QVERIFY2(r.done && r.ok, r.error.c_str());
        // Needed besides ok, because a failed Disconnect leaves ok set.
        QVERIFY2(r.error.empty(), r.error.c_str());
        QCOMPARE(count, expected);
        QVERIFY(!client.Connected());
    }
    // The URL form reaches the same server.
    client.Host = "pop3://localhost:" + std::to_string(dovecot_.Port());
    client.UserID = "anna";
    client.Password = "geheim";
    int count = -1;
    QVERIFY(Poll(client, count).ok);
    QCOMPARE(count, 3);
}

void TestPop3Dovecot::wrongPasswordFailsOnlyThatAccount() {
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = dovecot_.Port();
    int total = 0;
    // A wrong password and an unknown user stand between good accounts, all polled by one client,
    // so a failure that lingered would spoil the account after it.
    const std::pair<const char*, const char*> accounts[] = {
        {"anna", "falsch"}, {"anna", "geheim"}, {"niemand", "x"}, {"user3", "pw-3"}};
    int failures = 0;
    for (const auto& [user, password] : accounts) {
        client.UserID = user;
        client.Password = password;
        int count = 0;
        const Result r = Poll(client, count);
        QVERIFY(r.done);
        if (r.ok)
            total += count;
        else {
            ++failures;
            // rfind with position 0 is a test for the prefix; the rest is the server's own
            // wording.
            QVERIFY2(r.error.rfind("Server antwortet negativ: -ERR", 0) == 0, r.error.c_str());
            // For the password "x" this also means that the reply may not contain that letter
            // anywhere.
            QVERIFY(r.error.find(password) == std::string::npos);
        }
    }
    QCOMPARE(failures, 2);
    // anna has 3 messages and user3 has 3 % 7 = 3.
    QCOMPARE(total, 3 + 3);
}

void TestPop3Dovecot::fiftyAccountsInARow() {
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = dovecot_.Port();
    int total = 0, expected = 0;
    for (int i = 0; i < 50; ++i) {
        client.UserID = users_[i].name.toStdString();
        client.Password = users_[i].password.toStdString();
        int count = -1;
        const Result r = Poll(client, count);
        QVERIFY2(r.done && r.ok && r.error.empty(), qPrintable(users_[i].name));
        QCOMPARE(count, users_[i].messages);
        total += count;
        expected += users_[i].messages;
    }
    // Seven full cycles of 0 to 6 give 7 * 21 = 147, and user49 adds 49 % 7 = 0.
    QCOMPARE(total, expected);
    // Dovecot logs this for a session ended by QUIT, so it shows from the server's side that
    // Disconnect does more than drop the connection.
    QVERIFY(dovecot_.Log().contains("Logged out"));
}

QTEST_GUILESS_MAIN(TestPop3Dovecot)
#include "tst_pop3dovecot.moc"
