// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings window "Einstellungen" in Win32: the dialog template IdConfigwindow, modeless,
// with its menu bar, the account list as a report-style list view (columns "ID", width 0, and
// "Verbindung", 220 px), the spin controls as up-down buddies of their edits, the preview
// player's Play and Stop buttons and an empty status bar. Commands (buttons, menu items,
// Enter) and the list's events reach the program through the handlers below.
#include "platform/win/DialogWindow.h"

#include <functional>
#include <string>
#include <vector>

class Win32Configwindow : public DialogWindow {
public:
    Win32Configwindow();
    void Create(HWND__* owner);

    // An action's command id (IdKontoneu, IdCommit ...), or IdDateiSuche, IdCheckBox1,
    // IdMediaPlayer1Play, IdMediaPlayer1Stop.
    std::function<void(int id)> OnAction;
    std::function<void()> OnCloseBox;
    std::function<void(int row)> OnCurrentRowChanged;
    std::function<void()> OnGridDeleteKey; // Ctrl+Del in the list

    // The list's rows (the accounts' names) and its current row (-1: none).
    void SetRows(const std::vector<std::string>& names);
    std::vector<std::string> Rows() const;
    int CurrentRow() const;
    void SetCurrentRow(int row);

    // An up-down's position and limits; the position is written into its edit.
    void SetSpin(int upDownId, int minimum, int maximum, int position);

protected:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    std::intptr_t OnNotify(tagNMHDR* header) override;
    void OnClose() override;
    bool OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                   std::intptr_t& result) override;

private:
    bool settingRows_ = false;
};
