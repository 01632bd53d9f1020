// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Editkonto without its window: the account editor's entries and the checks its OK runs.
// The editor neither reads nor writes the account table.
#include <string>

class Boxes;

// The editor's edits, by their names in the layout.
enum class EditorControl { Kontoname, Servername, Benutzername, Passwort, Passwort2 };

// The editor's window as its logic and the settings window see it. Texts are UTF-8 as the
// edits show them: a text set and read back may differ from the bytes given (bytes that are not
// UTF-8).
class AccountEditorView {
public:
    virtual ~AccountEditorView() = default;
    virtual std::string Text(EditorControl control) = 0;
    virtual void SetText(EditorControl control, const std::string& text) = 0;
    virtual void SetFocus(EditorControl control) = 0;
    // Runs the editor modally; true when it closed with OK (its checks passed).
    virtual bool Run() = 0;
};

class AccountEditorForm {
public:
    enum class Result { None = 0, OK = 1, Cancel = 2 };

    AccountEditorForm(AccountEditorView& view, Boxes& boxes) : view_(view), boxes_(boxes) {}

    Result ModalResult() const { return modalResult_; }

    // The window is closing with `result`: true when it may close. A refused OK shows one
    // message per failing check, leaves the focus on the last that failed, and puts the result
    // back to none.
    bool CloseWith(Result result);
    // The close check on the current result.
    bool FormCloseQuery();

private:
    AccountEditorView& view_;
    Boxes& boxes_;
    Result modalResult_ = Result::None;
};
