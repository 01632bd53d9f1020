// The real program under Xvfb with trayer as the notification area: what the user sees at
// start, the menu, "Beenden" + "&Ja", SIGTERM, and one whole check cycle against Dovecot.
#include "AccountTable.h"
#include "Funktionen.h"
#include "dovecot_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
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
    QProcess xvfb, trayer, program;
    QString display;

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
    void StartProgram() {
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(Work());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(KUVERTIX_PROGRAM, {});
        QVERIFY(program.waitForStarted(5000));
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

        xvfb.setProcessChannelMode(QProcess::SeparateChannels);
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 10000);
        display = ":" + QString::fromUtf8(xvfb.readLine()).trimmed();

        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        env.insert("HOME", root->path() + "/home");
        env.insert("XDG_CONFIG_HOME", root->path() + "/config");
        env.insert("XDG_DATA_HOME", root->path() + "/data");
        env.insert("XDG_RUNTIME_DIR", root->path() + "/runtime");
        env.insert("SDL_AUDIODRIVER", "dummy");
        env.remove("SESSION_MANAGER");

        trayer.setProcessEnvironment(env);
        trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                "--width", "120", "--height", "24", "--SetDockType", "true"});
        QVERIFY(trayer.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(
            !Tool("xdotool", {"search", "--onlyvisible", "--class", "trayer"}).trimmed().isEmpty(),
            10000);
    }
    void cleanup() {
        Stop(program);
        Stop(trayer);
        Stop(xvfb);
        root.reset();
    }

    // Only the icon at start; the menu's last item is "Beenden", its question answered "&Ja"
    // (the default button) ends the program with status 0 and both files written.
    void startMenuAndBeenden() {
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
        Tool("xdotool", {"mousemove", cx, cy});
        QTRY_VERIFY_WITH_TIMEOUT(Windows().size() >= 2, 10000);
        Shot("tip");
        Tool("xdotool", {"mousemove", "10", "300"});
        QTRY_COMPARE_WITH_TIMEOUT(Windows().size(), 1, 10000);

        // Right press opens the menu: first item "Einstellungen...", after the separator "Beenden".
        Tool("xdotool", {"mousemove", cx, cy, "click", "3"});
        QTRY_VERIFY_WITH_TIMEOUT(Windows().size() >= 2, 10000);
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

    // SIGTERM ends in order without a question: the table is saved, the settings are not.
    void sigtermSavesTable() {
        StartProgram();
        Rect icon;
        QTRY_VERIFY_WITH_TIMEOUT(FindIcon(&icon), 20000);
        // Changes made meanwhile: a record written by another table instance would be lost,
        // so prove the save by removing the file the program made at start.
        QVERIFY(QFile::remove(Work() + "/Kuvertix.cds"));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFile::exists(Work() + "/Kuvertix.cds"));
        QCOMPARE(RowsInAccounts(), 0);
        QVERIFY(!QFile::exists(SettingsFile()));
    }

    // One whole check cycle: the probe reaches 127.0.0.1 on the http port, Dovecot's account
    // holds 3 messages; the icon turns to the open envelope.
    void checkCycleAgainstDovecot() {
        QTcpServer http;
        if (!http.listen(QHostAddress::LocalHost, 80))
            QSKIP("port 80 on 127.0.0.1 is not free (needs root)");
        DovecotFixture dovecot;
        QVERIFY2(dovecot.start({{"anna", "geheim", 3}}), dovecot.error());
        {
            qputenv("XDG_CONFIG_HOME", (root->path() + "/config").toUtf8());
            AccountTable t((Work() + "/Kuvertix.cds").toStdString());
            t.Open();
            t.Append();
            t.SetField("Verbindung", "Anna");
            t.SetField("Servername", "pop3://127.0.0.1:" + std::to_string(dovecot.port()));
            t.SetField("Benutzername", "anna");
            t.SetField("Passwort", Kodieren("geheim", Kontenschluessel()));
            t.Post();
            t.Close();
            Testserver = "127.0.0.1";
            EinstellungenSchreiben();
        }
        StartProgram();
        Rect icon;
        QTRY_VERIFY_WITH_TIMEOUT(FindIcon(&icon), 20000);
        const QColor closed = Average(Shot("cycle-start"), icon);
        // The first check comes a minute after start. (Other programs on this machine may
        // probe port 80 too, so the open envelope is what counts, not the connection.)
        QTRY_VERIFY_WITH_TIMEOUT(Average(Shot("cycle-mail"), icon) != closed, 100000);
        QVERIFY(http.hasPendingConnections());
        QVERIFY(dovecot.log().contains("Login: user=<anna>"));
        const QString cx = QString::number(icon.x + icon.w / 2),
                      cy = QString::number(icon.y + icon.h / 2);
        Tool("xdotool", {"mousemove", cx, cy});
        QTRY_VERIFY_WITH_TIMEOUT(Windows().size() >= 2, 10000);
        Shot("cycle-tip");
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
