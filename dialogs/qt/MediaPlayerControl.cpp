// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/qt/MediaPlayerControl.h"

#include "platform/qt/Application.h"
#include "platform/qt/MediaPlayer.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

// Lays a Play and a Stop button side by side next to a child MediaPlayer and forwards their clicks
// to OnPlay and OnStop. A click does nothing to the player here; the owner's handlers reach it
// through Player().
MediaPlayerControl::MediaPlayerControl(QWidget* parent)
    : QWidget(parent), player_(new MediaPlayer(this)), play_(new QToolButton(this)),
      stop_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    play_->setObjectName("Play");
    stop_->setObjectName("Stop");
    play_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    stop_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    for (QToolButton* button : {play_, stop_}) {
        // Ignored policies discard the buttons' own size hints, so the two share whatever room the
        // control is given.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        button->setFocusPolicy(Qt::TabFocus);
        layout->addWidget(button);
    }
    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(play_);
    ConnectGuarded(play_, &QToolButton::clicked, this, [this] {
        if (OnPlay)
            OnPlay();
    });
    ConnectGuarded(stop_, &QToolButton::clicked, this, [this] {
        if (OnStop)
            OnStop();
    });
}

MediaPlayerControl::~MediaPlayerControl() = default;

void MediaPlayerControl::Open(const std::string& fileName) {
    // The player's Open takes no argument, so the name has to be in place before the call.
    player_->FileName = fileName;
    player_->Open();
}
