// SPDX-License-Identifier: GPL-3.0-or-later
// Check timer and connectivity probe against real loopback listeners.
#include "data/Funktionen.h"
#include "mailwatch/qt/Hauptfenster.h"
#include "platform/qt/ClientSocket.h"
#include "platform/qt/Timer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Icons.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"
#include "tests/support/WindowUnderTest.h"
#include "trayicon/TrayIcon.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <memory>

using Kind = Application::BoxKind;

// The tip after the poll of the one account, which fails.
const std::string NoMail = "Keine Emails vorhanden\n1 Konto nicht abgefragt";

class ProbeTest : public MainWindowTest {
    Q_OBJECT
private:
    // A port on 127.0.0.1 with nobody listening: bound once, then freed.
    static quint16 ClosedPort() {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        const quint16 port = s.serverPort();
        s.close();
        return port;
    }
    void ProbeTo(const std::string& host, quint16 port) {
        Testserver = host;
        w->ClientSocket1->SetService(std::to_string(port));
        w->Timer1Timer();
    }

private slots:
    void init() {
        OpenMainWindow();
        QVERIFY(w);
        QCOMPARE(boxes->boxes.size(), size_t(0));
        QCOMPARE(w->Timer1->Interval(), 60000u);
        // An empty table is not probed for: one account, whose poll fails at once (it has no
        // password) without a box.
        AccountTable& t = w->ClientDataSet1;
        t.Append();
        t.SetField("Verbindung", "Anna");
        t.SetField("Servername", "127.0.0.1");
        t.SetField("Benutzername", "anna");
        t.Post();
    }
    void cleanup() { main.reset(); }

    void successClosesAndSetsPollInterval() {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        SpannePOP = 15;
        ProbeTo("127.0.0.1", listener.serverPort());
        QTRY_VERIFY(listener.hasPendingConnections());
        // The poll ends at once after the connect handler.
        QTRY_COMPARE(w->TrayIcon1->Hint(), NoMail);
        QCOMPARE(w->Timer1->Interval(), 900000u);
        QVERIFY(!w->ClientSocket1->Active());
        QTcpSocket* peer = listener.nextPendingConnection();
        QVERIFY(peer);
        // The probe closes at once and sends nothing.
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(peer->bytesAvailable(), 0);
        QVERIFY(boxes->boxes.empty());
    }

    void pollIntervalFromSettings_data() {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<uint>("interval");
        QTest::newRow("0 stops") << 0 << 0u;
        QTest::newRow("1") << 1 << 60000u;
        QTest::newRow("71582 fits unsigned") << 71582 << 4294920000u;
        QTest::newRow("71583 wraps") << 71583 << 12704u;
        QTest::newRow("-1 as unsigned product") << -1 << 4294907296u;
    }
    void pollIntervalFromSettings() {
        QFETCH(int, minutes);
        QFETCH(uint, interval);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        SpannePOP = minutes;
        ProbeTo("127.0.0.1", listener.serverPort());
        QTRY_COMPARE(w->TrayIcon1->Hint(), NoMail);
        QCOMPARE(w->Timer1->Interval(), interval);
        if (interval == 0)
            QCOMPARE(w->Timer1->RemainingTime(), -1);
    }

    void refusedShowsBoxThenIntervalAndTip_data() {
        QTest::addColumn<int>("summe");
        QTest::addColumn<QString>("tip");
        QTest::newRow("no mail") << 0 << "Keine Internetverbindung";
        QTest::newRow("3 from the last poll") << 3 << "3 Email vorhanden";
    }
    void refusedShowsBoxThenIntervalAndTip() {
        QFETCH(int, summe);
        QFETCH(QString, tip);
        MailSumme = summe;
        SpanneINet = 2;
        // The interval is written only after the box is closed.
        std::uint32_t intervalWhileOpen = 0;
        boxes->whileOpen = [&](const Application::BoxRequest&) {
            intervalWhileOpen = w->Timer1->Interval();
        };
        ProbeTo("127.0.0.1", ClosedPort());
        QTRY_COMPARE(boxes->Count(Kind::Message), 1);
        QCOMPARE(boxes->boxes[0].text, std::string("Keine Verbindung zum Server 127.0.0.1"));
        QCOMPARE(boxes->boxes[0].caption, Application::instance()->Title());
        QCOMPARE(intervalWhileOpen, 60000u);
        QCOMPARE(w->Timer1->Interval(), 120000u);
        QCOMPARE(QString::fromStdString(w->TrayIcon1->Hint()), tip);
        QCOMPARE(MailSumme, summe);
        QVERIFY(!w->ClientSocket1->Trying());
        QCOMPARE(boxes->Count(Kind::Error), 0);
    }

