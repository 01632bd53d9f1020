// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Editkonto in Win32: the account editor "Kontendaten" from the dialog template
// IdEingabeKonto, modal, centred over the main window, a thin view over AccountEditorForm.
// "OK" (Enter) closes only when the form's checks pass; "Abbrechen", Escape and the close box
// close at once with the result Cancel.
#include "dialogs/AccountEditorForm.h"
#include "platform/win/DialogWindow.h"

#include <string>

class TEingabeKonto : public DialogWindow, public AccountEditorView {
public:
    // Owned by `owner` (the settings window) while it runs.
    TEingabeKonto(HWND__* owner, Boxes& boxes);

    std::string Text(EditorControl control) override;
    void SetText(EditorControl control, const std::string& text) override;
    void SetFocus(EditorControl control) override;
    bool Run() override;

    AccountEditorForm& Form() { return form_; }

protected:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    void OnClose() override;

private:
    void CloseWith(AccountEditorForm::Result result);
    HWND__* owner_;
    AccountEditorForm form_;
    // The texts while the window does not exist (before Run and after it).
    std::string texts_[5];
};
