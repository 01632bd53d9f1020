// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Media player for wave and MIDI files. The audio device is held only while a sound plays.
// All players share one output: a playback started by one ends another's (without
// OnFinished).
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
    // without a message (returns false); so is a player without an open file.
    bool Play();
    void Stop(); // no OnFinished for a stopped playback
    bool Playing() const;
    void Close();
    // Called on the GUI thread when a playback has reached its end.
    std::function<void()> OnFinished;

private:
    struct Impl;
    Impl* d;
};
