// SPDX-License-Identifier: GPL-3.0-or-later
// Mailbox poll, notification, sound and Test button against a scripted POP3 server.
#include "data/Funktionen.h"
#include "dialogs/qt/Configfenster.h"
#include "mailwatch/qt/Hauptfenster.h"
#include "platform/qt/ClientSocket.h"
#include "platform/qt/MediaPlayer.h"
#include "platform/qt/Pop3Client.h"
#include "platform/qt/Timer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Icons.h"
#include "tests/support/RecordingNotifier.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/Sounds.h"
#include "tests/support/TestMain.h"
#include "tests/support/WindowUnderTest.h"
#include "trayicon/TrayIcon.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QtTest>
#include <memory>
#include <utility>

using Kind = Application::BoxKind;

namespace {

// One account's server and what the user is told about it.
struct FailureRow {
    const char* name;
    std::vector<ServerStep> script;
    const char* reason;
    std::string server = "127.0.0.1"; // "refused": a port nobody listens on
    std::string password = "geheim";
    int timeOut = 5000;
};

std::vector<FailureRow> FailureRows() {
    using S = ServerStep;
    const S ok = S::Say("+OK");
    std::vector<FailureRow> rows;
    rows.push_back({"negative greeting", {S::Say("-ERR busy"), ok}, "Server nicht bereit"});
    rows.push_back({"USER rejected", {ok, S::Say("-ERR who?"), ok}, "Benutzername abgelehnt"});
    rows.push_back({"PASS rejected", {ok, ok, S::Say("-ERR denied"), ok}, "Anmeldung abgelehnt"});
    rows.push_back(
        {"STAT rejected", {ok, ok, ok, S::Say("-ERR locked"), ok}, "Postfachabfrage abgelehnt"});
    rows.push_back({"silent server", {S::Quiet()}, "Zeitüberschreitung"});
    rows.back().timeOut = 300;
    rows.push_back({"malformed reply",
                    {S::Raw("+OK " + QByteArray(3000, 'x') + "\r\n")},
                    "Ungültige Antwort des Servers"});
    rows.push_back({"closed by the server", {S::Hangup()}, "Verbindung vom Server unterbrochen"});
    rows.push_back({"refused", {}, "Verbindung abgelehnt", "refused"});
    rows.push_back({"unknown host", {}, "Server nicht gefunden", "no-such-host.invalid"});
    rows.back().timeOut = 3000;
    rows.push_back({"no password", {ok}, "Benutzername oder Passwort fehlt", "127.0.0.1", ""});
    return rows;
}

QString PollTime(const PollResults& results) {
    return QDateTime::fromSecsSinceEpoch(results.Last().when).toString("HH:mm");
}

} // namespace

using Counts = QList<QPair<int, int>>;

class PollTest : public MainWindowTest {
    Q_OBJECT
private:
    RecordingNotifiers notifiers; // before any window is made
    std::unique_ptr<ScriptedPop3Server> pop;
    QString diskAudio;

    void AddAccount(const std::string& user, const std::string& password,
                    const std::string& server = "127.0.0.1") {
        AccountTable& t = w->ClientDataSet1;
        t.Append();
        t.SetField("Verbindung", "Konto " + user);
        t.SetField("Servername", server);
        t.SetField("Benutzername", user);
        t.SetField("Passwort", Kodieren(password, Kontenschluessel()));
        t.Post();
    }
    // One check cycle whose probe has connected: steps of the connect handler, then the poll.
    void Poll() {
        Dispatch([this] { w->ClientSocket1Connect(*w->ClientSocket1); });
        QTRY_VERIFY_WITH_TIMEOUT(!w->PollRunning(), 20000);
    }
    void Test() {
        w->Button1Click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->TestRunning(), 20000);
    }
    std::uintptr_t ShownIcon() const { return w->TrayIcon1->Icon().Handle(); }
    qint64 DiskAudioSize() const {
        return QFileInfo(diskAudio).exists() ? QFileInfo(diskAudio).size() : -1;
    }

