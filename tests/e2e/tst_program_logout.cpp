// SPDX-License-Identifier: GPL-3.0-or-later
// A logout through a real session manager (the X session management protocol, with the small
// manager of tests/support/FakeSessionManager.cpp): the program asks its closing question;
// "&Nein" cancels the logout and writes nothing; "&Ja" lets it go on, the settings are written
// before the program reports that it has saved, and the table when it ends.
// Run through tests/support/with-xvfb-tray.sh --host trayer.
#include "data/Funktionen.h"
#include "tests/support/X11Desktop.h"

#include <QProcess>
#include <QtTest>

class LogoutTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Desktop> desk;
    QProcess manager;
    QStringList said;

    bool Said(const QString& line) {
        while (manager.canReadLine())
            said << QString::fromUtf8(manager.readLine()).trimmed();
        return said.contains(line);
    }
    void Tell(const QString& command) {
        said.clear();
        manager.write((command + "\n").toUtf8());
    }
    // The question, answered with the key of "&Ja" or "&Nein".
    void Answer(const char* key) {
        ScreenWindow question;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow(QString::fromUtf8("Bestätigung"), &question),
                                 10000);
        desk->Shot("logout-question");
        desk->Xdo({"windowfocus", "--sync", question.id});
        desk->Xdo({"key", "--window", question.id, key});
        desk->Xdo({"keyup", "Return"});
    }

private slots:
    void init() { desk = std::make_unique<Desktop>(); }
    void cleanup() {
        desk.reset();
        manager.closeWriteChannel();
        if (!manager.waitForFinished(5000))
            manager.kill();
    }

    void logoutAsksAndWrites() {
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start(KUVERTIX_FAKE_SESSION_MANAGER, {});
        QVERIFY(manager.waitForStarted());
        QTRY_VERIFY((Said(QString()), !said.isEmpty()));
        QVERIFY2(said.first().startsWith("LISTEN "), qPrintable(said.join('|')));
        desk->SetEnvironment("SESSION_MANAGER", said.first().mid(7));
        QVERIFY(QDir().mkpath(desk->Work()));
        for (const char* icon : {"MailClose.ico", "MailOpen.ico"})
            QVERIFY(QFile::copy(QString(KUVERTIX_SOURCE_DIR "/resources/") + icon,
                                desk->Work() + "/" + icon));
        QVERIFY(desk->StartProgram(KUVERTIX_PROGRAM));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(Said("CLIENT"), 10000);
        // Written at start; the end's write is what counts.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(desk->AccountsFile()), 10000);
        QVERIFY(QFile::remove(desk->AccountsFile()));
        QVERIFY(!QFile::exists(desk->SettingsFile()));

        // "&Nein": the logout is cancelled, nothing is written, the program runs on.
        Tell("logout");
        QTRY_VERIFY_WITH_TIMEOUT(Said("INTERACT_REQUEST 1"), 10000);
        Answer("alt+n");
        QTRY_VERIFY_WITH_TIMEOUT(Said("CANCELLED"), 10000);
        // One interaction, whose end cancels the logout.
        QCOMPARE(said.filter("INTERACT_").join('|'), QString("INTERACT_REQUEST 1|INTERACT_DONE 1"));
        QVERIFY(!QFile::exists(desk->SettingsFile()));
        QVERIFY(!QFile::exists(desk->AccountsFile()));
        QVERIFY(desk->Running());

        // "&Ja": the settings are written before the program says it has saved; the session
        // ends, and the program with it, writing the table.
        Tell("logout");
        QTRY_VERIFY_WITH_TIMEOUT(Said("INTERACT_REQUEST 1"), 10000);
        Answer("alt+j");
        QTRY_VERIFY_WITH_TIMEOUT(Said("SAVE_DONE 1"), 10000);
        QVERIFY2(said.contains("INTERACT_DONE 0"), qPrintable(said.join('|')));
        QVERIFY(!said.contains("CANCELLED"));
        QVERIFY(QFile::exists(desk->SettingsFile()));
        QVERIFY(!QFile::exists(desk->AccountsFile()));
        QVERIFY(desk->Running());
        Tell("die");
        QTRY_VERIFY_WITH_TIMEOUT(!desk->Running(), 15000);
        QCOMPARE(desk->Program().exitStatus(), QProcess::NormalExit);
        QCOMPARE(desk->Program().exitCode(), 0);
        QVERIFY(QFile::exists(desk->AccountsFile()));
        FunktionenInitialisieren();
        EinstellungenLesen(); // the store the program wrote reads back
        QCOMPARE(SpannePOP, 15);
    }
};

QTEST_GUILESS_MAIN(LogoutTest)
#include "tst_program_logout.moc"
