// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/MediaPlayer.h"

#include "platform/core/Exception.h"
#include "platform/core/MediaText.h"
#include "platform/core/PlayerProtocol.h"
#include "platform/qt/Application.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <memory>

namespace {

namespace protocol = player_protocol;

// Starting the player and its check take some 50 ms; a MIDI file's soundfont can take longer.
constexpr int CheckTimeout = 15000;
constexpr int StartTimeout = 5000;
// A stopped player ends at once; one that doesn't is killed after this.
constexpr int StopGrace = 2000;

QString PlayerProgram() {
    const QByteArray chosen = qgetenv("KUVERTIX_PLAYER");
    if (!chosen.isEmpty())
        return QFile::decodeName(chosen);
#ifdef _WIN32
    const QString name = QStringLiteral("/kuvertix-play.exe");
#else
    const QString name = QStringLiteral("/kuvertix-play");
#endif
    return QCoreApplication::applicationDirPath() + name;
}

// Starts the player for one file; the file name goes over its input, byte for byte. Null when
// the player can't be started.
std::unique_ptr<QProcess> StartPlayer(std::string_view mode, const std::string& file) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(PlayerProgram(), {QString::fromLatin1(mode.data(), qsizetype(mode.size()))});
    if (!process->waitForStarted(StartTimeout))
        return nullptr;
    QByteArray name(file.data(), qsizetype(file.size()));
    name.append('\0');
    process->write(name);
    return process;
}

// Waits for a process's end: one that was asked to stop and a killed one alike.
void Reap(QProcess* process) {
    if (process->state() != QProcess::NotRunning) {
        process->closeWriteChannel();
        if (!process->waitForFinished(StopGrace)) {
            process->kill();
            process->waitForFinished(StopGrace);
        }
    }
}

} // namespace

struct MediaPlayer::Impl {
    MediaPlayer* q;
    bool open = false;
    std::string openFile;        // FileName as opened: what Play plays
    QProcess* process = nullptr; // the playback under way
    QByteArray reports;          // its output not yet read as lines

    explicit Impl(MediaPlayer* owner) : q(owner) {}

    // The player whose playback is under way, of all players. GUI thread only.
    static MediaPlayer*& Current() {
        static MediaPlayer* current = nullptr;
        return current;
    }

    // Lets the playback's process go: its input ends, so it stops and ends (killed if it
    // doesn't); it is deleted once it has ended.
    void Release() {
        QProcess* p = process;
        process = nullptr;
        reports.clear();
        if (Current() == q)
            Current() = nullptr;
        if (!p || p->state() == QProcess::NotRunning)
            return;
        QObject::disconnect(p, &QProcess::readyReadStandardOutput, q, nullptr);
        p->closeWriteChannel();
        QTimer::singleShot(StopGrace, p, [p] { p->kill(); });
    }

    void Read() {
        if (!process)
            return;
        reports += process->readAllStandardOutput();
        qsizetype at;
        while ((at = reports.indexOf('\n')) >= 0) {
            const QByteArray line = reports.left(at);
            reports.remove(0, at + 1);
            // "playing" and a playback's "error" need nothing: the process ends by itself.
            if (line.toStdString() == protocol::End) {
                Finished();
                return;
            }
        }
    }

    void Ended(QProcess* p) {
        if (p == process) {
            Read(); // an "end" not read yet
            if (p == process)
                Release(); // ended without reaching the end: no device, a crash
        }
        p->deleteLater();
    }

    void Finished() {
        Release();
        const std::function<void()> handler = q->OnFinished;
        if (handler)
            Dispatch(handler);
    }
};

MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent), d(new Impl(this)) {}

MediaPlayer::~MediaPlayer() {
    Close();
    // Players that are ending: waited for here, so none outlives this object unseen.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
        Reap(process);
    delete d;
}

std::string MediaPlayer::OpenErrorText(const std::string& fileName, const std::string& why) {
    return mediatext::OpenErrorText(fileName, why);
}

void MediaPlayer::Open() {
    Close();
    const std::string file = FileName;
    const std::unique_ptr<QProcess> check = StartPlayer(protocol::CheckMode, file);
    if (!check)
        throw EMediaError(OpenErrorText(file, "Das Wiedergabeprogramm \"" +
                                                  PlayerProgram().toStdString() +
                                                  "\" lässt sich nicht starten"));
    check->closeWriteChannel();
    if (!check->waitForFinished(CheckTimeout)) {
        check->kill();
        check->waitForFinished(StopGrace);
        throw EMediaError(OpenErrorText(file, "Das Wiedergabeprogramm antwortet nicht"));
    }
    const QByteArray output = check->readAllStandardOutput();
    const std::string report = output.left(output.indexOf('\n')).toStdString();
    if (report == protocol::Ok) {
        d->open = true;
        d->openFile = file;
        return;
    }
    if (report.compare(0, protocol::ErrorPrefix.size(), protocol::ErrorPrefix) == 0)
        throw EMediaError(OpenErrorText(file, report.substr(protocol::ErrorPrefix.size())));
    throw EMediaError(OpenErrorText(file, check->exitStatus() == QProcess::CrashExit
                                              ? "Das Wiedergabeprogramm ist abgestürzt"
                                              : "Das Wiedergabeprogramm gibt keine Antwort"));
}

bool MediaPlayer::IsOpen() const {
    return d->open;
}

bool MediaPlayer::Play() {
    if (!d->open)
        return false;
    if (MediaPlayer* other = Impl::Current())
        other->Stop();
    std::unique_ptr<QProcess> started = StartPlayer(protocol::PlayMode, d->openFile);
    if (!started)
        return false;
    QProcess* p = started.release();
    p->setParent(this);
    d->process = p;
    Impl::Current() = this;
    connect(p, &QProcess::readyReadStandardOutput, this, [this] { d->Read(); });
    connect(p, &QProcess::finished, this, [this, p] { d->Ended(p); });
    return true;
}

void MediaPlayer::Stop() {
    d->Release();
}

bool MediaPlayer::Playing() const {
    return d->process != nullptr;
}

void MediaPlayer::Close() {
    Stop();
    d->open = false;
    d->openFile.clear();
}
