/*
 * Installs a box hook that saves error texts in one shared list and answers boxes of every kind
 * with Ok.
 */
#include "TestDispatch.h"

#include <QMessageBox>

std::vector<std::string>& DispatchedErrors() {
    static std::vector<std::string> errors;
    return errors;
}

void RecordErrorBoxes() {
    Application::SetBoxHook([](const Application::BoxRequest& box) -> std::optional<int> {
        if (box.kind == Application::BoxKind::Error)
            DispatchedErrors().push_back(box.text);
        return QMessageBox::Ok;
    });
}
