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
#include <utility>

namespace {

namespace protocol = player_protocol;

// A check starts the player and loads the file: some 50 ms, longer for a MIDI file's soundfont.
constexpr int CheckTimeout = 15000;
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

// Starts the player for one file without waiting for it; the file name goes over its input,
// byte for byte, once it runs.
QProcess* StartPlayer(QObject* owner, std::string_view mode, const std::string& file) {
    auto* process = new QProcess(owner);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(PlayerProgram(), {QString::fromLatin1(mode.data(), qsizetype(mode.size()))});
    QByteArray name(file.data(), qsizetype(file.size()));
    name.append('\0');
    process->write(name);
    return process;
}

bool Starts(const QByteArray& line, std::string_view prefix) {
    return line.startsWith(QByteArrayView(prefix.data(), qsizetype(prefix.size())));
}

bool Is(const QByteArray& line, std::string_view report) {
    return QByteArrayView(line) == QByteArrayView(report.data(), qsizetype(report.size()));
}

// The reason after the protocol's "error " prefix, as the player wrote it (UTF-8).
std::string ErrorReason(const QByteArray& line) {
    return line.mid(qsizetype(protocol::ErrorPrefix.size())).toStdString();
}

std::string NotStarted() {
    return "Das Wiedergabeprogramm \"" + PlayerProgram().toStdString() +
           "\" lässt sich nicht starten";
}

std::string SaidNothing(QProcess::ExitStatus status) {
    return status == QProcess::CrashExit ? "Das Wiedergabeprogramm ist abgestürzt"
                                         : "Das Wiedergabeprogramm gibt keine Antwort";
}

} // namespace

struct MediaPlayer::Impl {
    MediaPlayer* q;
    bool open = false;
    std::string openFile;        // FileName as opened: what Play plays
    bool confirmed = false;      // the player has said that the open file can be played
    bool checkDue = false;       // Open's check is still to start
    unsigned opening = 0;        // counts Open and Close, so a late check start knows its file
    QProcess* check = nullptr;   // Open's check under way
    QProcess* process = nullptr; // the playback under way
    QByteArray reports;          // its output not yet read as lines

    explicit Impl(MediaPlayer* owner) : q(owner) {}

    // The player whose playback is under way, of all players. GUI thread only.
    static MediaPlayer*& Current() {
        static MediaPlayer* current = nullptr;
        return current;
    }

    void StartCheck() {
        checkDue = false;
        QProcess* p = StartPlayer(q, protocol::CheckMode, openFile);
        check = p;
        p->closeWriteChannel();
        QObject::connect(p, &QProcess::errorOccurred, q, [this, p](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            p->deleteLater();
            if (p != check)
                return;
            check = nullptr;
            Failed(NotStarted());
        });
        QObject::connect(p, &QProcess::finished, q,
                         [this, p](int, QProcess::ExitStatus status) { Checked(p, status); });
        QTimer::singleShot(CheckTimeout, p, [this, p] {
            if (p != check)
                return;
            DropCheck();
            Failed("Das Wiedergabeprogramm antwortet nicht");
        });
    }

    void Checked(QProcess* p, QProcess::ExitStatus status) {
        p->deleteLater();
        if (p != check)
            return;
        check = nullptr;
        const QByteArray output = p->readAllStandardOutput();
        const QByteArray report = output.left(output.indexOf('\n'));
        if (Is(report, protocol::Ok))
            confirmed = true;
        else if (Starts(report, protocol::ErrorPrefix))
            Failed(ErrorReason(report));
        else
            Failed(SaidNothing(status));
    }

    // Ends the check under way, if any; it reports nothing more.
    void DropCheck() {
        checkDue = false;
        if (QProcess* p = std::exchange(check, nullptr)) {
            QObject::disconnect(p, nullptr, q, nullptr);
            QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
            p->kill();
        }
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
        while (process && (at = reports.indexOf('\n')) >= 0) {
            const QByteArray line = reports.left(at);
            reports.remove(0, at + 1);
            if (Is(line, protocol::Playing) || Is(line, protocol::Silent)) {
                confirmed = true; // a silent one just ends
            } else if (Starts(line, protocol::ErrorPrefix)) {
                // A file not checked before: this was its check. Otherwise the playback just
                // couldn't start, which is no error.
                if (!confirmed)
                    Failed(ErrorReason(line));
            } else if (Is(line, protocol::End)) {
                Finished();
            }
        }
    }

    void Ended(QProcess* p, QProcess::ExitStatus status) {
        if (p == process) {
            Read(); // reports not read yet
            if (p == process) {
                // Ended without reaching the end: no device, a crash. Before its first
                // report that is a check that failed.
                if (!confirmed)
                    Failed(SaidNothing(status));
                else
                    Release();
            }
        }
        p->deleteLater();
    }

    void Finished() {
        Release();
        const std::function<void()> handler = q->OnFinished;
        if (handler)
            Dispatch(handler);
    }

    // The open file can't be played: the player closes, then says why.
    void Failed(const std::string& why) {
        const std::string message = OpenErrorText(openFile, why);
        q->Close();
        const std::function<void(const std::string&)> handler = q->OnOpenFailed;
        Dispatch([&] {
            if (!handler)
                throw EMediaError(message);
            handler(message);
        });
    }
};

MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent), d(new Impl(this)) {}

MediaPlayer::~MediaPlayer() {
    Close();
    // Players that are ending: ended here, so none outlives this object unseen.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(StopGrace);
        }
    }
    delete d;
}

std::string MediaPlayer::OpenErrorText(const std::string& fileName, const std::string& why) {
    return mediatext::OpenErrorText(fileName, why);
}

void MediaPlayer::Open() {
    Close();
    d->open = true;
    d->openFile = FileName;
    d->confirmed = false;
    d->checkDue = true;
    const unsigned opening = ++d->opening;
    QTimer::singleShot(0, this, [this, opening] {
        if (opening == d->opening && d->checkDue)
            d->StartCheck();
    });
}

bool MediaPlayer::IsOpen() const {
    return d->open;
}

bool MediaPlayer::Play() {
    if (!d->open)
        return false;
    if (MediaPlayer* other = Impl::Current())
        other->Stop();
    // A file not yet known to play is checked by the playback itself.
    if (!d->confirmed)
        d->DropCheck();
    QProcess* p = StartPlayer(this, protocol::PlayMode, d->openFile);
    d->process = p;
    Impl::Current() = this;
    connect(p, &QProcess::readyReadStandardOutput, this, [this] { d->Read(); });
    connect(p, &QProcess::finished, this,
            [this, p](int, QProcess::ExitStatus status) { d->Ended(p, status); });
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        p->deleteLater();
        if (p != d->process)
            return;
        if (d->confirmed)
            d->Release(); // no player: no sound, no message
        else
            d->Failed(NotStarted());
    });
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
    d->DropCheck();
    ++d->opening;
    d->open = false;
    d->confirmed = false;
    d->openFile.clear();
}
