// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under Xvfb with trayer as the notification area: what the user sees at
// start, the menu, "Beenden" + "&Ja", SIGTERM, and one whole check cycle against Dovecot.
#include "AccountTable.h"
#include "Funktionen.h"
#include "dovecot_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

namespace {

// Runs a short command to its end and gives its standard output.
QString RunTool(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

void Stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> root;
    QProcessEnvironment env;
    QProcess program;
    QString host; // trayer (XEmbed) or sni

    // A Dovecot account "anna" with 3 messages in the accounts file, and Testserver 127.0.0.1,
    // whose http port the caller listens on.
    // With failing: a second account "Bert" whose password Dovecot refuses.
    void PrepareCycle(const DovecotFixture& dovecot, bool failing = false) {
        AccountTable t((Work() + "/Kuvertix.cds").toStdString());
        t.Open();
        for (const char* password : {"geheim", "falsch-4711"}) {
            if (password[0] == 'f' && !failing)
                break;
            t.Append();
            t.SetField("Verbindung", password[0] == 'g' ? "Anna" : "Bert");
            t.SetField("Servername", "pop3://127.0.0.1:" + std::to_string(dovecot.port()));
            t.SetField("Benutzername", "anna");
            t.SetField("Passwort", Kodieren(password, Kontenschluessel()));
            t.Post();
        }
        t.Close();
        Testserver = "127.0.0.1";
        EinstellungenSchreiben();
    }

    QString Work() const { return root->path() + "/work"; }
    QString SettingsFile() const { return root->path() + "/config/Lindenhaus/Kuvertix.reg"; }
    QString Tool(const QString& program, const QStringList& args) const {
        return RunTool(program, args, env);
    }
    QString Shot(const QString& name) const {
        const QString path = QCoreApplication::applicationDirPath() + "/program-" + name + ".png";
        Tool("import", {"-window", "root", path});
        return path;
    }

    // The visible windows of the program: id -> geometry.
    QMap<QString, Rect> Windows() const {
        QMap<QString, Rect> found;
        const QStringList ids = Tool("xdotool", {"search", "--onlyvisible", "--pid",
                                                 QString::number(program.processId())})
                                    .split('\n', Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString info = Tool("xwininfo", {"-id", id});
            Rect r;
            QRegularExpressionMatch m;
            if ((m = QRegularExpression("Absolute upper-left X:\\s+(-?\\d+)").match(info))
                    .hasMatch())
                r.x = m.captured(1).toInt();
            if ((m = QRegularExpression("Absolute upper-left Y:\\s+(-?\\d+)").match(info))
                    .hasMatch())
                r.y = m.captured(1).toInt();
            if ((m = QRegularExpression("Width:\\s+(\\d+)").match(info)).hasMatch())
                r.w = m.captured(1).toInt();
            if ((m = QRegularExpression("Height:\\s+(\\d+)").match(info)).hasMatch())
                r.h = m.captured(1).toInt();
            if (info.contains("IsViewable"))
                found.insert(id, r);
        }
        return found;
    }
    // The embedded notification icon: the program's one small viewable window.
    bool FindIcon(Rect* icon) const {
        const auto windows = Windows();
        for (const Rect& r : windows)
            if (r.w > 0 && r.w <= 64 && r.h <= 64) {
                *icon = r;
                return true;
            }
        return false;
    }
    bool WindowNamed(const QString& name) const {
        return !Tool("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"})
                    .trimmed()
                    .isEmpty();
    }
    void StartProgram(QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) {
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(Work());
        program.setProcessChannelMode(channels);
        program.start(KUVERTIX_PROGRAM, {});
        QVERIFY(program.waitForStarted(5000));
    }
    // Another start of the program in the same folder, run to its end: its exit status.
    int SecondStart() const {
        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(Work());
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(KUVERTIX_PROGRAM, {});
        if (!second.waitForFinished(20000)) {
            second.kill();
            second.waitForFinished(2000);
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }
    // The settings window of the running program (not of another process) is visible.
    bool ProgramShowsSettings() const {
        return !Tool("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                 QString::number(program.processId()), "--name", "^Einstellungen$"})
                    .trimmed()
                    .isEmpty();
    }
    int RowsInAccounts() const {
        AccountTable t((Work() + "/Kuvertix.cds").toStdString());
        t.Open();
        return t.RecordCount();
    }
    // Average colour of the icon's area in a screenshot.
    static QColor Average(const QString& shot, const Rect& r) {
        const QImage image(shot);
        long red = 0, green = 0, blue = 0, n = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red();
                green += c.green();
                blue += c.blue();
                ++n;
            }
        return n ? QColor(int(red / n), int(green / n), int(blue / n)) : QColor();
    }

private slots:
    void init() {
        root = std::make_unique<QTemporaryDir>();
        for (const char* sub : {"home", "config", "data", "work", "runtime"})
            QDir(root->path()).mkpath(sub);
        QFile::setPermissions(root->path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char* icon : {"MailClose.ico", "MailOpen.ico"})
            QVERIFY(QFile::copy(QString(KUVERTIX_SOURCE_DIR "/resources/") + icon,
                                Work() + "/" + icon));

        // The X server and the tray host come from tests/support/with-xvfb-tray.sh.
        host = qEnvironmentVariable("KUVERTIX_TEST_TRAY_HOST");
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root->path() + "/home");
        env.insert("XDG_CONFIG_HOME", root->path() + "/config");
        env.insert("XDG_DATA_HOME", root->path() + "/data");
        env.insert("XDG_RUNTIME_DIR", root->path() + "/runtime");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("SDL_AUDIODRIVER", "dummy");
        env.remove("SESSION_MANAGER");
        qputenv("XDG_CONFIG_HOME", (root->path() + "/config").toUtf8());
    }
    void cleanup() {
        Stop(program);
        root.reset();
    }

