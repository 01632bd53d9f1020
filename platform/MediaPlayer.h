#pragma once
// Media player for wave and MIDI files. The audio device is held only while a sound plays.
#include <QObject>
#include <functional>
#include <string>

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    explicit MediaPlayer(QObject* parent = nullptr);
    ~MediaPlayer() override;

    std::string FileName;
    // Opens FileName (closing an earlier file first); throws EMediaError with the media
    // library's text when the file can't be opened.
    void Open();
    bool IsOpen() const;
    // Plays the open file from the beginning. A device that can't be opened is ignored
    // without a message (returns false).
    bool Play();
    void Stop();
    bool Playing() const;
    void Close();
    // Called on the GUI thread when a playback has reached its end.
    std::function<void()> OnFinished;

private:
    struct Impl;
    Impl* d;
};
