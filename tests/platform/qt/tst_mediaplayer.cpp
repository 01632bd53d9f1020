// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/MediaPlayer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Sounds.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// One piano note of half a second: format 0, 96 ticks per quarter at the default 120 bpm.
QByteArray TinyMidi() {
    const char track[] = {0x00, char(0xC0), 0x00,        // program: piano
                          0x00, char(0x90), 0x3C, 0x64,  // note on, middle C
                          0x60, char(0x80), 0x3C, 0x40,  // note off after 96 ticks
                          0x00, char(0xFF), 0x2F, 0x00}; // end of track
    QByteArray out("MThd");
    out.append("\0\0\0\6\0\0\0\1\0\x60", 10);
    out.append("MTrk");
    out.append("\0\0\0", 3).append(char(sizeof track));
    out.append(track, sizeof track);
    return out;
}

// The player processes this process has started and that are still there (a crashed one
// included until it is reaped).
QList<qint64> Players() {
    QList<qint64> found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QString line = QString::fromUtf8(stat.readAll());
        const qsizetype close = line.lastIndexOf(')');
        const QStringList rest = line.mid(close + 2).split(' ');
        if (line.contains(QStringLiteral("(kuvertix-play)")) && rest.size() > 1 && rest[1] == self)
            found.append(pid.toLongLong());
    }
    return found;
}

// Whether this process has mapped a sound library: it never may, only the player process.
bool MapsSoundLibrary() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const QByteArray all = maps.readAll();
    return all.contains("libSDL2") || all.contains("libfluidsynth");
}

// Largest absolute sample of the disk driver's output (16-bit, native order).
int Loudest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = file.readAll();
    int loudest = 0;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, data.constData() + i, 2);
        loudest = std::max(loudest, std::abs(int(sample)));
    }
    return loudest;
}

} // namespace

class MediaPlayerTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    BoxRecorder boxes;

    static bool WriteFile(const QString& path, const QByteArray& bytes) {
        return sounds::WriteFile(path, bytes);
    }
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }
    // A script in place of the player process.
    QString FakePlayer(const QString& name, const QByteArray& script) {
        const QString path = Write(name, "#!/bin/sh\n" + script);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // The text OnOpenFailed reports for FileName: after Open alone (the check) or after Open
    // and Play at once (the playback checks it). Empty when nothing is reported.
    static std::string OpenFailure(MediaPlayer& player, bool play) {
        std::vector<std::string> failures;
        player.OnOpenFailed = [&](const std::string& message) { failures.push_back(message); };
        player.Open();
        if (play)
            player.Play();
        if (!QTest::qWaitFor([&] { return !failures.empty(); }, 10000))
            return {};
        player.OnOpenFailed = nullptr;
        return failures.size() == 1 ? failures.front() : "more than one report";
    }
    // A player that notes each start (its mode) in a log, then runs the real one.
    QString CountingPlayer(const QString& log) {
        return FakePlayer("counting-player", "echo \"$1\" >>'" + QFile::encodeName(log) +
                                                 "'\nexec '" + qgetenv("KUVERTIX_PLAYER") +
                                                 "' \"$@\"\n");
    }
    static QStringList Lines(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY2(!qEnvironmentVariableIsEmpty("KUVERTIX_PLAYER"), "set by the test's CTest entry");
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIODELAY", "0");
    }
    void init() { boxes.Clear(); }
    void cleanup() {
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIODELAY", "0");
        // Every test leaves no player behind, and this process never maps the sound libraries.
        QTRY_VERIFY_WITH_TIMEOUT(Players().isEmpty(), 10000);
        QVERIFY(!MapsSoundLibrary());
    }

    // The samples written by the player process are the proof of the sound.
    void playsToItsEnd_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("wave") << "sine.wav" << sounds::SineWave();
        QTest::newRow("midi") << "note.mid" << TinyMidi();
    }
    void playsToItsEnd() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        if (name.endsWith(".mid") && !QFile::exists("/usr/share/sounds/sf2/TimGM6mb.sf2") &&
            !QFile::exists("/usr/share/sounds/sf2/default-GM.sf2"))
            QSKIP("no General MIDI soundfont");
        const QString output = dir.filePath(name + ".raw");
        qputenv("SDL_DISKAUDIOFILE", output.toLocal8Bit());

        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write(name, bytes).toStdString();
        player.Open();
        QVERIFY(player.IsOpen());
        QTRY_VERIFY(Players().isEmpty()); // the check has ended; an open file holds no player
        QVERIFY(!QFile::exists(output));  // nor did the check sound
        QVERIFY(player.IsOpen());
        QVERIFY(player.Play());
        QVERIFY(player.Playing());
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
        QVERIFY(!player.Playing());
        QVERIFY(player.IsOpen());
        QTRY_VERIFY(Players().isEmpty()); // the player ended with the sound
        QVERIFY2(Loudest(output) > 1000, "the samples written are silent");

        // Again from the beginning, on the same open file.
        QFile::remove(output);
        QVERIFY(player.Play());
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 10000);
        QVERIFY(Loudest(output) > 1000);
        player.Close();
        QVERIFY(!player.IsOpen());
        QVERIFY(boxes.boxes.empty());
    }

    // Stop and Close end the player process at once, in the middle of a long sound; neither is
    // an end of the playback.
    void stopIsNotAnEnd() {
        const QString output = dir.filePath("stop.raw");
        qputenv("SDL_DISKAUDIOFILE", output.toLocal8Bit());
        qunsetenv("SDL_DISKAUDIODELAY"); // in real time: 5 s of sound take 5 s
        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write("stop.wav", sounds::SineWave(5)).toStdString();
        for (const bool close : {false, true}) {
            QFile::remove(output);
            player.Open();
            QVERIFY(player.Play());
            QTRY_VERIFY(QFileInfo(output).size() > 0); // sounding
            QTest::qWait(500);
            QElapsedTimer stopped;
            stopped.start();
            if (close)
                player.Close();
            else
                player.Stop();
            QVERIFY(!player.Playing());
            QTRY_VERIFY_WITH_TIMEOUT(Players().isEmpty(), 1000);
            QVERIFY2(stopped.elapsed() < 1000, "the player outlived the stop by a second");
            // Every report of the ended process has been handled: still no end.
            QTRY_VERIFY(player.findChildren<QProcess*>().isEmpty());
            QCOMPARE(finished, 0);
            QVERIFY(QFileInfo(output).size() < 2 * 44100 * 2 * 2); // far from the 5 s
        }
    }

    // One process per sound: Open and Play at once start a single player, which checks the file
    // and plays it. Open alone starts its check only once the event loop runs, and nothing
    // waits for the player meanwhile.
    void oneProcessPerSound() {
        const QString log = dir.filePath("starts.log");
        const QString gate = dir.filePath("gate");
        const QByteArray real = qgetenv("KUVERTIX_PLAYER");
        const QString counting = CountingPlayer(log);
        // This one waits for the gate before it runs the real player.
        const QString gated = FakePlayer(
            "gated-player", "while [ ! -e '" + QFile::encodeName(gate) +
                                "' ]; do sleep 0.01; done\nexec '" + real + "' \"$@\"\n");
        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write("once.wav", sounds::SineWave()).toStdString();

        qputenv("KUVERTIX_PLAYER", counting.toLocal8Bit());
        player.Open();
        QVERIFY(player.Play());
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
        QCOMPARE(Lines(log), QStringList{"play"});

        QFile::remove(log);
        player.Open();
        QTRY_COMPARE(Lines(log), QStringList{"check"});
        QTRY_VERIFY(Players().isEmpty());
        QVERIFY(player.IsOpen());
        QVERIFY(player.Play());
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 10000);
        QCOMPARE(Lines(log), (QStringList{"check", "play"}));

        // A player that hasn't answered yet: the event loop goes on.
        qputenv("KUVERTIX_PLAYER", gated.toLocal8Bit());
        player.Open();
        QVERIFY(player.Play());
        bool ticked = false;
        QTimer::singleShot(50, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(player.Playing());
        QCOMPARE(finished, 2);
        QVERIFY(WriteFile(gate, ""));
        QTRY_COMPARE_WITH_TIMEOUT(finished, 3, 10000);
        qputenv("KUVERTIX_PLAYER", real);
        QVERIFY(boxes.boxes.empty());
    }

    // The error names the file, then says why, in German for the common reasons: after the
    // check of Open, and from a playback that checks the file itself (with no device too).
    void openFails_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::addColumn<bool>("play");
        QTest::addColumn<QByteArray>("driver");
        QTest::addColumn<QString>("why");
        const QString unknown = "Das Format der Datei ist unbekannt";
        const QString damaged = "Die Datei ist beschädigt";
        const QByteArray text("Dies ist keine Audiodatei, nur Text.\n");
        const QByteArray truncated = sounds::SineWave().left(30);
        QByteArray noFormat = sounds::SineWave();
        noFormat.replace(12, 4, "junk"); // the format chunk renamed
        for (const bool play : {false, true}) {
            const char* how = play ? "play" : "check";
            QTest::addRow("%s: missing file", how)
                << QByteArray() << play << QByteArray("disk") << "Die Datei ist nicht vorhanden";
            QTest::addRow("%s: text", how) << text << play << QByteArray("disk") << unknown;
            QTest::addRow("%s: truncated wave", how)
                << truncated << play << QByteArray("disk") << damaged;
            QTest::addRow("%s: no format chunk", how)
                << noFormat << play << QByteArray("disk") << damaged;
        }
        QTest::newRow("play, no device: text")
            << text << true << QByteArray("nonexistent") << unknown;
    }
    void openFails() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, play);
        QFETCH(QByteArray, driver);
        QFETCH(QString, why);
        qputenv("SDL_AUDIODRIVER", driver);
        const QString path =
            bytes.isEmpty() ? dir.filePath("nowhere.wav") : Write("bad.wav", bytes);
        MediaPlayer player;
        player.FileName = path.toStdString();
        QCOMPARE(OpenFailure(player, play),
                 MediaPlayer::OpenErrorText(path.toStdString(), why.toStdString()));
        QVERIFY(!player.IsOpen());
        QVERIFY(!player.Playing());
        QVERIFY(!player.Play());
        QVERIFY(boxes.boxes.empty());
    }

    // Without a handler of its own, the failure goes to the application's error box.
    void openFailureWithoutHandlerIsBoxed() {
        MediaPlayer player;
        player.FileName = Write("box.wav", "kein Klang").toStdString();
        player.Open();
        QTRY_COMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].text,
                 MediaPlayer::OpenErrorText(player.FileName, "Das Format der Datei ist unbekannt") +
                     ".");
        QVERIFY(!player.IsOpen());
    }

    // A player that is missing, crashes or says nothing: the file can't be opened, with a
    // text of its own; at Open's check and at a playback that checks.
    void playerFaults_data() {
        QTest::addColumn<QByteArray>("script"); // empty: no player there
        QTest::addColumn<bool>("play");
        QTest::addColumn<QString>("why"); // empty: the missing player's text
        for (const bool play : {false, true}) {
            const char* how = play ? "play" : "check";
            QTest::addRow("%s: missing", how) << QByteArray() << play << QString();
            QTest::addRow("%s: crash", how)
                << QByteArray("kill -SEGV $$\n") << play << "Das Wiedergabeprogramm ist abgestürzt";
            QTest::addRow("%s: silent", how)
                << QByteArray("exit 0\n") << play << "Das Wiedergabeprogramm gibt keine Antwort";
        }
    }
    void playerFaults() {
        QFETCH(QByteArray, script);
        QFETCH(bool, play);
        QFETCH(QString, why);
        const QByteArray real = qgetenv("KUVERTIX_PLAYER");
        const QString fake =
            script.isEmpty() ? dir.filePath("nothing-here") : FakePlayer("fake-player", script);
        if (why.isEmpty())
            why = "Das Wiedergabeprogramm \"" + fake + "\" lässt sich nicht starten";
        qputenv("KUVERTIX_PLAYER", fake.toLocal8Bit());
        MediaPlayer player;
        player.FileName = Write("fine.wav", sounds::SineWave()).toStdString();
        const std::string message = OpenFailure(player, play);
        qputenv("KUVERTIX_PLAYER", real);
        QCOMPARE(message, MediaPlayer::OpenErrorText(player.FileName, why.toStdString()));
        QVERIFY(!player.IsOpen());
    }

    // A player that crashes while it plays ends the sound, nothing more: no report, no box,
    // and the next playback works.
    void crashDuringPlayback() {
        const QString output = dir.filePath("crash.raw");
        qputenv("SDL_DISKAUDIOFILE", output.toLocal8Bit());
        qunsetenv("SDL_DISKAUDIODELAY");
        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write("crash.wav", sounds::SineWave(2)).toStdString();
        player.Open();
        QVERIFY(player.Play());
        QTRY_VERIFY(QFileInfo(output).size() > 0); // sounding
        QTRY_COMPARE(Players().size(), 1);
        QCOMPARE(::kill(pid_t(Players().constFirst()), SIGSEGV), 0);
        QTRY_VERIFY(!player.Playing());
        QCOMPARE(finished, 0);
        qputenv("SDL_DISKAUDIODELAY", "0");
        QVERIFY(player.Play());
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
        QVERIFY(boxes.boxes.empty());
    }

    // A device that can't be opened: Open still checks the file, the playback ends without a
    // word.
    void deviceUnavailable() {
        qputenv("SDL_AUDIODRIVER", "nonexistent");
        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write("quiet.wav", sounds::SineWave()).toStdString();
        player.Open();
        QVERIFY(player.IsOpen());
        player.Play();
        QTRY_VERIFY(!player.Playing());
        QCOMPARE(finished, 0);
        QVERIFY(boxes.boxes.empty());
    }

    // Two players share one output: the second playback ends the first without a report.
    void secondPlayerTakesOver() {
        qputenv("SDL_DISKAUDIOFILE", dir.filePath("two.raw").toLocal8Bit());
        const std::string file = Write("two.wav", sounds::SineWave()).toStdString();
        MediaPlayer first, second;
        int firstDone = 0, secondDone = 0;
        first.OnFinished = [&] { ++firstDone; };
        second.OnFinished = [&] { ++secondDone; };
        first.FileName = second.FileName = file;
        first.Open();
        QVERIFY(first.Play());
        second.Open();
        QVERIFY(first.Playing());
        QVERIFY(second.Play());
        QVERIFY(!first.Playing());
        QTRY_COMPARE_WITH_TIMEOUT(secondDone, 1, 10000);
        QCOMPARE(firstDone, 0);
    }
};

KUVERTIX_TEST_MAIN(MediaPlayerTest)
#include "tst_mediaplayer.moc"
