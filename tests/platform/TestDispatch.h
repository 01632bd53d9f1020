#pragma once
// Component tests run under the real application object; errors that reach its error box are
// recorded as the box shows them (full-stop rule applied) and answered instead of shown.
#include "Application.h"

#include <QTest>
#include <string>
#include <vector>

std::vector<std::string>& DispatchedErrors();
void RecordErrorBoxes();

#define KUVERTIX_APP_TEST_MAIN(TestClass)                                                          \
    int main(int argc, char** argv) {                                                              \
        Application app(argc, argv);                                                               \
        RecordErrorBoxes();                                                                        \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