private slots:
    void initTestCase() {
        // The sound goes to a file: proof that samples were played, not only asked for.
        diskAudio = QDir::tempPath() +
                    QString("/kuvertix-poll-%1.raw").arg(QCoreApplication::applicationPid());
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", diskAudio.toUtf8());
        qputenv("SDL_DISKAUDIODELAY", "0");
    }
    void cleanupTestCase() { QFile::remove(diskAudio); }

    void init() {
        OpenMainWindow();
        pop = std::make_unique<ScriptedPop3Server>();
        QVERIFY(w);
        w->NMPOP31->Port = pop->Port();
        QFile::remove(diskAudio);
    }
    void cleanup() {
        CloseMainWindow();
        pop.reset();
    }

    // The tip: the total, and a second line when accounts failed (none failed: as it always was).
    void totals_data() {
        QTest::addColumn<QStringList>("accounts"); // user:password as stored
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("secondLine");
        QTest::addColumn<int>("waitMs"); // the poll lasts at least this, and not a second more
        QTest::newRow("empty table") << QStringList{} << 0 << "" << 0;
        QTest::newRow("2 + 3") << QStringList{"anna:pw1", "bert:pw2"} << 5 << "" << 0;
        QTest::newRow("rejected first + 1")
            << QStringList{"anna:wrong", "carl:pw3"} << 1 << "1 Konto nicht abgefragt" << 0;
        QTest::newRow("all failing")
            << QStringList{"anna:x", "nobody:y", "bert:"} << 0 << "3 Konten nicht abgefragt" << 0;
        QTest::newRow("refused QUIT still counts") << QStringList{"dora:pw4"} << 7 << "" << 0;
        QTest::newRow("zero messages") << QStringList{"emil:pw5"} << 0 << "" << 0;
        // The reply wait is bounded by 5000 ms: the silent account fails, the next counts.
        QTest::newRow("silent server, then 2")
            << QStringList{"stumm:pw6", "anna:pw1"} << 2 << "1 Konto nicht abgefragt" << 5000;
    }
    void totals() {
        QFETCH(QStringList, accounts);
        QFETCH(int, total);
        QFETCH(QString, secondLine);
        QFETCH(int, waitMs);
        const std::string second =
            secondLine.isEmpty() ? std::string() : "\n" + secondLine.toStdString();
        pop->mailboxes["stumm"] = {"pw6", 4, false, true};
        pop->mailboxes["anna"] = {"pw1", 2};
        pop->mailboxes["bert"] = {"pw2", 3};
        pop->mailboxes["carl"] = {"pw3", 1};
        pop->mailboxes["dora"] = {"pw4", 7, true};
        pop->mailboxes["emil"] = {"pw5", 0};
        for (const QString& a : accounts)
            AddAccount(a.section(':', 0, 0).toStdString(), a.section(':', 1).toStdString());
        MailSumme = 99; // set afresh by the poll
        QElapsedTimer clock;
        clock.start();
        Poll();
        if (waitMs > 0) {
            QVERIFY2(clock.elapsed() >= waitMs, QByteArray::number(clock.elapsed()));
            QVERIFY2(clock.elapsed() < waitMs + 1000, QByteArray::number(clock.elapsed()));
        }
        QCOMPARE(MailSumme, total);
        QCOMPARE(MailVorhanden, total > 0);
        if (total > 0) {
            QCOMPARE(ShownIcon(), IconAuf->Handle());
            QCOMPARE(w->TrayIcon1->Hint(),
                     std::to_string(total) + " Email auf dem Server!!" + second);
        } else {
            QCOMPARE(ShownIcon(), IconZu->Handle());
            QCOMPARE(w->TrayIcon1->Hint(), "Keine Emails vorhanden" + second);
        }
        QVERIFY(w->TrayIcon1->Hint().size() <= TTrayIcon::MaxTip);
        QVERIFY(boxes->boxes.empty());
        QCOMPARE(pop->MostAtOnce() <= 1, true);
        QCOMPARE(w->Timer1->Interval(), 900000u);
    }

    // The desktop notification: at no mail -> mail and when the total rises; none when it
    // stays or falls, none with the setting off. Summary "Neue Emails", the tip's text and
    // the accounts with mail, the open envelope.
    void desktopNotification_data() {
        QTest::addColumn<bool>("meldung");
        QTest::addColumn<Counts>("polls");       // anna's and bert's messages, one pair per poll
        QTest::addColumn<QStringList>("bodies"); // after each poll; "" for none
        const QString one = "1 Email auf dem Server!!\nKonto anna: 1";
        QTest::newRow("first mail") << true << Counts{{2, 1}}
                                    << QStringList{"3 Email auf dem Server!!\n"
                                                   "Konto anna: 2, Konto bert: 1"};
        QTest::newRow("rises, stays, falls, rises")
            << true << Counts{{1, 0}, {2, 0}, {2, 0}, {1, 0}, {1, 1}}
            << QStringList{one, "2 Email auf dem Server!!\nKonto anna: 2", "", "",
                           "2 Email auf dem Server!!\nKonto anna: 1, Konto bert: 1"};
        QTest::newRow("none between")
            << true << Counts{{1, 0}, {0, 0}, {1, 0}} << QStringList{one, "", one};
        QTest::newRow("setting off") << false << Counts{{2, 1}, {3, 1}} << QStringList{"", ""};
    }
    void desktopNotification() {
        QFETCH(bool, meldung);
        QFETCH(Counts, polls);
        QFETCH(QStringList, bodies);
        RecordingNotifier* notifier = notifiers.Last();
        QVERIFY(notifier);
        MeldungAn = meldung;
        AddAccount("anna", "pw1");
        AddAccount("bert", "pw2");
        for (int i = 0; i < polls.size(); ++i) {
            pop->mailboxes["anna"] = {"pw1", polls[i].first};
            pop->mailboxes["bert"] = {"pw2", polls[i].second};
            const std::size_t before = notifier->shown.size();
            Poll();
            if (bodies[i].isEmpty()) {
                QCOMPARE(notifier->shown.size(), before);
                continue;
            }
            QCOMPARE(notifier->shown.size(), before + 1);
            QCOMPARE(notifier->shown.back().summary, std::string("Neue Emails"));
            QCOMPARE(QString::fromStdString(notifier->shown.back().body), bodies[i]);
            QCOMPARE(notifier->shown.back().icon, IconAuf->Handle());
        }
        QVERIFY(boxes->boxes.empty());
    }

    // The notification's body: the tip (failures included), then the accounts while the line
    // is short; a name's line break does not make a line of its own.
    void notificationBody() {
        pop->mailboxes["anna"] = {"pw1", 1};
        for (int i = 0; i < 12; ++i)
            AddAccount("anna", "pw1");
        w->ClientDataSet1.SetCurrentIndex(0);
        w->ClientDataSet1.Edit();
        w->ClientDataSet1.SetField("Verbindung", "Privat\nPost");
        w->ClientDataSet1.Post();
        AddAccount("anna", "falsch");
        Poll();
        const std::string body = notifiers.Last()->shown.back().body;
        QVERIFY2(body.rfind("12 Email auf dem Server!!\n1 Konto nicht abgefragt\n"
                            "Privat Post: 1, Konto anna: 1, ",
                            0) == 0,
                 body.c_str());
        QVERIFY2(body.size() > 3 && body.compare(body.size() - 5, 5, ", …") == 0, body.c_str());
        const std::string accounts = body.substr(body.rfind('\n') + 1);
        QVERIFY(accounts.size() <= 120 + 5);
    }

    // A click on the notification opens the settings window; no notification service is no
    // error: the cycle goes on as before.
    void notificationClickAndNoService() {
        TConfigwindow settings(w->ClientDataSet1, w->Results);
        QVERIFY(!settings.isVisible());
        notifiers.Last()->Click();
        QVERIFY(settings.isVisible());
        settings.close();

        notifiers.Last()->available = false;
        pop->mailboxes["anna"] = {"pw1", 2};
        AddAccount("anna", "pw1");
        Poll();
        QCOMPARE(w->TrayIcon1->Hint(), std::string("2 Email auf dem Server!!"));
        QVERIFY(boxes->boxes.empty());
    }

    // Each kind of failure gives its reason: under the account's data in the settings window,
    // the poll in one line in its status bar, the second tip line.
    void failureReasons_data() {
        QTest::addColumn<int>("row");
        const auto rows = FailureRows();
        for (int i = 0; i < int(rows.size()); ++i)
            QTest::newRow(rows[i].name) << i;
    }
    void failureReasons() {
        QFETCH(int, row);
        const FailureRow r = FailureRows()[row];
        ScriptedPop3Server server(r.script);
        std::string host = r.server;
        if (host == "refused") {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            w->NMPOP31->Port = closed.serverPort();
            host = "127.0.0.1";
        } else {
            w->NMPOP31->Port = server.Port();
        }
        w->NMPOP31->TimeOut = r.timeOut;
        AddAccount("anna", r.password, host);
        TConfigwindow settings(w->ClientDataSet1, w->Results);
        settings.show();
        Poll();
        const QString reason = QString::fromUtf8(r.reason);
        QString shown = settings.LastResult->text();
        if (r.server == "no-such-host.invalid" && shown.endsWith(": Zeitüberschreitung"))
            shown.replace("Zeitüberschreitung", reason); // a resolver that does not answer
        QCOMPARE(shown, "Letzte Abfrage " + PollTime(w->Results) + ": " + reason);
        QCOMPARE(settings.LastPollSummary->text(),
                 "Letzte Abfrage " + PollTime(w->Results) + ": 0 von 1 Konto abgefragt, 0 Emails");
        QCOMPARE(w->TrayIcon1->Hint(),
                 std::string("Keine Emails vorhanden\n1 Konto nicht abgefragt"));
        QVERIFY(boxes->boxes.empty());
    }

    // A result belongs to its account's ID: the window shows each account's own, an account
    // added since the poll none; a deleted account's result goes with the next poll.
    void resultsFollowTheAccount() {
        pop->mailboxes["anna"] = {"pw1", 3};
        pop->mailboxes["bert"] = {"pw2", 1};
        AddAccount("anna", "falsch");
        AddAccount("bert", "pw2");
        AddAccount("anna", "pw1");
        TConfigwindow settings(w->ClientDataSet1, w->Results);
        AccountTable& t = w->ClientDataSet1;
        t.SetCurrentIndex(0);
        settings.show();
        QVERIFY(settings.LastPollSummary->text().isEmpty()); // no poll yet
        QVERIFY(settings.LastResult->text().isEmpty());
        Poll();
        const QString at = "Letzte Abfrage " + PollTime(w->Results) + ": ";
        QCOMPARE(settings.LastResult->text(), at + "Anmeldung abgelehnt");
        QCOMPARE(settings.LastPollSummary->text(), at + "2 von 3 Konten abgefragt, 4 Emails");
        t.SetCurrentIndex(1);
        QCOMPARE(settings.LastResult->text(), at + "1 Email");
        t.SetCurrentIndex(2);
        QCOMPARE(settings.LastResult->text(), at + "3 Emails");
        QVERIFY(t.LocateID(2));
        t.Delete();
        QCOMPARE(settings.LastResult->text(), at + "3 Emails");
        t.Append();
        t.SetField("Verbindung", "neu");
        t.Post();
        QVERIFY(settings.LastResult->text().isEmpty());
        QCOMPARE(w->Results.Has(2), true);
        Poll();
        QCOMPARE(w->Results.Has(2), false);
        QCOMPARE(settings.LastResult->text(), at + "Benutzername oder Passwort fehlt");
    }

    // Accounts are read by ID when their turn comes: the current record stays, a record
    // deleted meanwhile is skipped, one edited meanwhile is polled with its new data.
    void pollLeavesCurrentRecordAndFollowsEdits() {
        pop->mailboxes["anna"] = {"pw1", 2};
        pop->mailboxes["bert"] = {"pw2", 3};
        pop->mailboxes["carl"] = {"pw3", 10};
        pop->mailboxes["dora"] = {"pw4", 100};
        AddAccount("anna", "pw1");
        AddAccount("bert", "pw2");
        AddAccount("carl", "pw3");
        AccountTable& t = w->ClientDataSet1;
        t.SetCurrentIndex(1);
        pop->onUser = [&](const std::string& user) {
            if (user != "anna")
                return;
            // While the first account is polled: carl is deleted, bert now names dora.
            const std::int32_t current = t.CurrentID();
            QVERIFY(t.LocateID(3));
            t.Delete();
            QVERIFY(t.LocateID(2));
            t.Edit();
            t.SetField("Benutzername", "dora");
            t.SetField("Passwort", Kodieren("pw4", Kontenschluessel()));
            t.Post();
            QVERIFY(t.LocateID(current));
        };
        Poll();
        QCOMPARE(MailSumme, 102);
        QCOMPARE(t.CurrentID(), 2);
        QCOMPARE(t.RecordCount(), 2);
    }

    // Accounts deleted while the check runs, after their turn, are not counted as checked: the
    // status bar, the tip and the results know only the accounts still there.
    void deletedDuringPollNotCounted() {
        pop->mailboxes["anna"] = {"pw1", 2};
        pop->mailboxes["carl"] = {"pw3", 5};
        AddAccount("anna", "pw1");
        AddAccount("bert", "falsch");
        AddAccount("carl", "pw3");
        TConfigwindow settings(w->ClientDataSet1, w->Results);
        settings.show();
        AccountTable& t = w->ClientDataSet1;
        pop->onUser = [&](const std::string& user) {
            if (user != "carl")
                return;
            for (std::int32_t id : {1, 2}) {
                QVERIFY(t.LocateID(id));
                t.Delete();
            }
        };
        Poll();
        QCOMPARE(settings.LastPollSummary->text(),
                 "Letzte Abfrage " + PollTime(w->Results) + ": 1 von 1 Konto abgefragt, 7 Emails");
        QCOMPARE(w->TrayIcon1->Hint(), std::string("7 Email auf dem Server!!"));
        QVERIFY(!w->Results.Has(1));
        QVERIFY(!w->Results.Has(2));
        QVERIFY(w->Results.Has(3));
    }

    void pollWithoutMovingCurrent() {
        pop->mailboxes["anna"] = {"pw1", 1};
        AddAccount("anna", "pw1");
        AddAccount("anna", "pw1");
        AddAccount("anna", "pw1");
        w->ClientDataSet1.SetCurrentIndex(1);
        int seenCurrent = -2;
        pop->onUser = [&](const std::string&) { seenCurrent = w->ClientDataSet1.CurrentIndex(); };
        Poll();
        QCOMPARE(MailSumme, 3);
        QCOMPARE(seenCurrent, 1);
        QCOMPARE(w->ClientDataSet1.CurrentIndex(), 1);
    }

    void closedTableReachesErrorBox() {
        w->ClientDataSet1.Close();
        MailVorhanden = true;
        Poll();
        QCOMPARE(
            boxes->Texts(Kind::Error),
            std::vector<std::string>{"Operation bei geschlossener Datenmenge nicht ausführbar."});
        QCOMPARE(w->TrayIcon1->Hint(), std::string("Verbindung offen - POP-Server suchen"));
        QCOMPARE(MailVorhanden, true);
    }

    // The sound plays on the change from no mail to mail only.
    void soundOnChangeToMail() {
        pop->mailboxes["anna"] = {"pw1", 2};
        AddAccount("anna", "pw1");
        const QString wave = sandbox->File("ping.wav");
        QVERIFY(sounds::WriteFile(wave, sounds::SquareWave()));
        AudioAn = true;
        Audiodatei = wave.toStdString();

        Poll();
        QTRY_VERIFY(DiskAudioSize() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w->MediaPlayer1->IsOpen(), 10000);
        QFile::remove(diskAudio);
        Poll(); // mail again: no sound
        QCOMPARE(MailVorhanden, true);
        QVERIFY(!w->MediaPlayer1->IsOpen());
        QCOMPARE(DiskAudioSize(), -1);

        pop->mailboxes["anna"].count = 0;
        Poll();
        QCOMPARE(MailVorhanden, false);
        pop->mailboxes["anna"].count = 1;
        Poll(); // mail after none: the sound again
        QTRY_VERIFY(DiskAudioSize() > 0);
        QCOMPARE(w->TrayIcon1->Hint(), std::string("1 Email auf dem Server!!"));
        QVERIFY(boxes->boxes.empty());
    }

    // No sound and no message, the mail shown all the same: the sound off with a playable
    // file, a file that isn't there, an empty name.
    void noSound_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("file"); // in the working directory; "ping.wav" plays
        QTest::newRow("sound off") << false << "ping.wav";
        QTest::newRow("missing file") << true << "fehlt.wav";
        QTest::newRow("empty name") << true << "";
    }
    void noSound() {
        QFETCH(bool, on);
        QFETCH(QString, file);
        pop->mailboxes["anna"] = {"pw1", 2};
        AddAccount("anna", "pw1");
        QVERIFY(sounds::WriteFile(sandbox->File("ping.wav"), sounds::SquareWave()));
        AudioAn = on;
        Audiodatei = file.isEmpty() ? std::string() : sandbox->File(file).toStdString();
        qputenv("SDL_AUDIODRIVER", "dummy"); // in real time: a playback would still be open
        Poll();
        qputenv("SDL_AUDIODRIVER", "disk");
        QVERIFY(!w->MediaPlayer1->IsOpen());
        QVERIFY(!w->MediaPlayer1->Playing());
        QVERIFY(boxes->boxes.empty());
        QCOMPARE(MailVorhanden, true);
        QCOMPARE(ShownIcon(), IconAuf->Handle());
        QCOMPARE(w->TrayIcon1->Hint(), std::string("2 Email auf dem Server!!"));
    }

    // A sound file that can't be opened never hides the mail: the open envelope and the
    // total, and one box at a time naming the file with the library's text after it; the
    // next poll after one without mail tries the file again.
    void unopenableSoundFileShowsMail() {
        pop->mailboxes["anna"] = {"pw1", 2};
        AddAccount("anna", "pw1");
        const QString junk = sandbox->File("kaputt.wav");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a sound file at all");
        f.close();
        AudioAn = true;
        Audiodatei = junk.toStdString();
        bool nested = false;
        boxes->whileOpen = [&](const Application::BoxRequest&) {
            if (std::exchange(nested, true))
                return;
            // While the box is open the mail shows; mail after none fails again, silently.
            QCOMPARE(MailVorhanden, true);
            QCOMPARE(ShownIcon(), IconAuf->Handle());
            QCOMPARE(w->TrayIcon1->Hint(), std::string("2 Email auf dem Server!!"));
            pop->mailboxes["anna"].count = 0;
            Poll();
            QCOMPARE(MailVorhanden, false);
            pop->mailboxes["anna"].count = 3;
            Poll();
            QTRY_VERIFY(!w->MediaPlayer1->IsOpen()); // its failure came while the box is open
        };
        Poll();
        // The player answers through the event loop, after the mail is shown.
        QTRY_COMPARE(boxes->Count(Kind::Error), 1);
        QCOMPARE(
            boxes->boxes[0].text,
            MediaPlayer::OpenErrorText(junk.toStdString(), "Das Format der Datei ist unbekannt") +
                ".");
        QCOMPARE(MailVorhanden, true);
        QCOMPARE(ShownIcon(), IconAuf->Handle());
        QCOMPARE(w->TrayIcon1->Hint(), std::string("3 Email auf dem Server!!"));

        boxes->whileOpen = nullptr;
        Poll(); // mail again: the sound is not tried
        QVERIFY(!w->MediaPlayer1->IsOpen());
        QCOMPARE(boxes->Count(Kind::Error), 1);
        pop->mailboxes["anna"].count = 0;
        Poll();
        pop->mailboxes["anna"].count = 1;
        Poll(); // mail after none, the box answered: tried and reported again
        QTRY_COMPARE(boxes->Count(Kind::Error), 2);
        QCOMPARE(w->TrayIcon1->Hint(), std::string("1 Email auf dem Server!!"));
    }

    void totalSaturates() {
        pop->mailboxes["anna"] = {"pw1", 2147483647};
        pop->mailboxes["bert"] = {"pw2", 5};
        AddAccount("anna", "pw1");
        AddAccount("bert", "pw2");
        Poll();
        QCOMPARE(MailSumme, 2147483647);
        QCOMPARE(w->TrayIcon1->Hint(), std::string("2147483647 Email auf dem Server!!"));
    }

    // One user of the client at a time: a Test pressed and a probe connecting during a poll
    // start nothing.
    void onePollAtATime() {
        pop->mailboxes["anna"] = {"pw1", 2};
        pop->mailboxes["bert"] = {"pw2", 3};
        AddAccount("anna", "pw1");
        AddAccount("bert", "pw2");
        sandbox->WriteSettings({"\"TestkontoServer\"=\"127.0.0.1\"",
                                "\"TestkontoBenutzer\"=\"anna\"", "\"TestkontoPasswort\"=\"pw1\""});
        pop->holdGreeting = true;
        Dispatch([this] { w->ClientSocket1Connect(*w->ClientSocket1); });
        QVERIFY(w->PollRunning());
        QTRY_COMPARE(pop->Connections(), 1);
        w->Button1Click();
        QVERIFY(!w->TestRunning());
        MailSumme = 40; // what a second poll would reset
        // The probe's own first steps still happen.
        SpannePOP = 7;
        w->TrayIcon1->SetHint("vorher");
        Dispatch([this] { w->ClientSocket1Connect(*w->ClientSocket1); });
        QCOMPARE(MailSumme, 40);
        QCOMPARE(w->Timer1->Interval(), 420000u);
        QCOMPARE(w->TrayIcon1->Hint(), std::string("Verbindung offen - POP-Server suchen"));
        pop->Release();
        QTRY_VERIFY_WITH_TIMEOUT(!w->PollRunning(), 20000);
        QCOMPARE(MailSumme, 45);
        QCOMPARE(pop->Connections(), 2);
        QCOMPARE(pop->MostAtOnce(), 1);
    }

    // A probe that connects while a Test waits starts no poll, also when the Test has failed
    // before any traffic and only its report is still to come.
    void probeDuringTestStartsNoPoll_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("hold");
        QTest::newRow("greeting held") << "geheim" << true;
        QTest::newRow("empty password") << "" << false;
    }
    void probeDuringTestStartsNoPoll() {
        QFETCH(QString, password);
        QFETCH(bool, hold);
        pop->mailboxes["test"] = {"geheim", 2};
        pop->mailboxes["anna"] = {"pw1", 5};
        AddAccount("anna", "pw1");
        sandbox->WriteSettings({"\"TestkontoServer\"=\"127.0.0.1\"",
                                "\"TestkontoBenutzer\"=\"test\"",
                                "\"TestkontoPasswort\"=\"" + password + "\""});
        pop->holdGreeting = hold;
        MailSumme = 40;
        w->Button1Click();
        QVERIFY(w->TestRunning());
        Dispatch([this] { w->ClientSocket1Connect(*w->ClientSocket1); });
        QVERIFY(!w->PollRunning());
        pop->Release();
        QTRY_VERIFY_WITH_TIMEOUT(!w->TestRunning(), 20000);
        QVERIFY(!w->PollRunning());
        QCOMPARE(MailSumme, hold ? 42 : 40);
        QCOMPARE(pop->Connections(), hold ? 1 : 0);
    }

    // The Test button decides on the total, not on its own count: 3 from the last poll and an
    // empty test mailbox still mean mail.
    void testButtonDecidesOnTotal() {
        pop->mailboxes["test"] = {"geheim", 0};
        sandbox->WriteSettings({"\"TestkontoServer\"=\"127.0.0.1\"",
                                "\"TestkontoBenutzer\"=\"test\"",
                                "\"TestkontoPasswort\"=\"geheim\""});
        MailSumme = 3;
        MailVorhanden = false;
        Test();
        QCOMPARE(MailSumme, 3);
        QCOMPARE(MailVorhanden, true);
        QCOMPARE(w->Timer1->Interval(), 900000u);
        QCOMPARE(ShownIcon(), IconAuf->Handle());
    }

    // The Test button's rows.
    void testButton() {
        pop->mailboxes["test"] = {"geheim", 2};
        sandbox->WriteSettings({"\"TestkontoServer\"=\"127.0.0.1\"",
                                "\"TestkontoBenutzer\"=\"test\"",
                                "\"TestkontoPasswort\"=\"geheim\""});
        Poll(); // empty table: no mail
        QCOMPARE(MailVorhanden, false);
        const std::string hint = w->TrayIcon1->Hint();
        AudioAn = true;
        const QString wave = sandbox->File("ping.wav");
        QVERIFY(sounds::WriteFile(wave, sounds::SquareWave()));
        Audiodatei = wave.toStdString();

        Test();
        QCOMPARE(MailSumme, 2);
        Test();
        QCOMPARE(MailSumme, 4);
        QCOMPARE(MailVorhanden, true);
        QCOMPARE(w->Timer1->Interval(), 900000u);
        QCOMPARE(ShownIcon(), IconAuf->Handle());
        QCOMPARE(w->TrayIcon1->Hint(), hint);
        QCOMPARE(DiskAudioSize(), -1);

        // A failing Test while there is mail: the total in the hint, the timer untouched.
        w->Timer1->SetInterval(123000);
        pop->mailboxes["test"].password = "anders";
        Test();
        QCOMPARE(w->TrayIcon1->Hint(), std::string("Kuvertix - 4 Emails auf dem Server"));
        QCOMPARE(w->Timer1->Interval(), 123000u);

        // The following poll with mail plays no sound: MailVorhanden is already true.
        pop->mailboxes["anna"] = {"pw1", 1};
        AddAccount("anna", "pw1");
        Poll();
        QCOMPARE(MailSumme, 1);
        QCOMPARE(DiskAudioSize(), -1);

        // A failing Test without mail: one minute and "keine Verbindung".
        MailVorhanden = false;
        Test();
        QCOMPARE(w->TrayIcon1->Hint(), std::string("Kuvertix - keine Verbindung offen"));
        QCOMPARE(w->Timer1->Interval(), 60000u);
        QVERIFY(boxes->boxes.empty());
    }

    void testWithRefusedQuitCountsButReportsFailure() {
        pop->mailboxes["test"] = {"geheim", 2, true};
        sandbox->WriteSettings({"\"TestkontoServer\"=\"127.0.0.1\"",
                                "\"TestkontoBenutzer\"=\"test\"",
                                "\"TestkontoPasswort\"=\"geheim\""});
        Test();
        QCOMPARE(MailSumme, 2);
        QCOMPARE(MailVorhanden, true);
        QCOMPARE(w->TrayIcon1->Hint(), std::string("Kuvertix - 2 Emails auf dem Server"));
    }
};

KUVERTIX_TEST_MAIN(PollTest)
#include "tst_poll.moc"
