// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/qt/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <string_view>

// Pairs two arrow buttons with an optional line edit to step a bounded 16-bit number. Clicks and
// the Up and Down keys, pressed here or in the edit, go through Step, which takes the current
// position, adds the delta and passes the sum to SetPosition. That stores the number in position_
// and writes the stored result into the edit. With an edit attached, reading goes through its
// text, so a typed number counts in the next step.
TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton* button : {up_, down_}) {
        button->setArrowType(button == up_ ? Qt::UpArrow : Qt::DownArrow);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        layout->addWidget(button);
    }
    setFocusPolicy(Qt::TabFocus);
    connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetAssociate(QLineEdit* edit) {
    if (associate_)
        associate_->removeEventFilter(this);
    associate_ = edit;
    if (associate_)
        associate_->installEventFilter(this);
    // The new edit at once receives the stored position, which replaces any text it had.
    SetPosition(position_.Position());
}

void TUpDown::SetLimits(std::int16_t newMin, std::int16_t newMax) {
    position_.SetLimits(newMin, newMax);
    // Setting the position again brings the edit into line with the new limits.
    SetPosition(position_.Position());
}

void TUpDown::SetPosition(int newPosition) {
    const std::int16_t position = position_.Set(newPosition);
    if (associate_)
        associate_->setText(QString::number(position));
}

std::int16_t TUpDown::Position() {
    if (!associate_)
        return position_.Position();
    const QByteArray text = associate_->text().toUtf8();
    return position_.ReadBack(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

void TUpDown::Step(int delta) {
    // The sum is an int, so 32767 + 1 reaches SetPosition as 32768 instead of wrapping at 16 bits.
    SetPosition(Position() + delta);
}

void TUpDown::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        Step(event->key() == Qt::Key_Up ? +1 : -1);
        return;
    }
    QWidget::keyPressEvent(event);
}

// The arrow keys in the edit step the position, as they do on the control itself.
bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == associate_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            Step(key->key() == Qt::Key_Up ? +1 : -1);
            // Reported as handled, so the edit does not act on the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
