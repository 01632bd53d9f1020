// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The account editor "Kontendaten" in Win32: the dialog template IdEingabeKonto, modal, centred
// over the main window. "OK" (Enter) asks the close check; "Abbrechen", Escape and the close box
// end it with the result Cancel at once.
#include "platform/win/DialogWindow.h"

#include <functional>
#include <string>

class Win32EingabeKonto : public DialogWindow {
public:
    enum Result : int { None = 0, Ok = 1, Cancel = 2 };

    Win32EingabeKonto();
    // The texts before the dialog is shown, read after it ended (by control id).
    void Preset(int id, std::string text);
    std::string Entered(int id) const;
    // Shows the dialog modally, centred over `mainWindow`, owned by `owner`.
    Result Execute(HWND__* owner, HWND__* mainWindow);

    // The close check for "OK": true lets the dialog close with OK.
    std::function<bool(Win32EingabeKonto&)> CloseQuery;

protected:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    void OnClose() override;

private:
    void TakeTexts();
    HWND__* mainWindow_ = nullptr;
    std::string texts_[5];
};
