// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Media player for wave and MIDI files. The sound libraries run in a player process of our own
// (kuvertix-play, beside the program; KUVERTIX_PLAYER names another one), started for each
// check and each playback and ended with it, so this process never maps them and a crash of
// the player ends only the sound. Nothing here waits for the player: its reports arrive through
// the event loop. All players share one output: a playback started by one ends another's
// (without OnFinished).
#include <QObject>
#include <functional>
#include <string>

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    explicit MediaPlayer(QObject* parent = nullptr);
    ~MediaPlayer() override;

    std::string FileName;
    // Opens FileName (closing an earlier file first) and returns at once. The file is checked
    // once the event loop runs, unless a Play comes first: then that playback's own process
    // checks it, so a sound played at once costs one process. A file that can't be opened
    // closes the player and is reported through OnOpenFailed.
    void Open();
    bool IsOpen() const;
    // Plays the open file from the beginning; returns at once. A playback that can't start (no
    // device) ends without OnFinished and without a message. False without an open file.
    bool Play();
    void Stop(); // no OnFinished for a stopped playback
    bool Playing() const;
    void Close();
    // Called on the GUI thread when a playback has reached its end.
    std::function<void()> OnFinished;
    // Called on the GUI thread, under the dispatch guard, with the German text of a file that
    // can't be opened (OpenErrorText); without a handler the text goes to the error box.
    std::function<void(const std::string& message)> OnOpenFailed;

    // The error text for a file that can't be opened: names the file, then says why.
    static std::string OpenErrorText(const std::string& fileName, const std::string& why);

private:
    struct Impl;
    Impl* d;
};
