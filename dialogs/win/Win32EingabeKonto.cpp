// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/win/Win32EingabeKonto.h"

#include "resources/win/ResourceIds.h"

#include <windows.h>

namespace {
// Carries five texts through a modal dialog: texts_ holds them while there is no window, the edit
// controls while there is one. Preset fills texts_, OnInit copies it into the controls, and each
// way out calls TakeTexts before EndModal, so that Entered still finds the typed texts afterwards.
// A field's place in this table is also its index in texts_.
constexpr int Fields[] = {IdKontoname, IdServername, IdBenutzername, IdPasswort, IdPasswort2};

int Index(int id) {
    for (int i = 0; i < 5; ++i)
        if (Fields[i] == id)
            return i;
    // An id outside the table: Preset then drops its text and Entered gives an empty string.
    return -1;
}
} // namespace

Win32EingabeKonto::Win32EingabeKonto() : DialogWindow(IdEingabeKonto) {}

void Win32EingabeKonto::Preset(int id, std::string text) {
    if (const int i = Index(id); i >= 0)
        texts_[i] = std::move(text);
}

std::string Win32EingabeKonto::Entered(int id) const {
    const int i = Index(id);
    if (i < 0)
        return {};
    // While the window exists the control is read, so the CloseQuery check sees what is typed now,
    // not the preset.
    return Handle() ? Text(id) : texts_[i];
}

Win32EingabeKonto::Result Win32EingabeKonto::Execute(HWND owner, HWND mainWindow) {
    mainWindow_ = mainWindow;
    const auto result = RunModal(owner);
    // Whatever RunModal returns besides Ok counts as Cancel.
    return result == Ok ? Ok : Cancel;
}

void Win32EingabeKonto::OnInit() {
    for (int i = 0; i < 5; ++i)
        SetText(Fields[i], texts_[i]);
    // Every character of a password shown as "*" (common controls 6 would show a dot).
    for (int id : {IdPasswort, IdPasswort2})
        SendMessageW(Control(id), EM_SETPASSWORDCHAR, L'*', 0);
    // Centred over the main window's position and size; a coordinate below 0 raised to 0.
    RECT over{}, own{};
    // A main window from x = 100 to 900 and a dialog 300 wide give left = 100 + (800 - 300) / 2 =
    // 350.
    if (mainWindow_ && GetWindowRect(mainWindow_, &over) && GetWindowRect(Handle(), &own)) {
        const LONG width = own.right - own.left, height = own.bottom - own.top;
        const LONG left = std::max<LONG>(0, over.left + ((over.right - over.left) - width) / 2);
        const LONG top = std::max<LONG>(0, over.top + ((over.bottom - over.top) - height) / 2);
        SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

void Win32EingabeKonto::TakeTexts() {
    for (int i = 0; i < 5; ++i)
        texts_[i] = Text(Fields[i]);
}

void Win32EingabeKonto::OnCommand(int id, int code) {
    if (code != BN_CLICKED)
        return;
    if (id == IdBitBtn1) {
        if (CloseQuery && !CloseQuery(*this))
            return; // refused: the entries stay as typed
        TakeTexts();
        EndModal(Ok);
    } else if (id == IdBitBtn2) {
        TakeTexts();
        EndModal(Cancel);
    }
}

void Win32EingabeKonto::OnClose() {
    TakeTexts();
    EndModal(Cancel);
}
