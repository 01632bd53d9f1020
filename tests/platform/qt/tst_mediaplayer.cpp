// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxRecorder.h"
#include "Exception.h"
#include "MediaPlayer.h"
#include "Sounds.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdint>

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

qsizetype Threads() {
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

// SDL's audio thread, and whatever the decoders start, run only while a sound plays.
qsizetype baseline = 0;
bool HasAudioThread() {
    return Threads() > baseline;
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

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIODELAY", "0");
    }
    void init() {
        boxes.Clear();
        baseline = Threads(); // the test's own watchdog included
    }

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
        QVERIFY(!HasAudioThread()); // an open file holds no device
        QVERIFY(player.Play());
        QVERIFY(player.Playing());
        QVERIFY(HasAudioThread());
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
        QVERIFY(!player.Playing());
        QVERIFY(!HasAudioThread()); // the device went back at the end
        QVERIFY(player.IsOpen());
        QVERIFY2(Loudest(output) > 1000, "the samples written are silent");

        // Again from the beginning, on the same open file.
        QVERIFY(player.Play());
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 10000);
        player.Close();
        QVERIFY(!player.IsOpen());
        QVERIFY(boxes.boxes.empty());
    }

    void stopIsNotAnEnd() {
        qputenv("SDL_DISKAUDIOFILE", dir.filePath("stop.raw").toLocal8Bit());
        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write("stop.wav", sounds::SineWave()).toStdString();
        player.Open();
        QVERIFY(player.Play());
        player.Stop();
        QVERIFY(!player.Playing());
        QVERIFY(!HasAudioThread());
        QTest::qWait(500); // longer than the sound: no late report
        QCOMPARE(finished, 0);
        // Closing while playing gives the device back too.
        QVERIFY(player.Play());
        player.Close();
        QVERIFY(!HasAudioThread());
    }

    void openFails_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("text") << QByteArray("Dies ist keine Audiodatei, nur Text.\n");
        QTest::newRow("truncated wave") << sounds::SineWave().left(30);
    }
    void openFails() {
        QFETCH(QByteArray, bytes);
        const QString path =
            bytes.isEmpty() ? dir.filePath("nowhere.wav") : Write("bad.wav", bytes);
        MediaPlayer player;
        player.FileName = path.toStdString();
        try {
            player.Open();
            QFAIL("Open must fail");
        } catch (const EMediaError& e) {
            QVERIFY(!e.Message().empty());
            if (bytes.isEmpty())
                QVERIFY2(e.Message().find(path.toStdString()) != std::string::npos, e.what());
        }
        QVERIFY(!player.IsOpen());
        QVERIFY(!player.Play());
        QVERIFY(!HasAudioThread());
    }

    // A device that can't be opened: Open still checks the file, Play fails without a word.
    void deviceUnavailable() {
        qputenv("SDL_AUDIODRIVER", "nonexistent");
        MediaPlayer player;
        int finished = 0;
        player.OnFinished = [&] { ++finished; };
        player.FileName = Write("quiet.wav", sounds::SineWave()).toStdString();
        player.Open();
        QVERIFY(!player.Play());
        QVERIFY(!player.Playing());
        QVERIFY(!HasAudioThread());
        qputenv("SDL_AUDIODRIVER", "disk");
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
        second.Open(); // checked against the open device
        QVERIFY(first.Playing());
        QVERIFY(second.Play());
        QVERIFY(!first.Playing());
        QTRY_COMPARE_WITH_TIMEOUT(secondDone, 1, 10000);
        QCOMPARE(firstDone, 0);
        QVERIFY(!HasAudioThread());
    }
};

KUVERTIX_TEST_MAIN(MediaPlayerTest)
#include "tst_mediaplayer.moc"
