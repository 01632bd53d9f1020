// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under Xvfb on a private system bus with a fake logind and NetworkManager:
// a check soon after a resume and after the network comes back, one for several events, one
// lookup-failure box at a time, and silence without a bus.
#include "data/AccountTable.h"
#include "data/Funktionen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {
constexpr int SettleMilliseconds = 5000; // the program's settling delay
} // namespace

class ProgramWakeTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> root;
    QProcessEnvironment env;
    QProcess program;
    QProcess bus; // tests/support/fake_system_bus.py
    QStringList said;
    QTcpServer http; // the test host's http port
    int probes = 0;

    QString Work() const { return root->path() + "/work"; }
    bool Said(const QString& line) {
        while (bus.canReadLine())
            said << QString::fromUtf8(bus.readLine()).trimmed();
        return said.contains(line);
    }
    void StartBus(const QStringList& args) {
        bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus.start("/usr/bin/python3", QStringList{KUVERTIX_FAKE_SYSTEM_BUS} + args);
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY(Said("READY"));
        for (const QString& line : said)
            if (line.startsWith("ADDRESS "))
                env.insert("DBUS_SYSTEM_BUS_ADDRESS", line.mid(8));
    }
    // The test host answers on port 80 of an address of its own on the loopback, so that no
    // other run's probes reach it.
    void ListenAsTestHost() {
        const QString address = QString("127.%1.%2.%3")
                                    .arg(100 + getpid() % 100)
                                    .arg((getpid() / 100) % 250 + 1)
                                    .arg(getpid() % 250 + 1);
        if (!http.listen(QHostAddress(address), 80))
            QSKIP("port 80 needs root");
        connect(&http, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = http.nextPendingConnection()) {
                ++probes;
                s->close();
                s->deleteLater();
            }
        });
        Testserver = address.toStdString();
        EinstellungenSchreiben();
    }
    // oneAccount: an empty table is not probed for, so one account (which fails: nobody
    // listens on 110) is written first.
    void StartProgram(bool oneAccount = true) {
        if (oneAccount)
            WriteOneAccount();
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(Work());
        program.start(KUVERTIX_PROGRAM, {});
        QVERIFY(program.waitForStarted(5000));
    }
    void WriteOneAccount() {
        AccountTable table((Work() + "/Kuvertix.cds").toStdString());
        table.Open();
        table.Append();
        table.SetField("Verbindung", "Probe");
        table.SetField("Servername", "127.0.0.1");
        table.SetField("Benutzername", "anna");
        table.SetField("Passwort", Kodieren("geheim", Kontenschluessel()));
        table.Post();
        table.Close();
    }
    // Sends a command and gives the milliseconds from then until the next probe arrives.
    qint64 ProbeDelayAfter(const QString& command) {
        const int before = probes;
        QElapsedTimer clock;
        clock.start();
        said.clear();
        bus.write((command + "\n").toUtf8());
        [&] { QTRY_VERIFY_WITH_TIMEOUT(probes > before, SettleMilliseconds + 2000); }();
        return probes > before ? clock.elapsed() : -1;
    }
    QString Tool(const QString& tool, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tool, args);
        if (!p.waitForFinished(10000))
            p.kill();
        p.waitForFinished(1000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // The program's open boxes (dialog windows).
    QStringList Boxes() const {
        QStringList boxes;
        const QStringList ids = Tool("xdotool", {"search", "--onlyvisible", "--pid",
                                                 QString::number(program.processId())})
                                    .split('\n', Qt::SkipEmptyParts);
        for (const QString& id : ids)
            if (Tool("xprop", {"-id", id, "_NET_WM_WINDOW_TYPE"}).contains("DIALOG"))
                boxes << id;
        return boxes;
    }
    // Ends the program with SIGTERM and gives what it wrote on stderr.
    // What the program said on stderr, but for the start's line that there is no desktop
    // notification service (this run has no session bus) and the failures of the account.
    QByteArray EndProgram() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        program.waitForFinished(15000);
        QByteArray said;
        for (const QByteArray& line : program.readAllStandardError().split('\n'))
            if (!line.isEmpty() && !line.startsWith("kuvertix: kein Benachrichtigungsdienst") &&
                !line.startsWith("kuvertix: Konto \"Probe\" nicht abgefragt"))
                said += line + '\n';
        return said;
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
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root->path() + "/home");
        env.insert("XDG_CONFIG_HOME", root->path() + "/config");
        env.insert("XDG_DATA_HOME", root->path() + "/data");
        env.insert("XDG_RUNTIME_DIR", root->path() + "/runtime");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("SDL_AUDIODRIVER", "dummy");
        env.remove("SESSION_MANAGER");
        qputenv("XDG_CONFIG_HOME", (root->path() + "/config").toUtf8());
        FunktionenInitialisieren();
        probes = 0;
        said.clear();
    }
    void cleanup() {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
        if (bus.state() != QProcess::NotRunning) {
            bus.closeWriteChannel();
            if (!bus.waitForFinished(5000))
                bus.kill();
        }
        http.close();
        root.reset();
    }

    // The first check comes a minute after start; these all come well before it.
    void resumeAndNetworkBackStartACheck() {
        ListenAsTestHost();
        StartBus({});
        StartProgram();
        // NetworkManager's state is read when the program has subscribed to its signals.
        QTRY_VERIFY_WITH_TIMEOUT(Said("READ State"), 20000);

        const qint64 afterResume = ProbeDelayAfter("resume");
        qInfo("resume -> probe: %lld ms", afterResume);
        QVERIFY(afterResume >= SettleMilliseconds * 95 / 100);
        QVERIFY(afterResume <= SettleMilliseconds + 2000);

        // Several signals in a row: one check.
        bus.write("resume\nresume\nresume\n");
        const qint64 afterThree = ProbeDelayAfter("suspend");
        QVERIFY(afterThree > 0);
        QTest::qWait(2000);
        QCOMPARE(probes, 2);

        // The network goes away (no check), then comes back (a check).
        bus.write("state 20\n");
        QTRY_VERIFY(Said("SENT state 20"));
        const qint64 afterNetwork = ProbeDelayAfter("state 70");
        qInfo("network back -> probe: %lld ms", afterNetwork);
        QVERIFY(afterNetwork >= SettleMilliseconds * 95 / 100);
        QVERIFY(afterNetwork <= SettleMilliseconds + 2000);
        QCOMPARE(probes, 3);
        QCOMPARE(EndProgram(), QByteArray());
    }

    // Offline, with a test host given by name: its lookup fails at every check, and while the
    // first error box is open the later failures add none; once it is answered, the next
    // failure shows one again. (The checks come from resume signals, a few seconds apart.)
    void failedLookupsShowOneBoxAtATime() {
        Testserver = "kuvertix-probe.invalid";
        EinstellungenSchreiben();
        StartBus({});
        StartProgram();
        QTRY_VERIFY_WITH_TIMEOUT(Said("READ State"), 20000);
        bus.write("resume\n");
        QTRY_COMPARE_WITH_TIMEOUT(Boxes().size(), qsizetype(1), SettleMilliseconds + 5000);
        const QString first = Boxes().first();
        for (int i = 0; i < 2; ++i) {
            bus.write("resume\n");
            QTest::qWait(SettleMilliseconds + 2000); // its check has come and its lookup has failed
            QCOMPARE(Boxes(), QStringList{first});
        }
        // Return typed as a user types it, into the box under the pointer (a key sent to the
        // window as a synthetic event would also close the next box at once).
        const QString info = Tool("xwininfo", {"-id", first});
        auto number = [&](const char* label) {
            return QRegularExpression(QString(label) + ":\\s+(-?\\d+)")
                .match(info)
                .captured(1)
                .toInt();
        };
        const int x = number("Absolute upper-left X") + number("Width") / 2;
        const int y = number("Absolute upper-left Y") + number("Height") / 2;
        Tool("xdotool", {"mousemove", QString::number(x), QString::number(y)});
        Tool("xdotool", {"key", "Return"});
        QTRY_COMPARE_WITH_TIMEOUT(Boxes().size(), qsizetype(0), 10000);
        bus.write("resume\n");
        QTRY_COMPARE_WITH_TIMEOUT(Boxes().size(), qsizetype(1), SettleMilliseconds + 5000);
        QCOMPARE(EndProgram(), QByteArray());
    }

    // Without a system bus, or with one but no NetworkManager, the program runs as before and
    // says nothing about it.
    void withoutBusOrNetworkManagerNothingIsSaid_data() {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("no system bus") << false;
        QTest::newRow("no NetworkManager") << true;
    }
    void withoutBusOrNetworkManagerNothingIsSaid() {
        QFETCH(bool, withBus);
        if (withBus)
            StartBus({"--no-network-manager"});
        else
            env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root->path() + "/no-bus");
        StartProgram(false);
        // The accounts file is written at the end of the start.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Work() + "/Kuvertix.cds"), 20000);
        QCOMPARE(program.state(), QProcess::Running);
        QCOMPARE(EndProgram(), QByteArray());
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(ProgramWakeTest)
#include "tst_program_wake.moc"
