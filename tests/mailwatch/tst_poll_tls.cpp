// SPDX-License-Identifier: GPL-3.0-or-later
// The poll over TLS against a real POP3 server (Dovecot with ssl = required): a pop3s account
// counts into the tip; plain text to the TLS port adds nothing and nothing is reported.
#include "data/Funktionen.h"
#include "mailwatch/qt/Hauptfenster.h"
#include "platform/qt/ClientSocket.h"
#include "platform/qt/Pop3Client.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/DovecotFixture.h"
#include "tests/support/Icons.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"
#include "tests/support/WindowUnderTest.h"
#include "trayicon/TrayIcon.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The account's result in the last poll; none fails the test.
const AccountResult& Result(const PollResults& results, std::int32_t id) {
    static const AccountResult none;
    const AccountResult* found = results.Find(id);
    if (!found)
        QTest::qFail("no result for the account", __FILE__, __LINE__);
    return found ? *found : none;
}
} // namespace

class PollTlsTest : public QObject {
    Q_OBJECT
private slots:
    void pop3sAccountCountsInTheTip() {
        if (!QSslSocket::supportsSsl())
            QFAIL("Qt has no TLS backend");
        if (!DovecotFixture::Available())
            QSKIP("dovecot is not installed");
        QTemporaryDir certs;
        QVERIFY(DovecotFixture::MakeTestCertificates(certs.path()));
        DovecotFixture dovecot;
        QVERIFY2(dovecot.Start({{"anna", "geheim", 3}}, certs.path() + "/localhost.pem",
                               certs.path() + "/localhost.key"),
                 dovecot.Error());
        QFile ca(certs.path() + "/ca.pem");
        QVERIFY(ca.open(QIODevice::ReadOnly));
        Pop3Client::SetTestCaCertificates(ca.readAll().toStdString());

        MainWindowFixture main;
        THauptWindow* w = main.w;
        QVERIFY(w);
        const std::string port = std::to_string(dovecot.Port());
        const std::pair<std::string, std::string> accounts[] = {
            {"pop3s://127.0.0.1:" + port, "geheim"},
            // Plain text to the TLS-only port, and the right password: fails, adds nothing.
            {"pop3://127.0.0.1:" + port, "geheim"},
        };
        for (const auto& [server, password] : accounts) {
            w->ClientDataSet1.Append();
            w->ClientDataSet1.SetField("Verbindung", server);
            w->ClientDataSet1.SetField("Servername", server);
            w->ClientDataSet1.SetField("Benutzername", "anna");
            w->ClientDataSet1.SetField("Passwort", Kodieren(password, Kontenschluessel()));
            w->ClientDataSet1.Post();
        }
        Dispatch([w] { w->ClientSocket1Connect(*w->ClientSocket1); });
        QTRY_VERIFY_WITH_TIMEOUT(!w->PollRunning(), 30000);
        Pop3Client::SetTestCaCertificates({});
        QCOMPARE(MailSumme, 3);
        QCOMPARE(w->TrayIcon1->Hint(),
                 std::string("3 Email auf dem Server!!\n1 Konto nicht abgefragt"));
        QCOMPARE(w->TrayIcon1->Icon().Handle(), IconAuf->Handle());
        QVERIFY(main.boxes.boxes.empty());
        QVERIFY(Result(w->Results, 1).ok);
        QVERIFY(!Result(w->Results, 2).ok);

        // The authority not trusted any more: the certificate is refused, with its reason.
        w->NMPOP31->TimeOut = 2000; // the plain-text account waits for its greeting in vain
        Dispatch([w] { w->ClientSocket1Connect(*w->ClientSocket1); });
        QTRY_VERIFY_WITH_TIMEOUT(!w->PollRunning(), 30000);
        QCOMPARE(Result(w->Results, 1).reason,
                 std::string("Zertifikat ungültig: nicht von einer vertrauenswürdigen Stelle "
                             "ausgestellt"));
        QCOMPARE(w->TrayIcon1->Hint(),
                 std::string("Keine Emails vorhanden\n2 Konten nicht abgefragt"));
    }
};

KUVERTIX_TEST_MAIN(PollTlsTest)
#include "tst_poll_tls.moc"
