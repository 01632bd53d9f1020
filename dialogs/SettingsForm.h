// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Configfenster without its window: the settings window's handlers and the state they
// keep. It lists, adds, edits and deletes the accounts of the account table at once, and
// copies its controls into the settings only when closed with "Übernehmen".
#include "dialogs/AccountEditorForm.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AccountTable;
class Boxes;
class PollResults;

// The window's controls the logic reads or writes, by their names in the layout.
enum class SettingsControl {
    DBText1,         // Verbindung
    DBText2,         // Servername
    DBText3,         // Benutzername
    LastResult,      // the current account's result in the last poll
    LastPollSummary, // in the status bar: the last poll in one line
    POPSpanne,
    UpDown1,
    Netspanne,
    UpDown2,
    CheckBox1,
    Label10,
    Dateiname,
    DateiSuche,
    MediaPlayer1,
    Testserver1,
    NotificationCheckBox, // the desktop notification on new mail (MeldungAn)
};

// The settings window as its logic sees it. Texts are UTF-8 as the controls show them: a text
// set and read back may differ from the bytes given (bytes that are not UTF-8).
class SettingsView {
public:
    virtual ~SettingsView() = default;

    virtual std::string Text(SettingsControl control) = 0;
    virtual void SetText(SettingsControl control, const std::string& text) = 0;
    virtual bool Checked(SettingsControl control) = 0;
    // Sets the check box without running its click handler.
    virtual void SetChecked(SettingsControl control, bool checked) = 0;
    virtual void SetEnabled(SettingsControl control, bool enabled) = 0;
    // An up/down control: its position is clamped to its limits and written into its edit;
    // read back by the rule of UpDownPosition.
    virtual void SetPosition(SettingsControl upDown, int position) = 0;
    virtual std::int16_t Position(SettingsControl upDown) = 0;

    // The account list: its rows (each account's Verbindung, in table order) and the current
    // row (-1: none).
    virtual void ShowRows(const std::vector<std::string>& rows) = 0;
    virtual void ShowCurrentRow(int row) = 0;

    // Closes the window; its close runs FormClose.
    virtual void Close() = 0;
    // A new account editor, owned by the window while it runs.
    virtual std::unique_ptr<AccountEditorView> CreateEditor() = 0;
    // The file dialog "Audiodatei festlegen" on wave and MIDI files, starting at `current`;
    // the chosen file's absolute name, or none when cancelled.
    virtual std::optional<std::string> ChooseSoundFile(const std::string& current) = 0;
    // The preview player: opens a file (closing an earlier one; throws the player's error when
    // it can't be opened), says whether one is open, plays and stops it.
    virtual void OpenPreview(const std::string& fileName) = 0;
    virtual bool PreviewOpen() = 0;
    virtual void PlayPreview() = 0;
    virtual void StopPreview() = 0;
};

class SettingsForm {
public:
    // The table and the results outlive the form.
    SettingsForm(SettingsView& view, Boxes& boxes, AccountTable& table, PollResults& results);
    ~SettingsForm();
    SettingsForm(const SettingsForm&) = delete;
    SettingsForm& operator=(const SettingsForm&) = delete;

    // The window's controls exist: set them up and follow the table and the results from now.
    void Bind();

    enum class ClosingMode { Discard, Commit };
    ClosingMode Mode() const { return closingMode_; }

    // Handlers. Errors (the table's, the player's) go to the caller: the window runs them under
    // the dispatch guard.
    void FormShow();
    void FormClose();
    void CommitExecute();
    void CancelExecute();
    void CheckBox1Click();
    void DateiSucheClick();
    void KontoneuExecute();
    void KontoeditExecute();
    void KontoloeschExecute();
    // The list's own delete (Ctrl+Del), after its question "Datensatz löschen?".
    void GridDelete();
    // The user made a row of the list current.
    void DBGrid1RowChosen(int row);
    // The preview player's buttons: nothing until a file has been opened.
    void MediaPlayer1PlayClick();
    void MediaPlayer1StopClick();

    // The list and the data texts show the table's current record again.
    void ShowCurrentRecord();
    // Shows the last poll's results again.
    void ShowPollResults();

private:
    void ShowRows();

    SettingsView& view_;
    Boxes& boxes_;
    AccountTable& table_;
    PollResults& results_;
    bool bound_ = false;
    int tableListener_ = 0;
    int resultsListener_ = 0;
    ClosingMode closingMode_ = ClosingMode::Discard;
    // The texts FormShow put into the two text settings' edits, as the edits show them, with the
    // bytes they came from: an edit left unchanged gives back its setting's bytes exactly.
    std::string shownAudiodatei_, shownTestserver_;
    std::string audiodateiBytes_, testserverBytes_;
};
