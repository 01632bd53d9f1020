// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records the application's boxes and answers them in place of a user: first from `answers`
// in order, then with the default: OK for messages and errors, `confirmAnswer` for questions
// ("&Ja" unless a test sets another). `whileOpen` runs before the answer, to act while the box
// is open. The recorder is the box hook from its construction to its end. The same for the Qt
// and the Win32 application object; the answers are each one's own (AnswerOk, AnswerYes ...).
#ifdef _WIN32
#include "platform/win/Application.h"
#else
#include "platform/qt/Application.h"

#include <QMessageBox>
#include <QStringList>
#endif

#include <deque>
#include <functional>
#include <string>
#include <vector>

class BoxRecorder {
public:
    using Kind = Application::BoxKind;
#ifdef _WIN32
    // The dialog results (IDOK, IDCANCEL, IDYES, IDNO), without the Win32 headers.
    static constexpr int AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7;
    using TextList = std::vector<std::string>;
#else
    static constexpr int AnswerOk = QMessageBox::Ok, AnswerCancel = QMessageBox::Cancel,
                         AnswerYes = QMessageBox::Yes, AnswerNo = QMessageBox::No;
    using TextList = QStringList;
#endif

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
                if (request.kind == Kind::Confirm)
                    return confirmAnswer;
                return AnswerOk;
            });
    }
    ~BoxRecorder() {
        Application::SetBoxHook({});
    }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Application::BoxRequest> boxes; // every box asked for, in order
    std::deque<int> answers;
    int confirmAnswer = AnswerYes;
    std::function<void(const Application::BoxRequest&)> whileOpen;

    void Clear() {
        boxes.clear();
    }
    int Count(Kind kind) const {
        int n = 0;
        for (const auto& b : boxes)
            n += b.kind == kind;
        return n;
    }
    // The texts of the boxes of one kind.
    std::vector<std::string> Texts(Kind kind) const {
        std::vector<std::string> texts;
        for (const auto& b : boxes)
            if (b.kind == kind)
                texts.push_back(b.text);
        return texts;
    }
    std::vector<std::string> Errors() const {
        return Texts(Kind::Error);
    }
    // The texts of all boxes.
    TextList Texts() const {
        TextList texts;
        for (const auto& b : boxes)
#ifdef _WIN32
            texts.push_back(b.text);
#else
            texts << QString::fromStdString(b.text);
#endif
        return texts;
    }
};
