// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Exception.h"
#include "platform/qt/MediaPlayer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Sounds.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>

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
        QVERIFY(Players().isEmpty());    // the check has ended; an open file holds no player
        QVERIFY(!QFile::exists(output)); // nor did the check sound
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

    // Stop and Close end the player process; neither is an end of the playback.
    void stopIsNotAnEnd() {
        qputenv("SDL_AUDIODRIVER", "dummy"); // in real time: the sound is still playing
        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write("stop.wav", sounds::SineWave()).toStdString();
        player.Open();
        QVERIFY(player.Play());
        QTRY_COMPARE(Players().size(), 1);
        player.Stop();
        QVERIFY(!player.Playing());
        QTRY_VERIFY(Players().isEmpty());
        QTest::qWait(500); // longer than the sound: no late report
        QCOMPARE(finished, 0);
        QVERIFY(player.Play());
        QTRY_COMPARE(Players().size(), 1);
        player.Close();
        QTRY_VERIFY(Players().isEmpty());
        QCOMPARE(finished, 0);
    }

    // The error names the file, then gives the library's text.
    void openFails_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::addColumn<QString>("why");
        QTest::newRow("missing file") << QByteArray() << "Couldn't open";
        QTest::newRow("text") << QByteArray("Dies ist keine Audiodatei, nur Text.\n") << "";
        QTest::newRow("truncated wave") << sounds::SineWave().left(30) << "";
    }
    void openFails() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        const QString path =
            bytes.isEmpty() ? dir.filePath("nowhere.wav") : Write("bad.wav", bytes);
        MediaPlayer player;
        player.FileName = path.toStdString();
        try {
            player.Open();
            QFAIL("Open must fail");
        } catch (const EMediaError& e) {
            const std::string start = MediaPlayer::OpenErrorText(path.toStdString(), "");
            QVERIFY2(e.Message().rfind(start, 0) == 0, e.what());
            QVERIFY2(e.Message().size() > start.size(), e.what()); // the library's text
            QVERIFY2(e.Message().find(why.toStdString(), start.size()) != std::string::npos,
                     e.what());
        }
        QVERIFY(!player.IsOpen());
        QVERIFY(!player.Play());
    }

    // A player that is missing, crashes or says nothing: Open fails with a text of its own.
    void playerFaults_data() {
        QTest::addColumn<QByteArray>("script"); // empty: no player there
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << QByteArray() << "lässt sich nicht starten";
        QTest::newRow("crash") << QByteArray("kill -SEGV $$\n") << "ist abgestürzt";
        QTest::newRow("silent") << QByteArray("exit 0\n") << "gibt keine Antwort";
    }
    void playerFaults() {
        QFETCH(QByteArray, script);
        QFETCH(QString, why);
        const QByteArray real = qgetenv("KUVERTIX_PLAYER");
        qputenv("KUVERTIX_PLAYER", script.isEmpty()
                                       ? dir.filePath("nothing-here").toLocal8Bit()
                                       : FakePlayer("fake-player", script).toLocal8Bit());
        MediaPlayer player;
        player.FileName = Write("fine.wav", sounds::SineWave()).toStdString();
        std::string message;
        try {
            player.Open();
        } catch (const EMediaError& e) {
            message = e.Message();
        }
        qputenv("KUVERTIX_PLAYER", real);
        QVERIFY2(message.rfind(MediaPlayer::OpenErrorText(player.FileName, ""), 0) == 0,
                 message.c_str());
        QVERIFY2(QString::fromStdString(message).contains(why), message.c_str());
        QVERIFY(!player.IsOpen());
    }

    // A player that crashes while it plays ends the sound, nothing more: no report, no box,
    // and the next playback works.
    void crashDuringPlayback() {
        qputenv("SDL_AUDIODRIVER", "dummy");
        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write("crash.wav", sounds::SineWave()).toStdString();
        player.Open();
        QVERIFY(player.Play());
        QTRY_COMPARE(Players().size(), 1);
        QCOMPARE(::kill(pid_t(Players().constFirst()), SIGSEGV), 0);
        QTRY_VERIFY(!player.Playing());
        QCOMPARE(finished, 0);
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
