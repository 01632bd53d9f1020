// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under Xvfb with trayer as the notification area: what the user sees at
// start, the menu, "Beenden" + "&Ja", the termination signals, a second start, and one whole
// check cycle against Dovecot (with an unopenable sound file under XEmbed, with a played one
// under StatusNotifierItem).
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "platform/qt/IconImage.h"
#include "tests/support/DovecotFixture.h"
#include "tests/support/Files.h"
#include "tests/support/NotificationLog.h"
#include "tests/support/ProbeHost.h"
#include "tests/support/Sounds.h"
#include "tests/support/X11Desktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <unistd.h>

// The test cases of one tray host skip under the other (the X server and the host come from
// tests/support/with-xvfb-tray.sh).
#define NEED_TRAY_HOST(wanted)                                                                     \
    if (host != wanted)                                                                            \
    QSKIP("needs the " wanted " tray host (with-xvfb-tray.sh --host " wanted ")")

// A whole check cycle: the probe's host on port 80 (root only) and Dovecot, see PrepareCycle.
#define NEED_CYCLE()                                                                               \
    if (!ProbeHost::Possible())                                                                    \
        QSKIP("port 80 on 127.0.0.1 needs root");                                                  \
    PrepareCycle();                                                                                \
    if (QTest::currentTestFailed())                                                                \
    return

class ProgramTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Desktop> desk;
    std::unique_ptr<ProbeHost> http;
    std::unique_ptr<DovecotFixture> dovecot;
    QString host; // trayer (XEmbed) or sni

    // For a whole check cycle: the probe's host (Testserver 127.0.0.1, listened on at the http
    // port) and a Dovecot account "anna" with 3 messages in the accounts file, twice: as
    // "Anna", and as "Bert" with a password Dovecot refuses.
    void PrepareCycle() {
        http = std::make_unique<ProbeHost>();
        QVERIFY(http->Listen());
        dovecot = std::make_unique<DovecotFixture>();
        QVERIFY2(dovecot->Start({{"anna", "geheim", 3}}), dovecot->Error());
        AccountTable t(desk->AccountsFile().toStdString());
        t.Open();
        for (const auto& [name, password] :
             {std::pair{"Anna", "geheim"}, {"Bert", "falsch-4711"}}) {
            t.Append();
            t.SetField("Verbindung", name);
            t.SetField("Servername", "pop3://127.0.0.1:" + std::to_string(dovecot->Port()));
            t.SetField("Benutzername", "anna");
            t.SetField("Passwort", Kodieren(password, Kontenschluessel()));
            t.Post();
        }
        t.Close();
        Testserver = "127.0.0.1";
        EinstellungenSchreiben();
    }

    QString Tool(const QString& program, const QStringList& args) const {
        return desk->Run(program, args);
    }
    QProcess& Program() { return desk->Program(); }
    int VisibleWindows() const { return int(desk->Windows().size()); }
    bool WindowNamed(const QString& name) const { return desk->CountWindows(name) > 0; }
    void StartProgram(const QString& errorFile = {}) {
        QVERIFY(desk->StartProgram(KUVERTIX_PROGRAM, errorFile));
    }
    // Another start of the program in the same folder, run to its end: its exit status.
    int SecondStart() const {
        QProcess second;
        QProcessEnvironment env = Sandbox::Environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(desk->Work());
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(KUVERTIX_PROGRAM, {});
        if (!second.waitForFinished(20000)) {
            second.kill();
            second.waitForFinished(2000);
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }
    // The running program's settings window is visible.
    bool ProgramShowsSettings() const { return desk->FindWindow("Einstellungen"); }
    // Return on the question box: its default button, "&Ja".
    void AnswerQuestionWithReturn() {
        const QString box = Tool("xdotool", {"search", "--onlyvisible", "--name", "^Bestätigung$"})
                                .split('\n')
                                .first();
        Tool("xdotool", {"windowactivate", "--sync", box});
        Tool("xdotool", {"key", "--window", box, "Return"});
        // The program ends before the key's release reaches it; the X server would hold Return
        // down and repeat it into the next case's first box.
        Tool("xdotool", {"keyup", "Return"});
    }
    // The notifications the program sent to the fake service (with-xvfb-tray.sh
    // --notifications).
    static NotificationLog Notes() {
        return NotificationLog(qEnvironmentVariable("KUVERTIX_TEST_NOTIFY_LOG"));
    }
    // The notification of the check cycle of PrepareCycle: summary, body, the open envelope;
    // a picture of what it holds goes with the screenshots.
    void CheckCycleNotification(const QJsonObject& note, const QString& shot) {
        QCOMPARE(note["summary"].toString(), QString("Neue Emails"));
        QCOMPARE(note["body"].toString(),
                 QString("3 Email auf dem Server!!\n1 Konto nicht abgefragt\nAnna: 3"));
        IconImage open;
        open.LoadFromFile((desk->Work() + "/MailOpen.ico").toStdString());
        QCOMPARE(NotificationLog::Image(note),
                 open.ToQIcon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_RGBA8888));
        ShotOfNotification(note, shot);
    }
    // The recorded notification drawn as a desktop would show it.
    void ShotOfNotification(const QJsonObject& note, const QString& name) const {
        QString dir = qEnvironmentVariable("KUVERTIX_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QImage picture(420, 130, QImage::Format_RGB32);
        picture.fill(QColor(48, 52, 60));
        QPainter p(&picture);
        p.drawImage(QRect(14, 14, 48, 48), NotificationLog::Image(note));
        QFont bold = p.font();
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(Qt::white);
        p.drawText(QRect(76, 12, 330, 22), Qt::AlignLeft, note["summary"].toString());
        p.setFont(QFont());
        p.drawText(QRect(76, 36, 330, 90), Qt::AlignLeft | Qt::TextWordWrap,
                   note["body"].toString());
        p.setPen(QColor(160, 160, 160));
        p.drawText(QRect(14, 108, 400, 18), Qt::AlignLeft,
                   QString("id %1, ersetzt %2, Aktion: %3")
                       .arg(note["id"].toInt())
                       .arg(note["replaces_id"].toInt())
                       .arg(note["actions"].toArray().at(0).toString()));
        p.end();
        picture.save(QDir(dir).filePath(name + ".png"));
    }
    // A screenshot with the window's title drawn above it, as a window manager's title bar
    // would show it (Xvfb runs none).
    void ShotWithTitle(const QString& name, const ScreenWindow& window) const {
        const QString path = desk->Shot(name);
        QImage shot(path);
        if (shot.isNull())
            return;
        QPainter p(&shot);
        const QRect bar(window.rect.left(), window.rect.top() - 24, window.rect.width(), 24);
        p.fillRect(bar, QColor(40, 70, 120));
        p.setPen(Qt::white);
        p.drawText(bar.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, window.name);
        p.end();
        shot.save(path);
    }
    // The user clicks the notification (its default action).
    void ClickNotification(int id) const {
        Tool("busctl",
             {"--user", "call", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "de.lindenhaus.kuvertix.FakeNotifications", "Invoke", "us", QString::number(id),
              "default"});
    }
    // The title bar's close box, as a window manager sends it (WM_DELETE_WINDOW).
    void CloseBox(const ScreenWindow& window) const {
        Tool("/usr/bin/python3", {KUVERTIX_WM_CLOSE, window.id});
    }
    static QString FileText(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int RowsInAccounts() const {
        AccountTable t(desk->AccountsFile().toStdString());
        t.Open();
        return t.RecordCount();
    }

private slots:
    void init() {
        desk = std::make_unique<Desktop>();
        QVERIFY(QDir().mkpath(desk->Work()));
        for (const char* icon : {"MailClose.ico", "MailOpen.ico"})
            QVERIFY(QFile::copy(QString(KUVERTIX_SOURCE_DIR "/resources/") + icon,
                                desk->Work() + "/" + icon));
        // The X server and the tray host come from tests/support/with-xvfb-tray.sh.
        host = qEnvironmentVariable("KUVERTIX_TEST_TRAY_HOST");
    }
    void cleanup() {
        desk.reset();
        dovecot.reset();
        http.reset();
    }

    // Only the icon at start; the menu's last item is "Beenden", its question answered "&Ja"
    // (the default button) ends the program with status 0 and both files written.
    void startMenuAndBeenden() {
        NEED_TRAY_HOST("trayer");
        StartProgram();
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
        QCOMPARE(VisibleWindows(), 1);
        QVERIFY(!WindowNamed("Startfenster"));
        QVERIFY(QFile::exists(desk->AccountsFile()));
        QVERIFY(!QFile::exists(desk->SettingsFile()));
        const QColor closed = Desktop::Average(desk->Shot("program-start"), icon);

        // The tip shows on hover.
        const QString cx = QString::number(icon.center().x()),
                      cy = QString::number(icon.center().y());
        Tool("xdotool", {"mousemove", "400", "400"});
        Tool("xdotool", {"mousemove", cx, cy});
        QTRY_VERIFY_WITH_TIMEOUT(VisibleWindows() >= 2, 10000);
        desk->Shot("program-tip");
        Tool("xdotool", {"mousemove", "10", "300"});
        QTRY_COMPARE_WITH_TIMEOUT(VisibleWindows(), 1, 10000);

        // Right press opens the menu: first item "Einstellungen..." opens the settings window.
        Tool("xdotool", {"mousemove", cx, cy, "click", "3"});
        QTRY_VERIFY_WITH_TIMEOUT(VisibleWindows() >= 2, 10000);
        Tool("xdotool", {"key", "Down", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(WindowNamed("Einstellungen"), 10000);
        desk->Shot("program-settings");
        QVERIFY(!WindowNamed("Startfenster"));

        // After the separator, "Beenden". (The first press may only end the settings window's
        // keyboard grab: press until the menu is there.)
        QTRY_VERIFY_WITH_TIMEOUT(VisibleWindows() >= 3 ||
                                     (Tool("xdotool", {"mousemove", cx, cy, "click", "3"}), false),
                                 10000);
        desk->Shot("program-menu");
        Tool("xdotool", {"key", "Down", "Down", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(WindowNamed("Bestätigung"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(desk->SettingsFile()), 5000);
        desk->Shot("program-question");
        AnswerQuestionWithReturn();
        QVERIFY(Program().waitForFinished(15000));
        QCOMPARE(Program().exitStatus(), QProcess::NormalExit);
        QCOMPARE(Program().exitCode(), 0);
        QCOMPARE(RowsInAccounts(), 0);
        QVERIFY(QFile::exists(desk->SettingsFile()));
        QVERIFY(closed.isValid());
    }

    // A termination signal ends in order without a question: the settings taken over in the
    // window ("Übernehmen" by Enter) are written, and the table.
    void signalEndSavesSettingsAndTable_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalEndSavesSettingsAndTable() {
        NEED_TRAY_HOST("trayer");
        QFETCH(int, signalNumber);
        StartProgram();
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
        // Changes made meanwhile: a record written by another table instance would be lost,
        // so prove the save by removing the file the program made at start.
        // Written at the end of the start, after the icon has come.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(desk->AccountsFile()), 10000);
        QVERIFY(QFile::remove(desk->AccountsFile()));
        // The settings window (a second start opens it), the minutes between mailbox checks
        // typed (fourth in tab order), Enter takes them over.
        QCOMPARE(SecondStart(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ProgramShowsSettings(), 10000);
        const QString id = Tool("xdotool", {"search", "--onlyvisible", "--name", "^Einstellungen$"})
                               .split('\n')
                               .first();
        // (No window manager: the focus is given as one would give it.)
        QTRY_VERIFY_WITH_TIMEOUT(
            (Tool("xdotool", {"windowfocus", "--sync", id}),
             Tool("xdotool", {"getwindowfocus", "getwindowname"}).trimmed() == "Einstellungen"),
            10000);
        Tool("xdotool", {"key", "--delay", "40", "Tab", "Tab", "Tab", "Tab", "ctrl+a", "3", "0"});
        // (An Enter can get lost after an earlier program's keyboard use: press until it
        // takes.)
        QTRY_VERIFY_WITH_TIMEOUT(
            (Tool("xdotool", {"key", "Return"}), QTest::qWait(200), !ProgramShowsSettings()),
            10000);
        // Saved when applied; the end saves them again.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(desk->SettingsFile()), 10000);
        FunktionenInitialisieren();
        EinstellungenLesen();
        QCOMPARE(SpannePOP, 30);
        QVERIFY(QFile::remove(desk->SettingsFile()));
        ::kill(static_cast<pid_t>(Program().processId()), signalNumber);
        QVERIFY(Program().waitForFinished(15000));
        QCOMPARE(Program().exitStatus(), QProcess::NormalExit);
        QCOMPARE(Program().exitCode(), 0);
        QVERIFY(QFile::exists(desk->AccountsFile()));
        QCOMPARE(RowsInAccounts(), 0);
        FunktionenInitialisieren();
        EinstellungenLesen();
        QCOMPARE(SpannePOP, 30);
    }

    // A second start in the same folder hands over to the running program and ends with
    // status 0 before it touches a file; the running one shows its settings window. Its icon
    // stays the only one.
    void secondStartHandsOver() {
        NEED_TRAY_HOST("trayer");
        StartProgram();
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
        // Written at the end of the start, after the icon has come.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(desk->AccountsFile()), 10000);
        QVERIFY(QFile::remove(desk->AccountsFile())); // a start would write it again
        QVERIFY(!ProgramShowsSettings());
        QCOMPARE(SecondStart(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ProgramShowsSettings(), 10000);
        desk->Shot("program-handover");
        QVERIFY(!QFile::exists(desk->AccountsFile()));
        QVERIFY(!QFile::exists(desk->SettingsFile()));
        QCOMPARE(Program().state(), QProcess::Running);
        int icons = 0;
        for (const ScreenWindow& r : desk->Windows())
            icons += r.rect.width() > 0 && r.rect.width() <= 64 && r.rect.height() <= 64;
        QCOMPARE(icons, 1);
        QCOMPARE(SecondStart(), 0); // shown already: brought to the front, still one program
        QVERIFY(ProgramShowsSettings());
    }

    // A program killed outright leaves its lock file behind, but not its lock: the next start
    // takes it and runs, and a start after that hands over to it.
    void staleLockAfterSigkill() {
        NEED_TRAY_HOST("trayer");
        StartProgram();
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
        ::kill(static_cast<pid_t>(Program().processId()), SIGKILL);
        QVERIFY(Program().waitForFinished(15000));
        QVERIFY(QFileInfo::exists(desk->Work() + "/Kuvertix.lock"));
        StartProgram();
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
        QCOMPARE(SecondStart(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ProgramShowsSettings(), 10000);
        ::kill(static_cast<pid_t>(Program().processId()), SIGTERM);
        QVERIFY(Program().waitForFinished(15000));
        QCOMPARE(Program().exitCode(), 0);
    }

    // The start-up's write of the accounts file on a full disk (a small tmpfs as the working
    // folder; tst_program_mounts runs this case in a private mount namespace): the error box at
    // start, and the table stays open with what it read, so that the end saves it once the
    // disk has room again (a closed table would not be saved).
    void fullDiskAtStart() {
        NEED_TRAY_HOST("trayer");
        if (qEnvironmentVariable("KUVERTIX_TEST_PRIVATE_MOUNTS") != "1")
            QSKIP("needs a private mount namespace (the test tst_program_mounts)");
        {
            AccountTable t(desk->AccountsFile().toStdString());
            t.Open();
            for (const char* name : {"Anna", "Bert"}) {
                t.Append();
                t.SetField("Verbindung", name);
                t.SetField("Servername", "pop.example");
                t.SetField("Benutzername", "u");
                t.SetField("Passwort", Kodieren("p", Kontenschluessel()));
                t.Post();
            }
            t.Close();
        }
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(desk->Work()).entryList(QDir::Files))
            files[name] = ReadFileBytes(desk->Work() + "/" + name);
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", desk->Work()}) !=
            0)
            QSKIP("no tmpfs can be mounted here");
        struct Unmount {
            QString dir;
            ~Unmount() { QProcess::execute("umount", {"-l", dir}); }
        } unmount{desk->Work()};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(WriteFileBytes(desk->Work() + "/" + it.key(), it.value()));
        const QString filler = desk->Work() + "/fueller";
        {
            QFile f(filler);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (f.write(block) == block.size() && f.flush()) {
            }
        }
        StartProgram();
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("kuvertix"), 20000);
        desk->Shot("program-full-disk");
        const QString box = Tool("xdotool", {"search", "--onlyvisible", "--name", "^kuvertix$"})
                                .split('\n')
                                .first();
        QTRY_VERIFY_WITH_TIMEOUT((Tool("xdotool", {"key", "--window", box, "Return"}),
                                  QTest::qWait(200), !desk->FindWindow("kuvertix")),
                                 10000);
        QVERIFY(QFile::remove(filler));
        QVERIFY(QFile::remove(desk->AccountsFile()));
        ::kill(static_cast<pid_t>(Program().processId()), SIGTERM);
        QCOMPARE(desk->WaitForExit(), 0);
        QCOMPARE(RowsInAccounts(), 2);
    }

    // One whole check cycle: the probe reaches 127.0.0.1 on the http port, Dovecot's account
    // holds 3 messages; the icon turns to the open envelope, also when the sound file can't be
    // opened: its error box shows beside it. The second account's refused password is told on
    // stderr, by the account's name, without the password.
    void checkCycleAgainstDovecot() {
        NEED_TRAY_HOST("trayer");
        const QString broken = desk->Work() + "/kaputt.wav";
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kein Klang");
        file.close();
        AudioAn = true;
        Audiodatei = QFile::encodeName(broken).toStdString();
        NEED_CYCLE();
        const QString errors = QFileInfo(desk->Work()).path() + "/program-stderr.log";
        StartProgram(errors);
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
        const QColor closed = Desktop::Average(desk->Shot("program-cycle-start"), icon);
        // The first check comes a minute after start. (Other programs on this machine may
        // probe port 80 too, so the open envelope is what counts, not the connection.)
        auto openEnvelope = [&] {
            const QColor now = Desktop::Average(desk->Shot("program-cycle-mail"), icon);
            return now != closed && now.value() > 40; // a black shot is no picture
        };
        QTRY_VERIFY_WITH_TIMEOUT(openEnvelope(), 100000);
        QVERIFY(http->Probed());
        QVERIFY(dovecot->Log().contains("Login: user=<anna>"));
        // New mail as a desktop notification; a click on it opens the settings window.
        QTRY_COMPARE_WITH_TIMEOUT(Notes().Notifications().size(), 1, 10000);
        CheckCycleNotification(Notes().Notifications()[0], "notify-content-xembed");
        ClickNotification(Notes().Notifications()[0]["id"].toInt());
        QTRY_VERIFY_WITH_TIMEOUT(ProgramShowsSettings(), 10000);
        // The sound file's error box, one, beside the icon (and the settings window).
        QTRY_COMPARE_WITH_TIMEOUT(VisibleWindows(), 3, 10000);
        desk->Shot("program-cycle-sound-error");
        QVERIFY(openEnvelope());
        // (The tip's text after the cycle is read through the StatusNotifierItem case.)
        QCOMPARE(Program().state(), QProcess::Running);
        ::kill(static_cast<pid_t>(Program().processId()), SIGTERM);
        QVERIFY(Program().waitForFinished(15000));
        QCOMPARE(Program().exitCode(), 0);
        QFile errorLog(errors);
        QVERIFY(errorLog.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(errorLog.readAll());
        QVERIFY2(log.contains("kuvertix: Konto \"Bert\" nicht abgefragt: Anmeldung abgelehnt"),
                 qPrintable(log));
        QVERIFY(!log.contains("Anna"));
        QVERIFY(!log.contains("falsch-4711"));
    }

    // A pop3s account (the test authority trusted through OpenSSL's SSL_CERT_FILE), through the
    // TLS module beside the program: the idle program maps no OpenSSL, nor an image plugin but
    // the icons' one; the first check opens the module and counts the mailbox.
    void tlsAccountThroughTheModule() {
        NEED_TRAY_HOST("trayer");
        if (!ProbeHost::Possible())
            QSKIP("port 80 on 127.0.0.1 needs root");
        http = std::make_unique<ProbeHost>();
        QVERIFY(http->Listen());
        QTemporaryDir certs;
        QVERIFY(DovecotFixture::MakeTestCertificates(certs.path()));
        dovecot = std::make_unique<DovecotFixture>();
        QVERIFY2(dovecot->Start({{"anna", "geheim", 3}}, certs.path() + "/localhost.pem",
                                certs.path() + "/localhost.key"),
                 dovecot->Error());
        AccountTable t(desk->AccountsFile().toStdString());
        t.Open();
        t.Append();
        t.SetField("Verbindung", "Anna");
        t.SetField("Servername", "pop3s://127.0.0.1:" + std::to_string(dovecot->Port()));
        t.SetField("Benutzername", "anna");
        t.SetField("Passwort", Kodieren("geheim", Kontenschluessel()));
        t.Post();
        t.Close();
        Testserver = "127.0.0.1";
        EinstellungenSchreiben();
        desk->SetEnvironment("SSL_CERT_FILE", certs.path() + "/ca.pem");
        const QString errors = QFileInfo(desk->Work()).path() + "/program-stderr.log";
        StartProgram(errors);
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 20000);
        auto maps = [&] {
            QFile file(QString("/proc/%1/maps").arg(Program().processId()));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray idle = maps();
        QVERIFY(idle.contains("libqico"));
        for (const char* library : {"libssl", "libcrypto", "kuvertix-tls", "libqgif"})
            QVERIFY2(!idle.contains(library), library);
        const QColor closed = Desktop::Average(desk->Shot("program-tls-start"), icon);
        auto openEnvelope = [&] {
            const QColor now = Desktop::Average(desk->Shot("program-tls-mail"), icon);
            return now != closed && now.value() > 40;
        };
        QTRY_VERIFY_WITH_TIMEOUT(openEnvelope(), 100000);
        QVERIFY(dovecot->Log().contains("Login: user=<anna>"));
        QVERIFY(maps().contains("kuvertix-tls.so"));
        ::kill(static_cast<pid_t>(Program().processId()), SIGTERM);
        QVERIFY(Program().waitForFinished(15000));
        QCOMPARE(Program().exitCode(), 0);
        QFile errorLog(errors);
        QVERIFY(errorLog.open(QIODevice::ReadOnly));
        const QByteArray log = errorLog.readAll();
        QVERIFY2(!log.contains("nicht abgefragt") && !log.contains("TLS-Modul"), log.constData());
    }

    // Through the StatusNotifierItem protocol: the tip and the menu's texts as the host reads
    // them, one check cycle's tip, and "Beenden" clicked through the exported menu.
    void statusNotifierItem() {
        NEED_TRAY_HOST("sni");
        // The sound of the cycle goes to a file: samples written by the player process.
        const QString wave = desk->Work() + "/post.wav", samples = desk->Work() + "/samples.raw";
        QVERIFY(sounds::WriteFile(wave, sounds::SquareWave()));
        desk->SetEnvironment("SDL_AUDIODRIVER", "disk");
        desk->SetEnvironment("SDL_DISKAUDIOFILE", samples);
        desk->SetEnvironment("SDL_DISKAUDIODELAY", "0");
        AudioAn = true;
        Audiodatei = QFile::encodeName(wave).toStdString();
        NEED_CYCLE();
        const QString log = qEnvironmentVariable("KUVERTIX_TEST_SNI_LOG");
        const qint64 logBefore = QFileInfo(log).size();
        StartProgram();
        QString bus, path;
        QTRY_VERIFY_WITH_TIMEOUT(Registered(log, logBefore, &bus, &path), 20000);
        QVERIFY(desk->Windows().isEmpty());
        auto property = [&](const char* name) {
            return Tool("busctl", {"--user", "--json=short", "get-property", bus, path,
                                   "org.kde.StatusNotifierItem", name});
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            property("ToolTip").contains("KuverTix - Sind Email auf dem Server"),
            qPrintable(bus + " " + path + " " + property("ToolTip")), 10000);
        const QString closedPixmap = property("IconPixmap");
        QVERIFY(!closedPixmap.isEmpty());

        const QJsonValue menuPath = QJsonDocument::fromJson(property("Menu").toUtf8())["data"];
        QVERIFY(menuPath.isString());
        const QString layout =
            Tool("busctl", {"--user", "--json=short", "--", "call", bus, menuPath.toString(),
                            "com.canonical.dbusmenu", "GetLayout", "iias", "0", "-1", "0"});
        QMap<QString, int> items;
        QStringList order;
        Labels(QJsonDocument::fromJson(layout.toUtf8())["data"], &items, &order);
        QVERIFY2(order == QStringList({"Einstellungen...", "Beenden"}), qPrintable(layout));
        QVERIFY2(layout.contains("\"separator\""), qPrintable(layout));

        // The first check, a minute after start: the tip, with the refused account on its
        // second line, and the open envelope.
        QTRY_VERIFY_WITH_TIMEOUT(property("ToolTip").contains("3 Email auf dem Server!!"), 100000);
        QVERIFY2(property("ToolTip").contains("1 Konto nicht abgefragt"),
                 qPrintable(property("ToolTip")));
        QVERIFY(property("IconPixmap") != closedPixmap);
        QTRY_COMPARE_WITH_TIMEOUT(Notes().Notifications().size(), 1, 10000);
        CheckCycleNotification(Notes().Notifications()[0], "notify-content-sni");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(samples).size() > 0, 10000);
        // Played by the player process: the program itself never maps the sound libraries.
        QFile maps(QString("/proc/%1/maps").arg(Program().processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("libSDL2"));

        // "Beenden" from the host's menu, the question answered with its default "&Ja".
        Tool("busctl",
             {"--user", "call", bus, menuPath.toString(), "com.canonical.dbusmenu", "Event", "isvu",
              QString::number(items["Beenden"]), "clicked", "s", "", "0"});
        QTRY_VERIFY_WITH_TIMEOUT(WindowNamed("Bestätigung"), 10000);
        AnswerQuestionWithReturn();
        QVERIFY(Program().waitForFinished(15000));
        QCOMPARE(Program().exitCode(), 0);
        QVERIFY(QFile::exists(desk->SettingsFile()));
        QCOMPARE(RowsInAccounts(), 2);
    }

    // No notification area at all: the wait is said at once on stderr; after it the box says
    // what happened and what helps, and the window stands in for the icon: its title follows
    // a real check cycle, new mail comes as a notification, a second start opens the settings
    // window, and the close box asks the closing question: "&Nein" runs on, "&Ja" ends with
    // status 0.
    void noNotificationArea() {
        NEED_TRAY_HOST("none");
        NEED_CYCLE();
        const QString errors = QFileInfo(desk->Work()).path() + "/program-stderr.log";
        StartProgram(errors);
        QTRY_VERIFY_WITH_TIMEOUT(
            FileText(errors).contains("kein Infobereich (Benachrichtigungsfeld) für das Symbol; "
                                      "warte bis zu 60 Sekunden auf einen"),
            5000);
        ScreenWindow box;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("kuvertix", &box), 90000);
        QVERIFY2(FileText(errors).contains("nach 60 Sekunden noch kein Infobereich; Kuvertix "
                                           "läuft im Fenster weiter. Abhilfe: "),
                 qPrintable(FileText(errors)));
        ScreenWindow window;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("KuverTix - Sind Email auf dem Server", &window),
                                 10000);
        ShotWithTitle("notify-fallback-box", window);
        Tool("xdotool", {"windowfocus", "--sync", box.id});
        Tool("xdotool", {"key", "--window", box.id, "Return"});
        Tool("xdotool", {"keyup", "Return"}); // or the X server repeats it into the next window
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("kuvertix"), 10000);

        // The first check, a minute after the wait: the title shows the mail.
        const QString withMail = "3 Email auf dem Server!! - 1 Konto nicht abgefragt";
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow(withMail, &window), 100000);
        ShotWithTitle("notify-fallback-window", window);
        QTRY_COMPARE_WITH_TIMEOUT(Notes().Notifications().size(), 1, 10000);
        CheckCycleNotification(Notes().Notifications()[0], "notify-content-no-host");

        // A second start opens the settings window.
        QCOMPARE(SecondStart(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Einstellungen"), 10000);

        // The close box asks; "&Nein" runs on, "&Ja" ends.
        CloseBox(window);
        ScreenWindow question;
        if (!Desktop::WaitFor([&] { return desk->FindWindow("Bestätigung", &question); }, 10000))
            desk->Shot("notify-fallback-no-question");
        QVERIFY(desk->FindWindow("Bestätigung", &question));
        Tool("xdotool", {"windowfocus", "--sync", question.id});
        Tool("xdotool", {"key", "--window", question.id, "alt+n"});
        Tool("xdotool", {"keyup", "alt+n"});
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("Bestätigung"), 10000);
        QVERIFY(desk->FindWindow(withMail));
        QCOMPARE(Program().state(), QProcess::Running);
        CloseBox(window);
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("Bestätigung", &question), 10000);
        AnswerQuestionWithReturn();
        QVERIFY(Program().waitForFinished(15000));
        QCOMPARE(Program().exitStatus(), QProcess::NormalExit);
        QCOMPARE(Program().exitCode(), 0);
        QCOMPARE(RowsInAccounts(), 2);
    }

    // A notification area that turns up after the wait takes the icon, and the window that
    // stood in for it is hidden again.
    void trayHostAfterTheWait() {
        NEED_TRAY_HOST("none");
        StartProgram();
        ScreenWindow box;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindWindow("kuvertix", &box), 90000);
        Tool("xdotool", {"windowfocus", "--sync", box.id});
        Tool("xdotool", {"key", "--window", box.id, "Return"});
        Tool("xdotool", {"keyup", "Return"}); // or the X server repeats it into the next window
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("kuvertix"), 10000);
        QVERIFY(desk->FindWindow("KuverTix - Sind Email auf dem Server"));
        QProcess trayer;
        trayer.start("trayer", {"--edge", "top", "--align", "left", "--widthtype", "request",
                                "--height", "24", "--SetDockType", "true"});
        QVERIFY(trayer.waitForStarted());
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(desk->FindTrayIcon(&icon), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!desk->FindWindow("KuverTix - Sind Email auf dem Server") &&
                                     !desk->FindWindow("Startfenster"),
                                 10000);
        desk->Shot("notify-late-tray");
        ::kill(static_cast<pid_t>(Program().processId()), SIGTERM);
        QVERIFY(Program().waitForFinished(15000));
        QCOMPARE(Program().exitCode(), 0);
        trayer.terminate();
        trayer.waitForFinished(5000);
    }

private:
    // The item this program registered with the watcher (the last ITEM line after `from`).
    bool Registered(const QString& log, qint64 from, QString* bus, QString* path) const {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(from))
            return false;
        bool found = false;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 3 && words[0] == "ITEM") {
                *bus = QString::fromUtf8(words[1]);
                *path = QString::fromUtf8(words[2]);
                found = true;
            }
        }
        return found;
    }
    // Walks a dbusmenu layout (id, properties, children) for each item's label and id.
    static void Labels(const QJsonValue& v, QMap<QString, int>* items, QStringList* order) {
        if (v.isObject()) {
            const QJsonObject o = v.toObject();
            if (o.contains("data"))
                Labels(o["data"], items, order);
            return;
        }
        if (!v.isArray())
            return;
        const QJsonArray a = v.toArray();
        if (a.size() == 3 && a[0].isDouble() && a[1].isObject()) {
            const QJsonObject props = a[1].toObject();
            if (props.contains("label")) {
                const QString label = props["label"].toObject()["data"].toString();
                items->insert(label, a[0].toInt());
                order->append(label);
            }
        }
        for (const QJsonValue& child : a)
            Labels(child, items, order);
    }
};

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
