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

// Half a second of an 8-bit square wave.
void WriteWave(const QString& path) {
    const int samples = 4000;
    QByteArray data(samples, char(0x40));
    for (int i = 0; i < samples; ++i)
        if ((i / 20) % 2)
            data[i] = char(0xC0);
    const auto le = [](quint32 v, int bytes) {
        QByteArray b;
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
        return b;
    };
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("RIFF" + le(36 + samples, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(samples, 4) + data);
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
    // whose http port the caller listens on; the sound on with the given file.
    void PrepareCycle(const DovecotFixture& dovecot, const QString& sound) {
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
        AudioAn = true;
        Audiodatei = QFile::encodeName(sound).toStdString();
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

        // The X server and the tray host come from tests/support/with-xvfb-tray.sh.
        host = qEnvironmentVariable("KUVERTIX_TEST_TRAY_HOST");
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root->path() + "/home");
        env.insert("XDG_CONFIG_HOME", root->path() + "/config");
        env.insert("XDG_DATA_HOME", root->path() + "/data");
        env.insert("XDG_RUNTIME_DIR", root->path() + "/runtime");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("SDL_AUDIODRIVER", "dummy");
        env.remove("KUVERTIX_PLAYER"); // the program finds its player beside itself
        env.remove("SESSION_MANAGER");
        qputenv("XDG_CONFIG_HOME", (root->path() + "/config").toUtf8());
    }
    void cleanup() {
        Stop(program);
        root.reset();
        // A box answered with Return ends before the key's release reaches it; the X server
        // then holds Return down and repeats it into the next case's first box.
        Tool("xdotool", {"keyup", "Return"});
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

    // SIGTERM ends in order without a question: the table is saved, the settings are not.
    void sigtermSavesTable() {
        NEED_TRAY_HOST("trayer");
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
    // holds 3 messages; the icon turns to the open envelope, also when the sound file can't be
    // opened: its error box shows beside it.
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
        const QString broken = Work() + "/kaputt.wav";
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kein Klang");
        file.close();
        PrepareCycle(dovecot, broken);
        StartProgram();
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
        // The sound file's error box, one, beside the icon.
        QTRY_COMPARE_WITH_TIMEOUT(Windows().size(), 2, 10000);
        Shot("cycle-sound-error");
        QVERIFY(openEnvelope());
        // (The tip's text after the cycle is read through the StatusNotifierItem case.)
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 0);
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
        // The sound of the cycle goes to a file: samples written by the player process.
        const QString wave = Work() + "/post.wav", samples = root->path() + "/samples.raw";
        WriteWave(wave);
        env.insert("SDL_AUDIODRIVER", "disk");
        env.insert("SDL_DISKAUDIOFILE", samples);
        env.insert("SDL_DISKAUDIODELAY", "0");
        PrepareCycle(dovecot, wave);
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

        // The first check, a minute after start: the tip and the open envelope.
        QTRY_VERIFY_WITH_TIMEOUT(property("ToolTip").contains("3 Email auf dem Server!!"), 100000);
        QVERIFY(property("IconPixmap") != closedPixmap);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(samples).size() > 0, 10000);
        // Played by the player process: the program itself never maps the sound libraries.
        QFile maps(QString("/proc/%1/maps").arg(program.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("libSDL2"));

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
        QCOMPARE(RowsInAccounts(), 1);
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
