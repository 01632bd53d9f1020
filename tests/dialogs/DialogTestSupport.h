#pragma once
// Shared by the dialog tests: an application object, boxes answered and recorded through the
// box hook, and a way to act inside a modal dialog's loop.
#include "Application.h"

#include <QApplication>
#include <QMessageBox>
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
