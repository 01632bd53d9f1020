// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/AccountEditorForm.h"

#include "platform/core/Boxes.h"

#include <optional>

bool AccountEditorForm::CloseWith(Result result) {
    modalResult_ = result;
    if (!FormCloseQuery()) {
        modalResult_ = Result::None;
        return false;
    }
    return true;
}

bool AccountEditorForm::FormCloseQuery() {
    bool canClose = true;
    if (modalResult_ != Result::OK)
        return canClose;
    struct Check {
        std::optional<EditorControl> subject;
        const char* message;
        EditorControl focus;
    };
    using C = EditorControl;
    // Check 5 compares the two passwords; the others test their edit for emptiness.
    const Check checks[] = {
        {C::Kontoname, "Bitte geben sie einen Kontonamen an!!", C::Kontoname},
        {C::Servername, "Bitte geben sie einen Servernamen an!!", C::Servername},
        {C::Benutzername, "Bitte geben sie einen Benutzernamen an!!", C::Benutzername},
        {C::Passwort, "Bitte geben sie ein Passwort an!!", C::Passwort},
        {std::nullopt, "Bitte geben Sie 2 gleiche Passworte ein", C::Passwort},
    };
    // Every check runs, also after a failure: the focus ends on the last one that failed.
    for (const Check& check : checks) {
        const bool fails = check.subject ? view_.Text(*check.subject).empty()
                                         : view_.Text(C::Passwort) != view_.Text(C::Passwort2);
        if (!fails)
            continue;
        boxes_.MessageBox(check.message);
        canClose = false;
        view_.SetFocus(check.focus);
    }
    return canClose;
}
