// Stand-in for the media player until the real one lands: opens only existing files.
#include "MediaPlayer.h"

#include "Exception.h"

#include <QFile>

struct MediaPlayer::Impl {
    bool open = false;
    bool playing = false;
};
MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent), d(new Impl) {}
MediaPlayer::~MediaPlayer() {
    delete d;
}
void MediaPlayer::Open() {
    d->open = false;
    if (!QFile::exists(QString::fromStdString(FileName)))
        throw EMediaError("Die angegebene Datei kann nicht gefunden werden");
    d->open = true;
}
bool MediaPlayer::IsOpen() const {
    return d->open;
}
bool MediaPlayer::Play() {
    return d->playing = d->open;
}
void MediaPlayer::Stop() {
    d->playing = false;
}
bool MediaPlayer::Playing() const {
    return d->playing;
}
void MediaPlayer::Close() {
    d->open = d->playing = false;
}
