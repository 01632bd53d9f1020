// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the dialog tests: an application object, boxes answered and recorded through the
// box hook, and a way to act inside a modal dialog's loop.
#include "Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

struct BoxRecorder {
    std::vector<Application::BoxRequest> boxes;
    // Answers in order; when none is left: OK, "&Ja", OK.
    std::deque<int> answers;
    // Runs when a box is asked for, before it is answered (to change things while it is open).
    std::function<void(const Application::BoxRequest&)> whileOpen;

    BoxRecorder() {
        Application::SetBoxHook(
            [this](const Application::BoxRequest& request) -> std::optional<int> {
                boxes.push_back(request);
                if (whileOpen)
                    whileOpen(request);
                if (!answers.empty()) {
                    const int answer = answers.front();
                    answers.pop_front();
                    return answer;
                }
                switch (request.kind) {
                case Application::BoxKind::Confirm:
                    return QMessageBox::Yes;
                default:
                    return QMessageBox::Ok;
                }
            });
    }
    ~BoxRecorder() { Application::SetBoxHook(nullptr); }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& box : boxes)
            texts << QString::fromStdString(box.text);
        return texts;
    }
};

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

// Points HOME and XDG_* at a temporary folder, so no test reads or writes the user's files.
inline void UsePrivateHome(const QTemporaryDir& home) {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, home.path().toUtf8());
}

#define KUVERTIX_DIALOG_TEST_MAIN(TestClass)                                                       \
    int main(int argc, char** argv) {                                                              \
        QTemporaryDir home;                                                                        \
        UsePrivateHome(home);                                                                      \
        Application app(argc, argv);                                                               \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
