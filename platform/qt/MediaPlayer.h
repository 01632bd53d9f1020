// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Media player for wave and MIDI files. The sound libraries run in a player process of our own
// (kuvertix-play, beside the program; KUVERTIX_PLAYER names another one), started for each
// check and each playback and ended with it, so this process never maps them and a crash of
// the player ends only the sound. All players share one output: a playback started by one
// ends another's (without OnFinished).
#include <QObject>
#include <functional>
#include <string>

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    explicit MediaPlayer(QObject* parent = nullptr);
    ~MediaPlayer() override;

    std::string FileName;
    // Opens FileName (closing an earlier file first): waits for the player's check. Throws
    // EMediaError when the file can't be opened, with a German text that names the file and
    // then gives the media library's text.
    void Open();
    bool IsOpen() const;
    // Plays the open file from the beginning; returns at once. A playback that can't start (no
    // player, no device) is ignored without a message: false when the player could not be
    // started, otherwise the playback just ends without OnFinished. So is a player without an
    // open file (false).
    bool Play();
    void Stop(); // no OnFinished for a stopped playback
    bool Playing() const;
    void Close();
    // Called on the GUI thread when a playback has reached its end.
    std::function<void()> OnFinished;

    // The error text for a file that can't be opened: names the file, then says why.
    static std::string OpenErrorText(const std::string& fileName, const std::string& why);

private:
    struct Impl;
    Impl* d;
};
