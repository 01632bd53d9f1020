// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Configfenster in Win32: the settings window "Einstellungen" from the dialog template
// IdConfigwindow, modeless, a thin view over SettingsForm. It has its menu bar, the account
// list as a report-style list view (columns "ID", width 0, and "Verbindung", 220 px), the spin
// controls as up-down buddies of their edits, the preview player's Play and Stop buttons and
// a status bar with the last poll's summary.
#include "dialogs/SettingsForm.h"
#include "dialogs/UpDownPosition.h"
#include "platform/win/DialogWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AccountTable;
class Boxes;
class PollResults;

class TConfigwindow : public DialogWindow, public SettingsView {
public:
    // Built hidden. The table and the results outlive the window.
    TConfigwindow(AccountTable& accounts, PollResults& results, Boxes& boxes);
    ~TConfigwindow() override;

    // Shows the window and brings it to the front; a new showing runs FormShow, a window
    // already visible is only brought to the front (restored when minimised).
    void ShowAndRaise();
    SettingsForm& Form() { return form_; }

    // The list's rows as shown (tests).
    std::vector<std::string> Rows() const;
    int CurrentRow() const;

    // The preview player (the media player of this system), set by the program.
    struct Preview {
        std::function<void(const std::string&)> open;
        std::function<bool()> isOpen;
        std::function<void()> play, stop;
    };
    void SetPreview(Preview preview) { preview_ = std::move(preview); }

    // SettingsView
    std::string Text(SettingsControl control) override;
    void SetText(SettingsControl control, const std::string& text) override;
    bool Checked(SettingsControl control) override;
    void SetChecked(SettingsControl control, bool checked) override;
    void SetEnabled(SettingsControl control, bool enabled) override;
    void SetPosition(SettingsControl upDown, int position) override;
    std::int16_t Position(SettingsControl upDown) override;
    void ShowRows(const std::vector<std::string>& rows) override;
    void ShowCurrentRow(int row) override;
    void Close() override;
    std::unique_ptr<AccountEditorView> CreateEditor() override;
    std::optional<std::string> ChooseSoundFile(const std::string& current) override;
    void OpenPreview(const std::string& fileName) override;
    bool PreviewOpen() override;
    void PlayPreview() override;
    void StopPreview() override;

protected:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    std::intptr_t OnNotify(tagNMHDR* header) override;
    void OnClose() override;
    bool OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                   std::intptr_t& result) override;

private:
    UpDownPosition& PositionOf(SettingsControl upDown);
    Boxes& boxes_;
    SettingsForm form_;
    UpDownPosition upDown1_, upDown2_;
    Preview preview_;
    bool followingTable_ = false; // the list is being set from the table
};

// The one settings window, created hidden at start-up after the main window.
extern TConfigwindow* Configwindow;
