// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The component tests run under the real application object; its error box is answered by
// the box hook, which records the texts.
#include "Application.h"

#include <QMessageBox>
#include <QTest>
#include <string>
#include <vector>

// Keeps the texts of error boxes in one list per test program, so that a test can compare them
// after the event loop has run. The macro below builds the application, installs the hook that
// fills this list, and only then creates and runs the test object. Nothing here empties the list
// between tests.
inline std::vector<std::string>& ErrorBoxes() {
    static std::vector<std::string> texts;
    return texts;
}

inline void RecordErrorBoxes() {
    Application::SetBoxHook([](const Application::BoxRequest& request) -> std::optional<int> {
        if (request.kind == Application::BoxKind::Error)
            ErrorBoxes().push_back(request.text);
        // Every box is answered with Ok, whatever its kind; only error texts are kept.
        return QMessageBox::Ok;
    });
}

#define KUVERTIX_APPLICATION_TEST_MAIN(TestClass)                                                  \
    int main(int argc, char** argv) {                                                              \
        Application app(argc, argv);                                                               \
        RecordErrorBoxes();                                                                        \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