    void emptyTestserverProbesLocalhost() {
        ProbeTo("", ClosedPort());
        QTRY_COMPARE(boxes->Count(Kind::Message), 1);
        QCOMPARE(boxes->boxes[0].text, std::string("Keine Verbindung zum Server localhost"));
        QCOMPARE(w->ClientSocket1->Host(), std::string("localhost"));
    }

    // A host that doesn't resolve (a blank counts as set and is not trimmed) reaches the error
    // box with the socket's text; interval and tip stay.
    void failedLookupLeavesIntervalAndTip_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("blank") << " ";
        QTest::newRow("unknown name") << "kuvertix-probe.invalid";
    }
    void failedLookupLeavesIntervalAndTip() {
        QFETCH(QString, host);
        SpanneINet = 5;
        const std::string hintBefore = w->TrayIcon1->Hint();
        ProbeTo(host.toStdString(), 80);
        QCOMPARE(w->ClientSocket1->Host(), host.toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), size_t(1), 40000);
        QCOMPARE(boxes->boxes[0].kind, Kind::Error);
        QVERIFY2(boxes->boxes[0].text.rfind("Windows-Socket-Fehler: ", 0) == 0,
                 boxes->boxes[0].text.c_str());
        QCOMPARE(w->Timer1->Interval(), 60000u);
        QCOMPARE(w->TrayIcon1->Hint(), hintBefore);
    }

    // While the failure box is open, a second failure opens no second box but still sets the
    // interval and the tip.
    void secondFailureWhileBoxOpenSkipsItsBox() {
        SpanneINet = 3;
        MailSumme = 4;
        const quint16 port = ClosedPort();
        std::uint32_t intervalAfterInner = 0;
        std::string tipAfterInner;
        bool nested = false;
        boxes->whileOpen = [&](const Application::BoxRequest& r) {
            if (r.kind != Kind::Message || nested)
                return;
            nested = true;
            // The box "is open": a tick comes and its attempt fails too.
            w->Timer1Timer();
            QTRY_VERIFY(!w->ClientSocket1->Trying());
            QTRY_COMPARE(w->Timer1->Interval(), 180000u);
            intervalAfterInner = w->Timer1->Interval();
            tipAfterInner = w->TrayIcon1->Hint();
        };
        ProbeTo("127.0.0.1", port);
        QTRY_VERIFY(nested);
        QTRY_COMPARE(w->TrayIcon1->Hint(), std::string("4 Email vorhanden"));
        QCOMPARE(boxes->Count(Kind::Message), 1);
        QCOMPARE(intervalAfterInner, 180000u);
        QCOMPARE(tipAfterInner, std::string("4 Email vorhanden"));
        // With the box closed, the next failure shows its box again.
        ProbeTo("127.0.0.1", port);
        QTRY_COMPARE(boxes->Count(Kind::Message), 2);
    }

    // Offline, a host name that doesn't resolve: while its error box is open, the failures of
    // further ticks show no box of their own; once it is answered, the next failure shows one.
    void lookupFailuresWhileBoxOpenShowOneBox() {
        int inner = 0;
        boxes->whileOpen = [&](const Application::BoxRequest& r) {
            if (r.kind != Kind::Error || inner > 0)
                return;
            for (inner = 1; inner <= 2; ++inner) {
                w->Timer1Timer();
                QVERIFY(w->ClientSocket1->Trying());
                QTRY_VERIFY_WITH_TIMEOUT(!w->ClientSocket1->Trying(), 40000);
            }
        };
        ProbeTo("kuvertix-probe.invalid", 80);
        QTRY_VERIFY_WITH_TIMEOUT(inner == 3, 90000);
        QCOMPARE(boxes->Count(Kind::Error), 1);
        QCOMPARE(w->Timer1->Interval(), 60000u);
        ProbeTo("kuvertix-probe.invalid", 80);
        QTRY_COMPARE_WITH_TIMEOUT(boxes->Count(Kind::Error), 2, 40000);
        QCOMPARE(boxes->boxes.size(), size_t(2));
    }

    // A tick comes through the timer itself and starts the probe.
    void tickStartsProbe() {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        Testserver = "127.0.0.1";
        w->ClientSocket1->SetService(std::to_string(listener.serverPort()));
        SpannePOP = 1;
        w->Timer1->SetInterval(50);
        QTRY_VERIFY(listener.hasPendingConnections());
        QTRY_COMPARE(w->Timer1->Interval(), 60000u);
        QTRY_COMPARE(w->TrayIcon1->Hint(), NoMail);
    }
};

KUVERTIX_TEST_MAIN(ProbeTest)
#include "tst_probe.moc"
