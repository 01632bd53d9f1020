// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main of a test that runs inside the program's own application object (boxes, dispatch
// guard), as a throw-away user (see Sandbox). Tests without the application object use Qt's
// QTEST_GUILESS_MAIN or QTEST_APPLESS_MAIN.
#include "platform/qt/Application.h"
#include "tests/support/Sandbox.h"

#include <QTest>

#define KUVERTIX_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char** argv) {                                                              \
        Sandbox sandbox;                                                                           \
        Application app(argc, argv);                                                               \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