    // Only the icon at start; the menu's last item is "Beenden", its question answered "&Ja"
    // (the default button) ends the program with status 0 and both files written.
    void startMenuAndBeenden() {
        NEED_TRAY_HOST("trayer");
        StartProgram();
        Rect icon;
        QTRY_VERIFY_WITH_TIMEOUT(FindIcon(&icon), 20000);
        QCOMPARE(Windows().size(), 1);
        QVERIFY(!WindowNamed("Startfenster"));
        QVERIFY(QFile::exists(Work() + "/Kuvertix.cds"));
        QVERIFY(!QFile::exists(SettingsFile()));
        const QColor closed = Average(Shot("start"), icon);

        // The tip shows on hover.
        const QString cx = QString::number(icon.x + icon.w / 2),
                      cy = QString::number(icon.y + icon.h / 2);
        Tool("xdotool", {"mousemove", "400", "400"});
        Tool("xdotool", {"mousemove", cx, cy});
        QTRY_VERIFY_WITH_TIMEOUT(Windows().size() >= 2, 10000);
        Shot("tip");
        Tool("xdotool", {"mousemove", "10", "300"});
        QTRY_COMPARE_WITH_TIMEOUT(Windows().size(), 1, 10000);

        // Right press opens the menu: first item "Einstellungen..." opens the settings window.
        Tool("xdotool", {"mousemove", cx, cy, "click", "3"});
        QTRY_VERIFY_WITH_TIMEOUT(Windows().size() >= 2, 10000);
        Tool("xdotool", {"key", "Down", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(WindowNamed("Einstellungen"), 10000);
        Shot("settings");
        QVERIFY(!WindowNamed("Startfenster"));

        // After the separator, "Beenden". (The first press may only end the settings window's
        // keyboard grab: press until the menu is there.)
        QTRY_VERIFY_WITH_TIMEOUT(Windows().size() >= 3 ||
                                     (Tool("xdotool", {"mousemove", cx, cy, "click", "3"}), false),
                                 10000);
        Shot("menu");
        Tool("xdotool", {"key", "Down", "Down", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(WindowNamed("Bestätigung"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SettingsFile()), 5000);
        Shot("question");
        const QString box = Tool("xdotool", {"search", "--onlyvisible", "--name", "^Bestätigung$"})
                                .split('\n')
                                .first();
        Tool("xdotool", {"windowactivate", "--sync", box});
        Tool("xdotool", {"key", "--window", box, "Return"});
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(RowsInAccounts(), 0);
        QVERIFY(QFile::exists(SettingsFile()));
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
        Rect icon;
        QTRY_VERIFY_WITH_TIMEOUT(FindIcon(&icon), 20000);
        // Changes made meanwhile: a record written by another table instance would be lost,
        // so prove the save by removing the file the program made at start.
        QVERIFY(QFile::remove(Work() + "/Kuvertix.cds"));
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
        QVERIFY(!QFile::exists(SettingsFile()));
        ::kill(static_cast<pid_t>(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFile::exists(Work() + "/Kuvertix.cds"));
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
        Rect icon;
        QTRY_VERIFY_WITH_TIMEOUT(FindIcon(&icon), 20000);
        QVERIFY(QFile::remove(Work() + "/Kuvertix.cds")); // a start would write it again
        QVERIFY(!ProgramShowsSettings());
        QCOMPARE(SecondStart(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ProgramShowsSettings(), 10000);
        Shot("handover");
        QVERIFY(!QFile::exists(Work() + "/Kuvertix.cds"));
        QVERIFY(!QFile::exists(SettingsFile()));
        QCOMPARE(program.state(), QProcess::Running);
        int icons = 0;
        for (const Rect& r : Windows())
            icons += r.w > 0 && r.w <= 64 && r.h <= 64;
        QCOMPARE(icons, 1);
        QCOMPARE(SecondStart(), 0); // shown already: brought to the front, still one program
        QVERIFY(ProgramShowsSettings());
    }

    // A program killed outright leaves its lock behind; the next start takes it over and runs,
    // and a start after that hands over to it.
    void staleLockAfterSigkill() {
        NEED_TRAY_HOST("trayer");
        StartProgram();
        Rect icon;
        QTRY_VERIFY_WITH_TIMEOUT(FindIcon(&icon), 20000);
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished(15000));
        QVERIFY(!QDir(root->path() + "/runtime").entryList({"kuvertix-*.lock"}).isEmpty());
        StartProgram();
        QTRY_VERIFY_WITH_TIMEOUT(FindIcon(&icon), 20000);
        QCOMPARE(SecondStart(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ProgramShowsSettings(), 10000);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 0);
    }

    // One whole check cycle: the probe reaches 127.0.0.1 on the http port, Dovecot's account
    // holds 3 messages; the icon turns to the open envelope. The second account's refused
    // password is told on stderr, by the account's name, without the password.
    void checkCycleAgainstDovecot() {
        NEED_TRAY_HOST("trayer");
        QTcpServer http;
        // Another run on this machine may hold the port for its own cycle: wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(http.isListening() || http.listen(QHostAddress::LocalHost, 80) ||
                                     getuid() != 0,
                                 120000);
        if (!http.isListening())
            QSKIP("port 80 on 127.0.0.1 needs root");
        DovecotFixture dovecot;
        QVERIFY2(dovecot.start({{"anna", "geheim", 3}}), dovecot.error());
        PrepareCycle(dovecot, true);
        StartProgram(QProcess::SeparateChannels);
        Rect icon;
        QTRY_VERIFY_WITH_TIMEOUT(FindIcon(&icon), 20000);
        const QColor closed = Average(Shot("cycle-start"), icon);
        // The first check comes a minute after start. (Other programs on this machine may
        // probe port 80 too, so the open envelope is what counts, not the connection.)
        auto openEnvelope = [&] {
            const QColor now = Average(Shot("cycle-mail"), icon);
            return now != closed && now.value() > 40; // a black shot is no picture
        };
        QTRY_VERIFY_WITH_TIMEOUT(openEnvelope(), 100000);
        QVERIFY(http.hasPendingConnections());
        QVERIFY(dovecot.log().contains("Login: user=<anna>"));
        // (The tip's text after the cycle is read through the StatusNotifierItem case.)
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 0);
        const QString log = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(log.contains("kuvertix: Konto \"Bert\" nicht abgefragt: Anmeldung abgelehnt"),
                 qPrintable(log));
        QVERIFY(!log.contains("Anna"));
        QVERIFY(!log.contains("falsch-4711"));
    }

    // Through the StatusNotifierItem protocol: the tip and the menu's texts as the host reads
    // them, one check cycle's tip, and "Beenden" clicked through the exported menu.
    void statusNotifierItem() {
        NEED_TRAY_HOST("sni");
        QTcpServer http;
        // Another run on this machine may hold the port for its own cycle: wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(http.isListening() || http.listen(QHostAddress::LocalHost, 80) ||
                                     getuid() != 0,
                                 120000);
        if (!http.isListening())
            QSKIP("port 80 on 127.0.0.1 needs root");
        DovecotFixture dovecot;
        QVERIFY2(dovecot.start({{"anna", "geheim", 3}}), dovecot.error());
        PrepareCycle(dovecot, true);
        const QString log = qEnvironmentVariable("KUVERTIX_TEST_SNI_LOG");
        const qint64 logBefore = QFileInfo(log).size();
        StartProgram();
        QString bus, path;
        QTRY_VERIFY_WITH_TIMEOUT(Registered(log, logBefore, &bus, &path), 20000);
        QVERIFY(Windows().isEmpty());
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

        // "Beenden" from the host's menu, the question answered with its default "&Ja".
        Tool("busctl",
             {"--user", "call", bus, menuPath.toString(), "com.canonical.dbusmenu", "Event", "isvu",
              QString::number(items["Beenden"]), "clicked", "s", "", "0"});
        QTRY_VERIFY_WITH_TIMEOUT(WindowNamed("Bestätigung"), 10000);
        const QString box = Tool("xdotool", {"search", "--onlyvisible", "--name", "^Bestätigung$"})
                                .split('\n')
                                .first();
        Tool("xdotool", {"windowactivate", "--sync", box});
        Tool("xdotool", {"key", "--window", box, "Return"});
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFile::exists(SettingsFile()));
        QCOMPARE(RowsInAccounts(), 2);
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

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
