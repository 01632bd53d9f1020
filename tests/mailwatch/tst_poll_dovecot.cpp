// SPDX-License-Identifier: GPL-3.0-or-later
// The poll against a real POP3 server (Dovecot): counts, a wrong password, a missing user.
#include "data/Funktionen.h"
#include "mailwatch/qt/Hauptfenster.h"
#include "platform/qt/ClientSocket.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/DovecotFixture.h"
#include "tests/support/Icons.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"
#include "tests/support/WindowUnderTest.h"
#include "trayicon/TrayIcon.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>

namespace {
// The account's result in the last poll; none fails the test.
const AccountResult& Result(const PollResults& results, std::int32_t id) {
    // Static because a reference to it is returned, so the fallback has to outlive the call.
    static const AccountResult none;
    const AccountResult* found = results.Find(id);
    // qFail records the failure but does not leave the function, so a value must still be returned
    // below.
    if (!found)
        QTest::qFail("no result for the account", __FILE__, __LINE__);
    return found ? *found : none;
}
} // namespace

class PollDovecotTest : public QObject {
    Q_OBJECT
private slots:
    void pollCountsEveryAnsweringAccount() {
        if (!DovecotFixture::Available())
            QSKIP("dovecot is not installed");
        // Declared before the main window, so it is destroyed after it and the server outlives the
        // window that polls it.
        DovecotFixture dovecot;
        // Each entry is user, password and number of mails. The 4 mails of carl make a wrongly
        // counted account visible: the sum would be 7, not 3.
        QVERIFY2(dovecot.Start({{"anna", "geheim", 3}, {"bert", "pw", 0}, {"carl", "x", 4}}),
                 dovecot.Error());
        MainWindowFixture main;
        THauptWindow* w = main.w;
        QVERIFY(w);
        const std::string server = "pop3://127.0.0.1:" + std::to_string(dovecot.Port());
        // Only the first two can log in: carl has another password on the server, and niemand has
        // no mailbox there.
        const std::pair<const char*, const char*> accounts[] = {
            {"anna", "geheim"}, {"bert", "pw"}, {"carl", "falsch"}, {"niemand", "x"}};
        for (const auto& [user, password] : accounts) {
            w->ClientDataSet1.Append();
            w->ClientDataSet1.SetField("Verbindung", user);
            w->ClientDataSet1.SetField("Servername", server);
            w->ClientDataSet1.SetField("Benutzername", user);
            w->ClientDataSet1.SetField("Passwort", Kodieren(password, Kontenschluessel()));
            w->ClientDataSet1.Post();
        }
        QElapsedTimer clock;
        clock.start();
        // Calls the connect handler directly, so the poll starts without a probe connection first.
        Dispatch([w] { w->ClientSocket1Connect(*w->ClientSocket1); });
        // The macro keeps processing events while it waits, for up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!w->PollRunning(), 30000);
        qInfo("poll of 4 accounts took %lld ms", static_cast<long long>(clock.elapsed()));
        QCOMPARE(MailSumme, 3);
        // An empty mailbox still counts as polled: bert adds 0 to the sum and is not among the 2
        // failed accounts.
        QCOMPARE(w->TrayIcon1->Hint(),
                 std::string("3 Email auf dem Server!!\n2 Konten nicht abgefragt"));
        // Each account's own result: a wrong password and an unknown user are both refused
        // at PASS.
        const char* const results[] = {"3 Emails", "0 Emails", "Anmeldung abgelehnt",
                                       "Anmeldung abgelehnt"};
        // Ids start at 1 and follow the order in which the rows were appended, hence the id - 1
        // into the array.
        for (std::int32_t id = 1; id <= 4; ++id) {
            const AccountResult& r = Result(w->Results, id);
            QCOMPARE(r.ok ? std::to_string(r.count) + " Emails" : r.reason,
                     std::string(results[id - 1]));
        }
        QCOMPARE(w->TrayIcon1->Icon().Handle(), IconAuf->Handle());
        // Failed logins show up in the tip and the results, but must not open a box.
        QVERIFY(main.boxes.boxes.empty());
        // Every account logged out again: nothing deleted, nothing left open.
        QCOMPARE(QDir(dovecot.Maildir("anna") + "/new").entryList(QDir::Files).size() +
                     QDir(dovecot.Maildir("anna") + "/cur").entryList(QDir::Files).size(),
                 3);
    }
};

KUVERTIX_TEST_MAIN(PollDovecotTest)
#include "tst_poll_dovecot.moc"
