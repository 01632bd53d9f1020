// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit Hauptfenster's end, for every toolkit: "Beenden", the closing question, and the ends
// without it (a logout, a termination signal), which write the settings as "Beenden" does.
class AccountTable;
class Boxes;
class FailureLog;

// What the end needs of the program: its message loop stops.
class MainWindowView {
public:
    virtual ~MainWindowView() = default;
    // The message loop stops at its next turn; the table is saved as the window goes.
    virtual void Terminate() = 0;
};

class MainForm {
public:
    // The table outlives the form.
    MainForm(MainWindowView& view, Boxes& boxes, FailureLog& log, AccountTable& table)
        : view_(view), boxes_(boxes), log_(log), table_(table) {}

    // "Beenden": the table and the settings are written (an error goes to the caller, and the
    // program runs on), then the closing question.
    void Beenden1Click();
    // Any request to close the main window: the question, then on "&Ja" the program ends.
    void RequestClose();
    // The window's close: true when it may close (the program then ends).
    bool CloseQuery();
    void FormCloseQuery(bool& CanClose);
    // Ends the program without the question (termination signal): the settings are written,
    // the loop stops, the normal end saves the table.
    void EndWithoutQuestion();
    // At an end the user agreed to other than "Beenden" (logout, termination signal) the
    // settings are written as "Beenden" writes them; the table follows as the window goes.
    // Nobody may be there to answer a box, and nothing may hold up the end: a failure goes to
    // the failure log.
    void WriteSettingsAtEnd();

    // The program is ending: further close requests pass without the question.
    bool CloseApproved() const { return closeApproved_; }
    // Ended by a signal: no box at the end (errors go to the failure log).
    bool QuietEnd() const { return quietEnd_; }

private:
    MainWindowView& view_;
    Boxes& boxes_;
    FailureLog& log_;
    AccountTable& table_;
    bool closeApproved_ = false;
    bool quietEnd_ = false;
};
