// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaPlayerControl.h"

#include "Application.h"
#include "MediaPlayer.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

MediaPlayerControl::MediaPlayerControl(QWidget* parent)
    : QWidget(parent), player(new MediaPlayer(this)), play(new QToolButton(this)),
      stop(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    play->setObjectName("Play");
    stop->setObjectName("Stop");
    play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    for (QToolButton* button : {play, stop}) {
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        button->setFocusPolicy(Qt::TabFocus);
        layout->addWidget(button);
    }
    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(play);
    connect(play, &QToolButton::clicked, this, [this] {
        Dispatch([this] {
            if (player->IsOpen())
                player->Play();
        });
    });
    connect(stop, &QToolButton::clicked, this, [this] {
        Dispatch([this] {
            if (player->IsOpen())
                player->Stop();
        });
    });
}

MediaPlayerControl::~MediaPlayerControl() = default;

void MediaPlayerControl::Open(const std::string& fileName) {
    player->FileName = fileName;
    player->Open();
}
