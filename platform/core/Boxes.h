// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's modal boxes as the forms' logic sees them. Each box runs the toolkit's
// nested loop, so timers and sockets go on while it is open. Texts are UTF-8 bytes.
#include <string>

class Boxes {
public:
    virtual ~Boxes() = default;
    virtual void MessageBox(const std::string& text) = 0;       // caption the title, one "OK"
    virtual bool Confirm(const std::string& text) = 0;          // "&Ja" (true) / "&Nein"
    virtual bool ConfirmOkCancel(const std::string& text) = 0;  // "OK" (true) / "Abbrechen"
    virtual void ShowErrorText(const std::string& message) = 0; // the error box
};
