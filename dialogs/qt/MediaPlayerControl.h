// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The preview player of the settings window: a media player showing only its Play and Stop
// buttons, which report to their handlers (under the dispatch guard).
#include <QWidget>
#include <functional>
#include <string>

class MediaPlayer;
class QToolButton;

class MediaPlayerControl : public QWidget {
    Q_OBJECT
public:
    explicit MediaPlayerControl(QWidget* parent = nullptr);
    ~MediaPlayerControl() override;

    MediaPlayer& Player() { return *player_; }
    // Sets the file name and opens the player on it (closing an earlier file first); a file
    // that can't be opened brings the player's error to the error box once it is checked.
    void Open(const std::string& fileName);

    // The buttons' handlers; unset, a button does nothing.
    std::function<void()> OnPlay;
    std::function<void()> OnStop;

    QToolButton* PlayButton() const { return play_; }
    QToolButton* StopButton() const { return stop_; }

private:
    MediaPlayer* player_;
    QToolButton* play_;
    QToolButton* stop_;
};
