// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/win/Editkonto.h"

#include "platform/win/Application.h"
#include "resources/win/ResourceIds.h"

#include <windows.h>

#include <algorithm>

namespace {
// Turns the form's control names into dialog ids. The return after the switch serves values
// outside the enumeration.
int ControlId(EditorControl control) {
    switch (control) {
    case EditorControl::Kontoname:
        return IdKontoname;
    case EditorControl::Servername:
        return IdServername;
    case EditorControl::Benutzername:
        return IdBenutzername;
    case EditorControl::Passwort:
        return IdPasswort;
    case EditorControl::Passwort2:
        return IdPasswort2;
    }
    return IdKontoname;
}

// The loops in OnInit and CloseWith run over this list. A control added to the enumeration must be
// entered here too, and texts_, indexed by the enumeration's value, must have room for it.
constexpr EditorControl Edits[] = {EditorControl::Kontoname, EditorControl::Servername,
                                   EditorControl::Benutzername, EditorControl::Passwort,
                                   EditorControl::Passwort2};
} // namespace

TEingabeKonto::TEingabeKonto(HWND owner, Boxes& boxes)
    : DialogWindow(IdEingabeKonto), owner_(owner), form_(*this, boxes) {}

std::string TEingabeKonto::Text(EditorControl control) {
    // The controls are the source while the window exists; before and after that the stored texts
    // answer.
    if (Handle())
        return DialogWindow::Text(ControlId(control));
    return texts_[static_cast<int>(control)];
}

void TEingabeKonto::SetText(EditorControl control, const std::string& text) {
    // Stored even when there is no window, so that texts set before Run are put into the edits by
    // OnInit.
    texts_[static_cast<int>(control)] = text;
    if (Handle())
        DialogWindow::SetText(ControlId(control), text);
}

void TEingabeKonto::SetFocus(EditorControl control) {
    if (Handle())
        Focus(ControlId(control));
}

bool TEingabeKonto::Run() {
    // RunModal returns the value CloseWith gave to EndModal; any result other than OK counts as
    // false.
    return RunModal(owner_) == static_cast<std::intptr_t>(AccountEditorForm::Result::OK);
}

void TEingabeKonto::OnInit() {
    for (EditorControl control : Edits)
        DialogWindow::SetText(ControlId(control), texts_[static_cast<int>(control)]);
    // Every character of a password shown as "*" (common controls 6 would show a dot).
    for (int id : {IdPasswort, IdPasswort2})
        SendMessageW(Control(id), EM_SETPASSWORDCHAR, L'*', 0);
    // Centred over the main window's position and size; a coordinate below 0 raised to 0.
    Application* application = Application::instance();
    HWND mainWindow = application ? application->MainForm() : nullptr;
    RECT over{}, own{};
    // With no main window, or if either rectangle can't be read, the dialog's position is left
    // alone.
    if (mainWindow && GetWindowRect(mainWindow, &over) && GetWindowRect(Handle(), &own)) {
        const LONG width = own.right - own.left, height = own.bottom - own.top;
        // A main window at 100, 800 wide, and a dialog 400 wide give 100 + (800 - 400) / 2 = 300.
        // With the main window at -500 the sum is -300, which becomes 0.
        const LONG left = std::max<LONG>(0, over.left + ((over.right - over.left) - width) / 2);
        const LONG top = std::max<LONG>(0, over.top + ((over.bottom - over.top) - height) / 2);
        SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

void TEingabeKonto::CloseWith(AccountEditorForm::Result result) {
    if (!form_.CloseWith(result))
        return; // refused: the entries stay as typed
    // The edits are read before EndModal, while they still exist, so the caller can fetch the
    // texts through Text after Run. This happens for Cancel as well as OK.
    for (EditorControl control : Edits)
        texts_[static_cast<int>(control)] = DialogWindow::Text(ControlId(control));
    EndModal(static_cast<std::intptr_t>(result));
}

void TEingabeKonto::OnCommand(int id, int code) {
    if (code != BN_CLICKED)
        return;
    // Enter and Escape arrive as the ids of OK and Abbrechen.
    if (id == IdBitBtn1)
        CloseWith(AccountEditorForm::Result::OK);
    else if (id == IdBitBtn2)
        CloseWith(AccountEditorForm::Result::Cancel);
}

void TEingabeKonto::OnClose() {
    CloseWith(AccountEditorForm::Result::Cancel);
}
