// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Media player for wave and MIDI files over the Media Control Interface: the file's first
// bytes choose the device (waveaudio or sequencer), whatever its name ends in; Open opens the
// device with the file, Play plays it from the beginning with a notice at its end, Stop and
// Close end it. All players share one output: a playback started by one ends another's
// (without OnFinished). A sequencer with no MIDI device to play on never sends its notice: a
// playback counts as ended once the file's length and a margin have passed.
#include "platform/win/Toolkit.h"

#include <functional>
#include <string>

class MediaPlayer : public ToolkitComponent {
public:
    explicit MediaPlayer(ToolkitComponent* owner = nullptr);
    ~MediaPlayer() override;

    std::string FileName;
    // Opens FileName (closing an earlier file first); returns at once. A file that can't be
    // opened leaves the player closed and is reported through OnOpenFailed from the message
    // loop, as on Linux. A file that is fine but finds no device to play on opens: its
    // playback will not start.
    void Open();
    bool IsOpen() const;
    // Plays the open file from the beginning; returns at once. False when the playback can't
    // start (no file open, no device); no message then.
    bool Play();
    void Stop(); // no OnFinished for a stopped playback
    bool Playing() const;
    void Close();
    // Called from the message loop, under the dispatch guard, when a playback has reached its
    // end.
    std::function<void()> OnFinished;
    // Called from the message loop, under the dispatch guard, with the German text of a file
    // that can't be opened (OpenErrorText); without a handler the text goes to the error box.
    std::function<void(const std::string& message)> OnOpenFailed;

    // The error text for a file that can't be opened: names the file, then says why.
    static std::string OpenErrorText(const std::string& fileName, const std::string& why);

    // Tests: the MCI device of the open file ("waveaudio", "sequencer"; "" with none).
    std::string DeviceType() const { return deviceType_; }
    unsigned DeviceForTests() const { return device_; }

private:
    friend struct MediaWindow;
    void Notified(unsigned long long flags, long long device);
    void ReportOpenFailure();
    void Finished();
    HWND__* window_ = nullptr;
    unsigned device_ = 0;
    std::string deviceType_;
    bool open_ = false;
    bool playing_ = false;
    unsigned long lengthMs_ = 0;
    std::string openFailure_; // the German text, until the message loop reports it
};
