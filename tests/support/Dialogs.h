// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the dialog tests: a way to act inside a modal dialog's loop, and a check that every
// text shows whole.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <functional>

// Calls act with the first modal dialog of type T that opens (polled from the event loop, so it
// runs inside that dialog's own loop). The poll ends when it has acted, when its owner goes or
// when the returned timer is deleted.
template <typename T> QTimer* WhenModalOpens(QObject* owner, std::function<void(T&)> act) {
    auto* poll = new QTimer(owner);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
    return poll;
}

// Texts that do not fit their control, or labels that overlap a neighbour, with the fonts
// this machine has. Empty when every text shows whole.
inline QStringList ClippedTexts(QWidget* form) {
    QStringList problems;
    const auto siblings = [](QWidget* w) {
        QList<QWidget*> list;
        for (QObject* o : w->parentWidget()->children())
            if (auto* s = qobject_cast<QWidget*>(o); s && s != w && s->isVisibleTo(w->window()) &&
                                                     s->metaObject() != &QFrame::staticMetaObject)
                list << s;
        return list;
    };
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisibleTo(form))
            continue;
        const bool fits = label->wordWrap()
                              ? label->heightForWidth(label->width()) <= label->height()
                              : label->sizeHint().width() <= label->width();
        if (!fits)
            problems << "clipped: " + label->text();
        for (QWidget* other : siblings(label))
            if (label->geometry().intersects(other->geometry()))
                problems << label->text() + " overlaps " + other->objectName();
    }
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty() || !button->isVisibleTo(form))
            continue;
        // Text and icon inside the button's frame.
        int needed = button->fontMetrics().horizontalAdvance(button->text()) +
                     2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
        if (qobject_cast<QCheckBox*>(button))
            needed = button->sizeHint().width();
        if (needed > button->width())
            problems << "clipped: " + button->text() +
                            QString(" (%1 > %2)").arg(needed).arg(button->width());
    }
    return problems;
}
